// Writer: writes a sorted-string table to a byte sink in one pass.
//
// Keys arrive in strictly increasing byte order with their values. The
// current block is cut once its key deltas pass 4000 bytes (value bytes do
// not count), and the index builder keeps one separator key per block.
// finish() writes the last block, the end-of-blocks marker, the index
// section and the trailer (layout in sstable.h).
//
// Keys out of order are a fault of the caller and stop the program: within a
// block with "Keys should be increasing. ([previous bytes] > [new bytes])",
// at a block's first key with the separator's check.
//
// A writer belongs to one thread; after an I/O error it must be abandoned.
#ifndef SKELVAN_SSTABLE_WRITER_H_
#define SKELVAN_SSTABLE_WRITER_H_

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/sstable/delta_writer.h"
#include "skelvan/sstable/sstable.h"
#include "skelvan/sstable/sstable_index_v3.h"

namespace skelvan::sstable {

// The number of leading bytes `a` and `b` share.
inline size_t common_prefix_len(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return static_cast<size_t>(std::ranges::mismatch(a, b).in1 - a.begin());
}

// SSTable is VoidSSTable or RangeSSTable. W is the sink: held by value, by
// std::unique_ptr or by plain pointer (borrowed), as the layered writers of
// common/ hold theirs.
template <class SSTable, class W>
class Writer {
 public:
  using Value = typename SSTable::Value;

  explicit Writer(W sink) : delta_writer_(std::move(sink)) { previous_key_.reserve(50); }

  // Appends `key` with `value` (nothing for a void table). REQUIRES: `key`
  // sorts strictly after the previous key; within a range table's block,
  // `value` starts where the previous key's range ended.
  IoResult<void> insert(std::span<const uint8_t> key, const Value& value = {}) {
    const bool first_of_block = num_terms_ == first_ordinal_of_the_block_;
    if (first_of_block) index_builder_.shorten_last_block_key_given_next_key(key);
    const size_t kept = common_prefix_len(previous_key_, key);
    if (!first_of_block) check_order(kept, key);
    previous_key_.assign(key.begin(), key.end());
    delta_writer_.write_suffix(kept, key.subspan(kept));
    delta_writer_.write_value(value);
    num_terms_ += 1;
    if (delta_writer_.block_len() > DeltaWriter<ValueWriter, W>::kBlockLenThreshold) {
      return cut_block();
    }
    return {};
  }
  IoResult<void> insert(std::string_view key, const Value& value = {}) {
    return insert(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()), value);
  }

  // The number of keys inserted so far.
  uint64_t num_terms() const { return num_terms_; }

  // Writes the rest of the table, flushes the sink and hands it back.
  IoResult<W> finish() && {
    auto range = delta_writer_.flush_block();
    if (!range) return std::unexpected(range.error());
    // The last block keeps its real last key: nothing follows to shorten it against.
    if (*range) index_builder_.add_block(previous_key_, **range, first_ordinal_of_the_block_);
    auto& out = delta_writer_.output();
    const uint8_t marker[4] = {0, 0, 0, 0};
    if (auto done = out.write_all(marker); !done) return std::unexpected(done.error());
    const uint64_t index_offset = delta_writer_.written_bytes();
    auto fst_len = index_builder_.serialize(out);
    if (!fst_len) return std::unexpected(fst_len.error());
    uint8_t trailer[28];
    common::store_le(*fst_len, trailer);
    common::store_le(index_offset, trailer + 8);
    common::store_le(num_terms_, trailer + 16);
    common::store_le(kVersion, trailer + 24);
    if (auto done = out.write_all(trailer); !done) return std::unexpected(done.error());
    return std::move(delta_writer_).finish();
  }

 private:
  using ValueWriter = typename SSTable::ValueWriter;

  // Within a block a key must extend the previous key or have the greater
  // byte where they first differ.
  void check_order(size_t kept, std::span<const uint8_t> key) const {
    const bool extends = kept == previous_key_.size() && key.size() > kept;
    const bool greater =
        kept < previous_key_.size() && kept < key.size() && key[kept] > previous_key_[kept];
    SKELVAN_CHECK(extends || greater,
                  fmt::format("Keys should be increasing. ([{}] > [{}])",
                              fmt::join(previous_key_, ", "), fmt::join(key, ", ")));
  }

  IoResult<void> cut_block() {
    auto range = delta_writer_.flush_block();
    if (!range) return std::unexpected(range.error());
    if (*range) {
      index_builder_.add_block(previous_key_, **range, first_ordinal_of_the_block_);
      first_ordinal_of_the_block_ = num_terms_;
      previous_key_.clear();
    }
    return {};
  }

  std::vector<uint8_t> previous_key_;        // last key of the current block; empty after a cut
  uint64_t num_terms_ = 0;                   // keys inserted
  uint64_t first_ordinal_of_the_block_ = 0;  // ordinal of the current block's first key
  SSTableIndexBuilder index_builder_;
  DeltaWriter<ValueWriter, W> delta_writer_;
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_WRITER_H_
