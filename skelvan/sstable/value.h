// The values of the two kinds of table, and how a block stores them.
//
// Each data block starts with a value block holding the values of its keys.
// Value writers collect the values of the block being written and serialize
// them when it is cut; value readers decode a block's value block once, when
// a reader enters the block, and then answer by key index.
//
// Value block of a range table (all numbers varints, vint.h):
//
//   n            the number of offsets: keys in the block + 1
//   offset 0     the start of the first key's range
//   offset i - offset (i-1), for i = 1 .. n-1
//
// Key i of the block has the range [offset i, offset i+1): within a block the
// ranges are contiguous. A void table stores no values: zero bytes.
#ifndef SKELVAN_SSTABLE_VALUE_H_
#define SKELVAN_SSTABLE_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::sstable {

// A byte range [start, end), the value of a range table's key.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The error of bytes that cannot be a table: kind invalid data.
IoError corruption_error();  // "SSTable corruption"

// Keys without values.
class VoidValueWriter {
 public:
  using Value = std::monostate;
  void write(const Value&) {}
  void serialize_block(std::vector<uint8_t>&) const {}
  void clear() {}
};

class VoidValueReader {
 public:
  using Value = std::monostate;
  IoResult<size_t> load(std::span<const uint8_t>) { return 0; }
  bool has_value(size_t) const { return true; }
  const Value& value(size_t) const { return value_; }

 private:
  Value value_;  // the one (empty) value
};

// Keys with contiguous byte ranges.
class RangeValueWriter {
 public:
  using Value = ByteRange;

  // Records the range of the next key of the block. REQUIRES: after the
  // block's first key, range.start equals the previous key's end.
  void write(const ByteRange& range) {
    if (offsets_.empty()) {
      offsets_.push_back(range.start);
    } else {
      SKELVAN_CHECK(offsets_.back() == range.start,
                    "a key's range must start where the previous key's range ended");
    }
    offsets_.push_back(range.end);
  }

  // Appends the value block of the recorded ranges to `out`.
  void serialize_block(std::vector<uint8_t>& out) const;

  void clear() { offsets_.clear(); }

 private:
  std::vector<uint64_t> offsets_;  // the block's offsets: keys + 1, or none
};

class RangeValueReader {
 public:
  using Value = ByteRange;

  // Decodes the value block at the front of `bytes` (the rest of a block's
  // payload) and gives the number of bytes it took; no bytes give 0. A count
  // or an offset running past the bytes is the corruption error.
  IoResult<size_t> load(std::span<const uint8_t> bytes);

  bool has_value(size_t key_index) const { return key_index < ranges_.size(); }
  // REQUIRES: has_value(key_index).
  const ByteRange& value(size_t key_index) const { return ranges_[key_index]; }

 private:
  std::vector<ByteRange> ranges_;  // one per key of the block, reused
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_VALUE_H_
