#include "skelvan/columnar/bit_unpacker.h"

#include <algorithm>
#include <array>
#include <cstring>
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
  if (num_bits_ > 32) {
    positions.clear();
    for (uint32_t i = a; i < b; ++i) {
      const uint64_t v = get(i, data);
      if (range.low <= v && v <= range.high) positions.push_back(i);
    }
    return;
  }
  if (range.low > kMaxU32 || a >= b) {
    positions.clear();  // no value of 32 bits or less can match
    return;
  }
  const auto low = static_cast<uint32_t>(range.low);
  const auto high = static_cast<uint32_t>(std::min(range.high, kMaxU32));
  const uint32_t w = num_bits_;
  SKELVAN_CHECK(packed_len(b, w) <= data.size(), "Requested index is out of bounds.");

  positions.resize(b - a);
  uint32_t* out = positions.data();
  if (w == 0) {
    // Every value is 0: all rows match or none does.
    if (low != 0) {
      positions.clear();
    } else {
      for (uint32_t i = a; i < b; ++i) out[i - a] = i;
    }
    return;
  }
  // Rows a .. h - 1 (1 to 8 of them) lead to h, a multiple of 8, whose
  // values start on a byte boundary; from there 32 rows take 4*w bytes.
  const uint64_t ramp_end = uint64_t{a} + (8 - a % 8);
  if (ramp_end + kBlockLen > b) {
    for (uint32_t i = a; i < b; ++i) out[i - a] = static_cast<uint32_t>(get(i, data));
  } else {
    const auto h = static_cast<uint32_t>(ramp_end);
    for (uint32_t i = a; i < h; ++i) out[i - a] = static_cast<uint32_t>(get(i, data));
    const Unpack32Fn unpack = kUnpack32[w];
    const uint32_t num_blocks = (b - h) / kBlockLen;
    uint64_t byte = static_cast<uint64_t>(h) * w / 8;
    uint32_t* block_out = out + (h - a);
    for (uint32_t k = 0; k < num_blocks; ++k) {
      if (byte + 4 * w + 8 <= data.size()) [[likely]] {
        unpack(data.data() + byte, block_out);
      } else {
        // The last windows would run past the stream: decode from a padded copy.
        uint8_t padded[4 * kBlockLen + 8] = {};
        std::memcpy(padded, data.data() + byte, 4 * w);
        unpack(padded, block_out);
      }
      byte += 4 * w;
      block_out += kBlockLen;
    }
    for (uint32_t i = h + num_blocks * kBlockLen; i < b; ++i) {
      out[i - a] = static_cast<uint32_t>(get(i, data));
    }
  }

  // Filter in place without a branch on the comparison.
  const uint32_t n = b - a;
  uint32_t k = 0;
  for (uint32_t j = 0; j < n; ++j) {
    const uint32_t v = out[j];
    out[k] = a + j;
    k += static_cast<uint32_t>(low <= v) & static_cast<uint32_t>(v <= high);
  }
  positions.resize(k);
}

}  // namespace skelvan::columnar
