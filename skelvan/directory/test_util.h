// Helpers for the directory tests: a scratch folder and in-memory writers.
#ifndef SKELVAN_DIRECTORY_TEST_UTIL_H_
#define SKELVAN_DIRECTORY_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "skelvan/common/write.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::directory::testing {

// A fresh folder under the test temporary folder, removed with its content.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / "skelvan-dir-XXXXXX");
    SKELVAN_CHECK(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    path_ = std::filesystem::canonical(pattern);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(std::string_view name, std::string_view content) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  std::string read(std::string_view name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool has(std::string_view name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;  // absolute, canonical
};

// A terminating writer into a shared byte vector. `max_write` caps what one
// write accepts, to exercise short writes.
class MemoryWrite final : public common::TerminatingWrite {
 public:
  struct State {
    std::vector<uint8_t> bytes;
    bool terminated = false;
  };

  explicit MemoryWrite(std::shared_ptr<State> state, size_t max_write = SIZE_MAX)
      : state_(std::move(state)), max_write_(max_write) {}

  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    const size_t n = std::min(bytes.size(), max_write_);
    state_->bytes.insert(state_->bytes.end(), bytes.begin(), bytes.begin() + n);
    return n;
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref(common::TerminationToken) override {
    state_->terminated = true;
    return {};
  }

 private:
  std::shared_ptr<State> state_;
  size_t max_write_;
};

inline std::string as_text(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Polls `condition` every 5 ms until it holds or `timeout` passed.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Kilobytes of the mapping holding `address` that this process has resident
// ("Rss:" of its /proc/self/smaps entry); -1 when no mapping holds it.
inline int64_t resident_kb_of_mapping(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
      continue;
    }
    if (inside && line.starts_with("Rss:")) return std::stoll(line.substr(4));
  }
  return -1;
}

}  // namespace skelvan::directory::testing

#endif  // SKELVAN_DIRECTORY_TEST_UTIL_H_
