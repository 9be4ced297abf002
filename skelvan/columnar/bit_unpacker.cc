#include "skelvan/columnar/bit_unpacker.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <utility>

#include "skelvan/columnar/bit_packer.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

namespace {

constexpr uint32_t kBlockLen = 32;
constexpr uint64_t kMaxU32 = 0xFFFF'FFFF;

// Decodes 32 values of width W starting at the byte-aligned `in`. Reads up to
// 4*W + 7 bytes from `in`.
template <uint32_t W>
void unpack32(const uint8_t* in, uint32_t* out) {
  if constexpr (W == 0) {
    std::fill_n(out, kBlockLen, 0u);
  } else {
    constexpr uint64_t kMask = (uint64_t{1} << W) - 1;
#pragma GCC unroll 32
    for (uint32_t i = 0; i < kBlockLen; ++i) {
      const uint32_t bit = i * W;
      out[i] = static_cast<uint32_t>((common::load_le<uint64_t>(in + bit / 8) >> (bit % 8)) & kMask);
    }
  }
}

// Appends to `positions` the rows first_row + j of the n <= 32 `values` that
// lie in [low, low + span]; one unsigned comparison and no branch per value.
template <class V>
void append_matches(const V* values, uint32_t n, uint32_t first_row, V low, V span,
                    std::vector<uint32_t>& positions) {
  uint32_t selected[kBlockLen];
  uint32_t k = 0;
  for (uint32_t j = 0; j < n; ++j) {
    selected[k] = first_row + j;
    k += static_cast<uint32_t>(static_cast<V>(values[j] - low) <= span);
  }
  positions.insert(positions.end(), selected, selected + k);
}

using Unpack32Fn = void (*)(const uint8_t*, uint32_t*);

template <size_t... W>
constexpr std::array<Unpack32Fn, sizeof...(W)> make_unpack_table(std::index_sequence<W...>) {
  return {&unpack32<static_cast<uint32_t>(W)>...};
}

constexpr auto kUnpack32 = make_unpack_table(std::make_index_sequence<33>());

}  // namespace

BitUnpacker::BitUnpacker(uint8_t width) : mask_(0), num_bits_(width) {
  SKELVAN_CHECK(is_valid_num_bits(width), "BitUnpacker: width must be 0 to 56 or 64");
  mask_ = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
}

uint64_t BitUnpacker::get_slow_path(uint64_t addr, uint32_t shift,
                                    std::span<const uint8_t> data) const {
  uint8_t window[8] = {};
  if (addr < data.size()) {
    std::memcpy(window, data.data() + addr, std::min<uint64_t>(8, data.size() - addr));
  }
  return (common::load_le<uint64_t>(window) >> shift) & mask_;
}

void BitUnpacker::get_ids_for_value_range(ValueRange<uint64_t> range, RowRange rows,
                                          std::span<const uint8_t> data,
                                          std::vector<uint32_t>& positions) const {
  const uint32_t a = rows.start;
  const uint32_t b = rows.end;
  positions.clear();
  if (a >= b || range.low > range.high) return;
  const uint32_t w = num_bits_;

  if (w > 32) {
    // Row by row, in chunks through the same branch-free filter.
    const uint64_t span = range.high - range.low;
    uint64_t values[kBlockLen];
    for (uint32_t i = a; i < b;) {
      const uint32_t n = std::min(kBlockLen, b - i);
      for (uint32_t j = 0; j < n; ++j) values[j] = get(i + j, data);
      append_matches(values, n, i, range.low, span, positions);
      i += n;
    }
    return;
  }
  if (range.low > kMaxU32) return;  // no value of 32 bits or less can match
  const auto low = static_cast<uint32_t>(range.low);
  const auto span = static_cast<uint32_t>(std::min(range.high, kMaxU32)) - low;
  SKELVAN_CHECK(packed_len(b, w) <= data.size(), "Requested index is out of bounds.");

  if (w == 0) {
    // Every value is 0: all rows match or none does.
    if (low == 0) {
      positions.resize(b - a);
      std::iota(positions.begin(), positions.end(), a);
    }
    return;
  }
  uint32_t values[kBlockLen];
  // Rows first .. first + n - 1 (n <= 32) one by one.
  auto scan_rows = [&](uint32_t first, uint32_t n) {
    for (uint32_t j = 0; j < n; ++j) values[j] = static_cast<uint32_t>(get(first + j, data));
    append_matches(values, n, first, low, span, positions);
  };
  auto scan_tail = [&](uint32_t first) {
    while (first < b) {
      const uint32_t n = std::min(kBlockLen, b - first);
      scan_rows(first, n);
      first += n;
    }
  };
  // Rows a .. h - 1 (1 to 8 of them) lead to h, a multiple of 8, whose
  // values start on a byte boundary; from there 32 rows take 4*w bytes.
  const uint64_t ramp_end = uint64_t{a} + (8 - a % 8);
  if (ramp_end + kBlockLen > b) {
    scan_tail(a);
    return;
  }
  const auto h = static_cast<uint32_t>(ramp_end);
  scan_rows(a, h - a);
  const Unpack32Fn unpack = kUnpack32[w];
  const uint32_t num_blocks = (b - h) / kBlockLen;
  uint64_t byte = uint64_t{h} * w / 8;
  uint32_t row = h;
  for (uint32_t k = 0; k < num_blocks; ++k) {
    if (byte + 4 * w + 8 <= data.size()) [[likely]] {
      unpack(data.data() + byte, values);
    } else {
      // The last windows would run past the stream: decode from a padded copy.
      uint8_t padded[4 * kBlockLen + 8] = {};
      std::memcpy(padded, data.data() + byte, 4 * w);
      unpack(padded, values);
    }
    append_matches(values, kBlockLen, row, low, span, positions);
    byte += 4 * w;
    row += kBlockLen;
  }
  scan_tail(row);
}

}  // namespace skelvan::columnar
