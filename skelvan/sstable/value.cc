/*
 * Encodes the values of a range table's block as a count and the differences between successive
 * offsets, and decodes them back into ranges that each start where the previous one ended.
 */
#include "skelvan/sstable/value.h"

#include "skelvan/sstable/vint.h"

namespace skelvan::sstable {

IoError corruption_error() { return IoError::invalid_data("SSTable corruption"); }

// Offsets 0, 10, 20 are written as 3, 0, 10, 10, which load turns back into [0, 10) and [10, 20):
// n offsets make n - 1 ranges.
void RangeValueWriter::serialize_block(std::vector<uint8_t>& out) const {
  vint::serialize_into_vec(offsets_.size(), out);
  uint64_t previous = 0;
  for (const uint64_t offset : offsets_) {
    vint::serialize_into_vec(offset - previous, out);
    previous = offset;
  }
}

IoResult<size_t> RangeValueReader::load(std::span<const uint8_t> bytes) {
  ranges_.clear();
  if (bytes.empty()) return 0;
  size_t pos = 0;
  const std::optional<uint64_t> n = vint::read_strict(bytes, &pos);
  if (!n) return std::unexpected(corruption_error());
  // Returning here keeps `*n - 1` below from wrapping around to a huge reservation.
  if (*n == 0) return pos;
  // Every offset takes at least one byte: a count beyond the bytes left is
  // damage, caught before anything is reserved for it.
  if (*n > bytes.size() - pos) return std::unexpected(corruption_error());
  std::optional<uint64_t> offset = vint::read_strict(bytes, &pos);
  if (!offset) return std::unexpected(corruption_error());
  ranges_.reserve(*n - 1);
  for (uint64_t i = 1; i < *n; ++i) {
    const std::optional<uint64_t> delta = vint::read_strict(bytes, &pos);
    if (!delta) return std::unexpected(corruption_error());
    const uint64_t end = *offset + *delta;
    ranges_.push_back({*offset, end});
    *offset = end;
  }
  return pos;
}

}  // namespace skelvan::sstable
