/*
 * Turns runs of block addresses into group records plus bit-packed residuals, and decodes single
 * blocks from them without unpacking their neighbours. On writing, a group goes through
 * find_slope, find_width and BitPacker; its record and its residuals grow in two separate buffers,
 * tied together by the record's offset. On reading, open checks the records once and the lookups
 * rely on those checks: they pick a group by division or binary search and read residuals at
 * computed bit positions. Writer and reader share the bit layout and the bias, so a change to one
 * side needs the same change on the other.
 */
#include "skelvan/sstable/block_addr.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "skelvan/common/little_endian.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::sstable {
namespace {

using common::load_le;
using common::store_le;

// A point (x, y) of a series fitted by a line through the origin.
struct Point {
  // Counted from 1 within a group, so the ratio y / x never divides by zero.
  uint64_t x;
  uint64_t y;
};

// The slope of the line through the series' lowest and highest points by
// the truncated ratio y / x, rounded: (y1 + y2 + (x1 + x2) / 2) / (x1 + x2).
// A later point wins a tie, on either side.
uint32_t find_slope(std::span<const Point> points) {
  if (points.empty()) return 0;
  const auto candidate = [](const Point& p) { return static_cast<uint32_t>(p.y / p.x); };
  Point lowest = points[0];
  Point highest = points[0];
  uint32_t lowest_candidate = candidate(lowest);
  uint32_t highest_candidate = lowest_candidate;
  for (const Point& p : points.subspan(1)) {
    const uint32_t c = candidate(p);
    if (c <= lowest_candidate) {
      lowest = p;
      lowest_candidate = c;
    }
    if (c >= highest_candidate) {
      highest = p;
      highest_candidate = c;
    }
  }
  const uint64_t x = lowest.x + highest.x;
  const uint64_t y = lowest.y + highest.y;
  // Adding x / 2 rounds to nearest. Points (1, 10) and (2, 30) have ratios 10 and 15, so the slope
  // is (40 + 1) / 3 = 13. A lone point is both lowest and highest and yields its own ratio,
  // rounded.
  return static_cast<uint32_t>((y + x / 2) / x);
}

// The residual widths a reader can decode keep every residual of a group
// within 2^55 of its fitted line.
constexpr uint64_t kMaxDeviation = uint64_t{1} << 55;

// Bits per residual of a series around `slope`: the significant bits of its
// largest deviation plus one (1 for no points); nothing when a deviation is
// too large to decode.
std::optional<uint8_t> find_width(std::span<const Point> points, uint32_t slope) {
  uint64_t max_deviation = 0;
  for (const Point& p : points) {
    // Wraps modulo 2^64 and is then read as signed, so a point below the line gives a negative
    // difference.
    const auto diff = static_cast<int64_t>(p.y - p.x * slope);
    // Negated as unsigned, because negating the smallest int64_t would overflow.
    const uint64_t deviation =
        diff < 0 ? uint64_t{0} - static_cast<uint64_t>(diff) : static_cast<uint64_t>(diff);
    max_deviation = std::max(max_deviation, deviation);
  }
  if (max_deviation >= kMaxDeviation) return std::nullopt;
  // The extra bit makes room for the sign: the writer adds 2^(width-1), which lifts every residual
  // above zero. With slope 13 the points (1, 10) and (2, 30) deviate by -3 and 4; 4 has three
  // significant bits, so the width is 4, the bias 8, and the stored values are 5 and 12.
  return static_cast<uint8_t>(std::bit_width(max_deviation) + 1);
}

// Packs values of up to 56 bits, least significant bit first, into 64-bit
// little-endian words; close() writes the last word cut to the bytes its
// bits need.
class BitPacker {
 public:
  explicit BitPacker(std::vector<uint8_t>& out) : out_(out) {}

  void write(uint64_t value, unsigned width) {
    // Stray high bits would otherwise be ORed into the fields that follow.
    value &= (uint64_t{1} << width) - 1;
    word_ |= value << used_;
    used_ += width;
    if (used_ >= 64) {
      append(8);
      used_ -= 64;
      // Carries over the high bits that did not fit. With 60 bits in use and a width of 10, four
      // bits complete the word, used_ becomes 70 - 64 = 6, and value >> 4 keeps the other six.
      word_ = used_ == 0 ? 0 : value >> (width - used_);
    }
  }

