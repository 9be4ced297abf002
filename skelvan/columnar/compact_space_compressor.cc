/*
 * Writes a column of 128-bit values as fixed-width compact codes in two passes. train_from drains
 * one iterator to learn the distinct values, the row count and from them the compact space;
 * compress_into then needs a fresh iterator over the same values to look up and pack each code.
 * The footer goes last, followed by its length, so a reader finds it from the end of the bytes.
 */
#include "skelvan/columnar/compact_space_compressor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "skelvan/columnar/bit_packer.h"
#include "skelvan/columnar/compact_space_builder.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"

namespace skelvan::columnar {

namespace {

constexpr size_t kBatch = 256;
constexpr size_t kFlushBytes = 64 * 1024;  // codes buffered before a write

}  // namespace

// The width is taken from the member, not from the parameter, which has been moved from by then;
// this relies on compact_space_ being declared before num_bits_.
CompactSpaceCompressor::CompactSpaceCompressor(CompactSpace space, uint128 min, uint128 max,
                                               uint32_t num_rows)
    : compact_space_(std::move(space)),
      min_value_(min),
      max_value_(max),
      num_rows_(num_rows),
      num_bits_(static_cast<uint8_t>(std::bit_width(compact_space_.amplitude_compact_space()))) {}

IoResult<CompactSpaceCompressor> CompactSpaceCompressor::train_from(ValueIter<uint128>& values) {
  // Sorting and deduplicating a copy yields the same ordered distinct values
  // as an ordered set, in far less memory per value.
  std::vector<uint128> distinct;
  std::array<uint128, kBatch> batch;
  uint32_t num_rows = 0;
  for (size_t n; (n = values.next_batch(batch)) > 0;) {
    num_rows += static_cast<uint32_t>(n);
    distinct.insert(distinct.end(), batch.begin(), batch.begin() + static_cast<ptrdiff_t>(n));
  }
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  distinct.shrink_to_fit();
  auto space = get_compact_space(distinct, num_rows, kCostPerBlankInBits);
  if (!space) return std::unexpected(space.error());
  // With no rows, 0 matches the range 0 .. 0 that the builder returns for no values, so both
  // bounds still have a code.
  const uint128 min = distinct.empty() ? 0 : distinct.front();
  const uint128 max = distinct.empty() ? 0 : distinct.back();
  return CompactSpaceCompressor(std::move(*space), min, max, num_rows);
}

std::vector<uint8_t> CompactSpaceCompressor::footer() const {
  // The fields follow in the order in which CompactSpaceDecompressor::open reads them; the two
  // must change together.
  std::vector<uint8_t> out(8, 0);  // flags
  common::serialize_vint_u128(min_value_, out);
  common::serialize_vint_u128(max_value_, out);
  common::serialize_vint_u128(num_rows_, out);
  out.push_back(num_bits_);
  compact_space_.serialize_into(out);
  return out;
}

IoResult<void> CompactSpaceCompressor::compress_into(ValueIter<uint128>& values,
                                                     common::Write& writer) const {
  // One packer serves all batches, since the codes form a single bit stream without padding
  // between batches.
  BitPacker packer;
  std::vector<uint8_t> codes;
  std::array<uint128, kBatch> batch;
  for (size_t n; (n = values.next_batch(batch)) > 0;) {
    for (size_t i = 0; i < n; ++i) {
      const CompactLookup found = compact_space_.u128_to_compact(batch[i]);
      // By the time this fails, codes of earlier batches may already have gone to the writer.
      if (!found.code) {
        return std::unexpected(
            IoError::invalid_data("Could not convert value to compact_space. This is a bug."));
      }
      packer.write(*found.code, num_bits_, codes);
    }
    if (codes.size() >= kFlushBytes) {
      if (auto done = writer.write_all(codes); !done) return done;
      codes.clear();
    }
  }
  // Closing comes before the last write, so that the final bits are written ahead of the footer.
  packer.close(codes);
  if (auto done = writer.write_all(codes); !done) return done;

  std::vector<uint8_t> footer_bytes = footer();
  uint8_t length[4];
  // The size is taken before the length is appended, so it does not count its own 4 bytes.
  common::store_le(static_cast<uint32_t>(footer_bytes.size()), length);
  footer_bytes.insert(footer_bytes.end(), length, length + 4);
  return writer.write_all(footer_bytes);
}

}  // namespace skelvan::columnar
