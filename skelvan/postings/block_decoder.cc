#include "skelvan/postings/block_decoder.h"

#include <fmt/format.h>

#include <cstdint>

#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/postings/corruption.h"
#include "skelvan/postings/packed_block_delta.h"

namespace skelvan::postings {
namespace {

// The byte length of the packed block of width `num_bits` at the front of
// `bytes`. Errors: a width above 32, or fewer bytes than the block takes.
SkelvanResult<size_t> packed_len(std::span<const uint8_t> bytes, uint32_t num_bits) {
  if (num_bits > kMaxBlockNumBits) [[unlikely]] {
    return std::unexpected(postings_corruption(
        fmt::format("packed block of width {} (at most {})", num_bits, kMaxBlockNumBits)));
  }
  const size_t len = packed_block_num_bytes(num_bits);
  if (bytes.size() < len) [[unlikely]] {
    return std::unexpected(postings_corruption(fmt::format(
        "packed block of width {} needs {} bytes, {} are left", num_bits, len, bytes.size())));
  }
  return len;
}

}  // namespace

SkelvanResult<size_t> BlockDecoder::unpack(std::span<const uint8_t> bytes, uint32_t num_bits) {
  output_len_ = 0;
  auto len = packed_len(bytes, num_bits);
  if (!len) [[unlikely]]
    return len;
  simd::unpack(bytes.data(), num_bits, output_.data());
  output_len_ = kBlockLen;
  return len;
}

SkelvanResult<size_t> BlockDecoder::decode_plain(std::span<const uint8_t> bytes,
                                                 uint32_t num_bits) {
  return unpack(bytes, num_bits);
}

SkelvanResult<size_t> BlockDecoder::decode_sorted(uint32_t base, std::span<const uint8_t> bytes,
                                                  uint32_t num_bits) {
  output_len_ = 0;
  auto len = packed_len(bytes, num_bits);
  if (!len) [[unlikely]]
    return len;
  simd::unpack_delta_decode(bytes.data(), num_bits, base, 0, output_.data());
  output_len_ = kBlockLen;
  return len;
}

SkelvanResult<size_t> BlockDecoder::decode_strictly_sorted(std::optional<uint32_t> base,
                                                           std::span<const uint8_t> bytes,
                                                           uint32_t num_bits) {
  output_len_ = 0;
  auto len = packed_len(bytes, num_bits);
  if (!len) [[unlikely]]
    return len;
  simd::unpack_delta_decode(bytes.data(), num_bits, base.value_or(UINT32_MAX), 1, output_.data());
  output_len_ = kBlockLen;
  return len;
}

template <class Put>
SkelvanResult<void> BlockDecoder::read_vints(std::span<const uint8_t>& cursor, size_t count,
                                             Put&& put) {
  SKELVAN_CHECK(count <= kBlockLen,
                fmt::format("{} VInts asked of a block of {}", count, kBlockLen));
  output_len_ = 0;
  // A tail's differences and frequencies are nearly all one or two bytes
  // long: those are read straight, with one bounds check each; any longer
  // value, and the end of the input, go through the general reader and its
  // errors, the cursor left where it stops as before.
  const uint8_t* bytes = cursor.data();
  const size_t len = cursor.size();
  size_t at = 0;
  for (size_t i = 0; i < count; ++i) {
    if (at < len && (bytes[at] & 0x80) != 0) [[likely]] {
      put(i, bytes[at] & 0x7fu);
      at += 1;
      continue;
    }
    if (at + 1 < len && (bytes[at + 1] & 0x80) != 0) {
      put(i, (bytes[at] & 0x7fu) | (static_cast<uint32_t>(bytes[at + 1] & 0x7f) << 7));
      at += 2;
      continue;
    }
    std::span<const uint8_t> rest = cursor.subspan(at);
    auto value = common::VInt::deserialize_u64(rest);
    if (!value) [[unlikely]] {
      cursor = rest;
      return std::unexpected(SkelvanError::io_error(value.error()));
    }
    if (*value > UINT32_MAX) [[unlikely]] {
      cursor = rest;
      return std::unexpected(
          postings_corruption(fmt::format("VInt {} does not fit 32 bits", *value)));
    }
    put(i, static_cast<uint32_t>(*value));
    at = len - rest.size();
  }
  cursor = cursor.subspan(at);
  output_len_ = count;
  return {};
}

SkelvanResult<void> BlockDecoder::decode_vints(std::span<const uint8_t>& cursor, size_t count) {
  return read_vints(cursor, count, [this](size_t i, uint32_t value) { output_[i] = value; });
}

SkelvanResult<void> BlockDecoder::decode_vint_deltas(std::span<const uint8_t>& cursor, size_t count,
                                                     uint32_t base) {
  auto zeros = decode_summed_vints(cursor, count, base);
  if (!zeros) [[unlikely]]
    return std::unexpected(std::move(zeros.error()));
  return {};
}

SkelvanResult<bool> BlockDecoder::decode_increasing_vint_deltas(std::span<const uint8_t>& cursor,
                                                                size_t count, uint32_t base,
                                                                bool first_above_base) {
  auto zeros = decode_summed_vints(cursor, count, base);
  if (!zeros) [[unlikely]]
    return std::unexpected(std::move(zeros.error()));
  // A first difference of 0 leaves the first sum on the base.
  const uint32_t allowed = !first_above_base && count > 0 && output_[0] == base ? 1 : 0;
  return *zeros == allowed;
}

SkelvanResult<uint32_t> BlockDecoder::decode_summed_vints(std::span<const uint8_t>& cursor,
                                                          size_t count, uint32_t base) {
  // Each difference is summed as it is read, and counted when it is 0: the
  // sums are written once, and a caller checking that they increase needs
  // no pass of its own over them. The sums only grow, so the last one
  // passes 2^32 - 1 when any does: one check after the run.
  uint64_t sum = base;
  uint32_t zeros = 0;
  auto read = read_vints(cursor, count, [&](size_t i, uint32_t value) {
    sum += value;
    zeros += value == 0 ? 1 : 0;
    output_[i] = static_cast<uint32_t>(sum);
  });
  if (!read) [[unlikely]]
    return std::unexpected(std::move(read.error()));
  if (sum > UINT32_MAX) [[unlikely]] {
    output_len_ = 0;
    return std::unexpected(
        postings_corruption(fmt::format("VInt differences from {} pass 2^32", base)));
  }
  return zeros;
}

}  // namespace skelvan::postings