  void close() {
    // Ends on a byte boundary, which lets the next group's offset be a plain byte count.
    append((used_ + 7) / 8);
    word_ = 0;
    used_ = 0;
  }

 private:
  void append(size_t n) {
    uint8_t bytes[8];
    store_le(word_, bytes);
    out_.insert(out_.end(), bytes, bytes + n);
  }

  std::vector<uint8_t>& out_;
  uint64_t word_ = 0;  // bits not yet written
  // Stays below 64 between calls, which keeps the shift in write defined.
  unsigned used_ = 0;  // how many of word_'s low bits are in use
};

// F(p, w): the w bits at bit position p of `data`; bytes past its end count as 0.
uint64_t read_bits(std::span<const uint8_t> data, uint64_t bit_pos, unsigned width) {
  const uint64_t byte_pos = bit_pos / 8;
  uint64_t word = 0;
  if (byte_pos + 8 <= data.size()) {
    word = load_le<uint64_t>(data.data() + byte_pos);
  } else if (byte_pos < data.size()) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, data.data() + byte_pos, data.size() - byte_pos);
    word = load_le<uint64_t>(bytes);
  }
  // The shift drops at most 7 bits, so at least 57 of the loaded 64 remain: enough for the widest
  // residual of 56.
  return (word >> (bit_pos % 8)) & ((uint64_t{1} << width) - 1);
}

uint64_t ceil_div8(uint64_t bits) { return (bits + 7) / 8; }

}  // namespace

void BlockAddrBlockMetadata::serialize(std::vector<uint8_t>& out) const {
  uint8_t bytes[kSize];
  store_le(offset, bytes);
  store_le(ref_block_addr_start, bytes + 8);
  store_le(ref_first_ordinal, bytes + 16);
  store_le(range_slope, bytes + 24);
  store_le(ordinal_slope, bytes + 28);
  bytes[32] = ordinal_num_bits;
  bytes[33] = range_num_bits;
  store_le(block_count_minus_one, bytes + 34);
  out.insert(out.end(), bytes, bytes + kSize);
}

BlockAddrBlockMetadata BlockAddrBlockMetadata::deserialize(std::span<const uint8_t> bytes) {
  SKELVAN_CHECK(bytes.size() >= kSize, "a group record needs 36 bytes");
  const uint8_t* p = bytes.data();
  BlockAddrBlockMetadata meta;
  meta.offset = load_le<uint64_t>(p);
  meta.ref_block_addr_start = load_le<uint64_t>(p + 8);
  meta.ref_first_ordinal = load_le<uint64_t>(p + 16);
  meta.range_slope = load_le<uint32_t>(p + 24);
  meta.ordinal_slope = load_le<uint32_t>(p + 28);
  meta.ordinal_num_bits = p[32];
  meta.range_num_bits = p[33];
  meta.block_count_minus_one = load_le<uint16_t>(p + 34);
  return meta;
}

uint64_t BlockAddrBlockMetadata::num_data_bytes() const {
  const uint64_t per_block = uint64_t{range_num_bits} + ordinal_num_bits;
  // The last block adds an end residual but no ordinal one. Three blocks with widths 4 (range) and
  // 3 (ordinal) take 2 * 7 + 4 = 18 bits, hence 3 bytes.
  return ceil_div8(block_count_minus_one * per_block + range_num_bits);
}

