// Helpers for the store tests: an in-memory ".store" file with failure
// injection, and writing a whole store in one call.
#ifndef SKELVAN_STORE_STORE_TEST_UTIL_H_
#define SKELVAN_STORE_STORE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"
#include "skelvan/store/store_reader.h"
#include "skelvan/store/store_writer.h"

namespace skelvan::store::testing {

// A terminating writer into a shared byte vector; with `fail_after` set,
// every write that would pass that many bytes fails with an I/O error.
class MemoryFile final : public common::TerminatingWrite {
 public:
  struct State {
    std::vector<uint8_t> bytes;
    bool terminated = false;
    size_t fail_after = SIZE_MAX;
  };

  explicit MemoryFile(std::shared_ptr<State> state) : state_(std::move(state)) {}

  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    if (state_->bytes.size() + bytes.size() > state_->fail_after) {
      return std::unexpected(IoError::from_errno(ENOSPC));
    }
    state_->bytes.insert(state_->bytes.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref(common::TerminationToken) override {
    state_->terminated = true;
    return {};
  }

 private:
  std::shared_ptr<State> state_;
};

// How a test writes a store.
struct WriteOptions {
  Compressor compressor = Compressor::kLz4;
  size_t block_size = 16384;
  bool dedicated_thread = false;
};

// A writer over a fresh in-memory file, and that file.
struct TestStore {
  std::shared_ptr<MemoryFile::State> file = std::make_shared<MemoryFile::State>();
  std::optional<StoreWriter> writer;

  explicit TestStore(const WriteOptions& options) {
    auto created = StoreWriter::create(std::make_unique<MemoryFile>(file), options.compressor,
                                       options.block_size, options.dedicated_thread);
    EXPECT_TRUE(created.has_value());
    writer.emplace(std::move(*created));
  }

  // Closes the writer and returns the file.
  std::vector<uint8_t> close() {
    auto done = std::move(*writer).close();
    EXPECT_TRUE(done.has_value()) << done.error().text();
    writer.reset();
    EXPECT_TRUE(file->terminated);
    return file->bytes;
  }
};

// The store of `documents` (serialized bytes), written with `options`.
inline std::vector<uint8_t> write_store(const std::vector<std::vector<uint8_t>>& documents,
                                        const WriteOptions& options) {
  TestStore store(options);
  for (const auto& document : documents) {
    auto done = store.writer->store_bytes(document);
    EXPECT_TRUE(done.has_value()) << done.error().text();
  }
  return store.close();
}

inline StoreReader open_store(const std::vector<uint8_t>& bytes, size_t cache_blocks = 100) {
  auto reader = StoreReader::open(common::FileSlice::from(bytes), cache_blocks);
  if (!reader) {
    ADD_FAILURE() << reader.error().text();
    std::abort();
  }
  return std::move(*reader);
}

}  // namespace skelvan::store::testing

#endif  // SKELVAN_STORE_STORE_TEST_UTIL_H_