std::optional<BlockAddr> BlockAddrBlockMetadata::deserialize_block_addr(
    std::span<const uint8_t> data, size_t i) const {
  SKELVAN_CHECK(range_num_bits <= kMaxWidth && ordinal_num_bits <= kMaxWidth,
                "a residual bit width must be at most 56");
  if (i >= num_blocks()) return std::nullopt;
  const uint64_t per_block = uint64_t{range_num_bits} + ordinal_num_bits;
  const uint64_t range_bias = uint64_t{1} << (range_num_bits - 1);
  // The end of block i is the start of block i + 1, whose residual lies at i * per_block. For the
  // last block the end residual sits at that same position, so one formula covers both.
  const uint64_t end = ref_block_addr_start + (i + 1) * uint64_t{range_slope} +
                       read_bits(data, i * per_block, range_num_bits) - range_bias;
  // Block 0 has no start or ordinal residual; both values come straight from the record.
  if (i == 0) return BlockAddr{{ref_block_addr_start, end}, ref_first_ordinal};
  if (data.size() < ceil_div8(i * per_block + range_num_bits)) return std::nullopt;
  const uint64_t start = ref_block_addr_start + i * uint64_t{range_slope} +
                         read_bits(data, (i - 1) * per_block, range_num_bits) - range_bias;
  return BlockAddr{{start, end}, first_ordinal(data, i)};
}

uint64_t BlockAddrBlockMetadata::first_ordinal(std::span<const uint8_t> data, size_t i) const {
  const uint64_t per_block = uint64_t{range_num_bits} + ordinal_num_bits;
  const uint64_t ordinal_bias = uint64_t{1} << (ordinal_num_bits - 1);
  // The ordinal residual follows the range residual of the same block. For i = 0 the position
  // would wrap, hence the precondition.
  return ref_first_ordinal + i * uint64_t{ordinal_slope} +
         read_bits(data, (i - 1) * per_block + range_num_bits, ordinal_num_bits) - ordinal_bias;
}

IoResult<BlockAddrStore> BlockAddrStore::open(OwnedBytes metadata, OwnedBytes data) {
  constexpr size_t kRecord = BlockAddrBlockMetadata::kSize;
  if (metadata.len() % kRecord != 0) return std::unexpected(corruption_error());
  const size_t groups = metadata.len() / kRecord;
  uint64_t num_blocks = 0;
  for (size_t g = 0; g < groups; ++g) {
    const auto meta = BlockAddrBlockMetadata::deserialize(metadata.as_slice().subspan(g * kRecord));
    // A zero width has to be refused as well: the bias 1 << (width - 1) needs at least one bit.
    const bool widths_ok = meta.range_num_bits >= 1 && meta.ordinal_num_bits >= 1 &&
                           meta.range_num_bits <= BlockAddrBlockMetadata::kMaxWidth &&
                           meta.ordinal_num_bits <= BlockAddrBlockMetadata::kMaxWidth;
    // The offset is compared first, so the subtraction cannot wrap.
    const bool data_ok =
        meta.offset <= data.len() && meta.num_data_bytes() <= data.len() - meta.offset;
    // get divides the block number by the group size, which works only if every group before the
    // last is full.
    const bool count_ok = meta.num_blocks() <= kBlocksPerGroup &&
                          (g + 1 == groups || meta.num_blocks() == kBlocksPerGroup);
    if (!widths_ok || !data_ok || !count_ok) return std::unexpected(corruption_error());
    num_blocks += meta.num_blocks();
  }
  return BlockAddrStore(std::move(metadata), std::move(data), num_blocks);
}

std::optional<BlockAddr> BlockAddrStore::get(uint64_t block_id) const {
  const uint64_t g = block_id / kBlocksPerGroup;
  if (g >= num_groups()) return std::nullopt;
  const BlockAddrBlockMetadata meta = group(g);
  // A number past the end of a partial last group is turned away by the group's own block count.
  return meta.deserialize_block_addr(group_data(meta), block_id % kBlocksPerGroup);
}

std::pair<uint64_t, BlockAddr> BlockAddrStore::binary_search_ord(uint64_t ord) const {
  SKELVAN_CHECK(num_groups() > 0, "a block lookup in an empty block store");
  // The last group whose reference first ordinal is not above `ord`.
  size_t lo = 0;
  size_t hi = num_groups();
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (group(mid).ref_first_ordinal <= ord) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const BlockAddrBlockMetadata meta = group(lo);
  const std::span<const uint8_t> data = group_data(meta);
  size_t block = 0;
  if (meta.ref_first_ordinal != ord) {
    // The last block of blocks 1 .. n-1 whose first ordinal is not above
    // `ord`, else block 0.
    size_t first = 1;
    // Blocks before `first` are known not to be above `ord`; `count` blocks are undecided. For
    // first ordinals 0, 10, 20, 30 and ord 25, block 2 passes (first = 3, count = 1), block 3
    // fails (count = 0), and the result is block 2.
    size_t count = meta.num_blocks() - 1;
    while (count > 0) {
      const size_t step = count / 2;
      if (meta.first_ordinal(data, first + step) <= ord) {
        first += step + 1;
        count -= step + 1;
      } else {
        count = step;
      }
    }
    block = first - 1;
  }
  const uint64_t block_id = lo * kBlocksPerGroup + block;
  const std::optional<BlockAddr> addr = meta.deserialize_block_addr(data, block);
  SKELVAN_CHECK(addr.has_value(), "a block of a checked group must decode");
  return {block_id, *addr};
}

IoResult<void> BlockAddrStoreWriter::write_block_meta(const BlockAddr& addr) {
  pending_.push_back(addr);
  if (pending_.size() == kBlocksPerGroup) return flush_block();
  return {};
}

// Callers must flush once after the last address to write a partial group. Flushing earlier would
// leave a short group in the middle, which open rejects.
IoResult<void> BlockAddrStoreWriter::flush_block() {
  if (pending_.empty()) return {};
  const size_t n = pending_.size();
  const uint64_t s0 = pending_[0].range.start;
  const uint64_t o0 = pending_[0].first_ordinal;

  Point range_points[kBlocksPerGroup];
  Point ordinal_points[kBlocksPerGroup];
  for (size_t k = 1; k < n; ++k) {
    range_points[k - 1] = {k, pending_[k].range.start - s0};
    ordinal_points[k - 1] = {k, pending_[k].first_ordinal - o0};
  }
  // The end of the last block is fitted as if it were the start of block n, so a one-block group
  // still has a range point, while its ordinal series is empty and gets slope 0 and width 1.
  range_points[n - 1] = {n, pending_[n - 1].range.end - s0};
  const std::span<const Point> ranges(range_points, n);
  const std::span<const Point> ordinals(ordinal_points, n - 1);

  BlockAddrBlockMetadata meta;
  // Taken before packing, while the buffer still ends where this group's residuals begin.
  meta.offset = data_.size();
  meta.ref_block_addr_start = s0;
  meta.ref_first_ordinal = o0;
  meta.range_slope = find_slope(ranges);
  meta.ordinal_slope = find_slope(ordinals);
  const std::optional<uint8_t> range_width = find_width(ranges, meta.range_slope);
  const std::optional<uint8_t> ordinal_width = find_width(ordinals, meta.ordinal_slope);
  // Checked before anything is appended, so a refused group leaves both buffers unchanged.
  if (!range_width || !ordinal_width) {
    return std::unexpected(
        IoError::make(IoErrorKind::kInvalidInput,
                      "block addresses of a sorted-string table lie too far apart to be indexed"));
  }
  meta.range_num_bits = *range_width;
  meta.ordinal_num_bits = *ordinal_width;
  meta.block_count_minus_one = static_cast<uint16_t>(n - 1);
  meta.serialize(metadata_);

  const uint64_t range_bias = uint64_t{1} << (meta.range_num_bits - 1);
  const uint64_t ordinal_bias = uint64_t{1} << (meta.ordinal_num_bits - 1);
  BitPacker packer(data_);
  for (size_t k = 1; k < n; ++k) {
    // May dip below zero before the bias is added; unsigned wraparound brings it back into range.
    packer.write(range_points[k - 1].y - k * meta.range_slope + range_bias, meta.range_num_bits);
    packer.write(ordinal_points[k - 1].y - k * meta.ordinal_slope + ordinal_bias,
                 meta.ordinal_num_bits);
  }
  packer.write(range_points[n - 1].y - n * meta.range_slope + range_bias, meta.range_num_bits);
  packer.close();
  pending_.clear();
  return {};
}

}  // namespace skelvan::sstable
