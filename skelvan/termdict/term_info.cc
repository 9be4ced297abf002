/*
 * Converts a TermInfo to and from its fixed 28-byte form, in which each range is a start plus a
 * length rather than two offsets. The raw encode and decode functions check no buffer size, so the
 * BinarySerializable wrappers supply exactly sized bytes around them.
 */
#include "skelvan/termdict/term_info.h"

#include <fmt/format.h>

#include <limits>

#include "skelvan/common/little_endian.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::termdict {
namespace {

// The stored length of `range`: end - start, or 0 for a reversed range.
uint32_t range_length(const ByteRange& range) {
  // Tested before subtracting, since the unsigned difference would wrap to a huge value and fail
  // the check below. A range 10..4 is stored as start 10, length 0 and reads back as 10..10.
  if (range.end < range.start) return 0;
  const uint64_t length = range.end - range.start;
  // Must precede the cast, which would keep only the low 32 bits: a length of 2^32 + 5 would be
  // stored as 5.
  SKELVAN_CHECK(length <= std::numeric_limits<uint32_t>::max(),
                fmt::format("term info range of {} bytes does not fit a u32 length", length));
  return static_cast<uint32_t>(length);
}

}  // namespace

std::string TermInfo::debug_string() const {
  return fmt::format("TermInfo {{ doc_freq: {}, postings_range: {}..{}, positions_range: {}..{} }}",
                     doc_freq, postings_range.start, postings_range.end, positions_range.start,
                     positions_range.end);
}

void encode_term_info(const TermInfo& info, uint8_t* out) {
  common::store_le<uint32_t>(info.doc_freq, out);
  common::store_le<uint64_t>(info.postings_range.start, out + 4);
  common::store_le<uint32_t>(range_length(info.postings_range), out + 12);
  common::store_le<uint64_t>(info.positions_range.start, out + 16);
  common::store_le<uint32_t>(range_length(info.positions_range), out + 24);
}

TermInfo decode_term_info(const uint8_t* in) {
  TermInfo info;
  info.doc_freq = common::load_le<uint32_t>(in);
  info.postings_range.start = common::load_le<uint64_t>(in + 4);
  // A wrapped sum leaves end below start, which check_block in the term info store relies on to
  // reject a damaged block reference.
  info.postings_range.end = info.postings_range.start + common::load_le<uint32_t>(in + 12);
  info.positions_range.start = common::load_le<uint64_t>(in + 16);
  info.positions_range.end = info.positions_range.start + common::load_le<uint32_t>(in + 24);
  return info;
}

}  // namespace skelvan::termdict

namespace skelvan::common {

IoResult<void> BinarySerializable<termdict::TermInfo>::serialize(const termdict::TermInfo& info,
                                                                 Write& writer) {
  uint8_t bytes[termdict::kTermInfoNumBytes];
  termdict::encode_term_info(info, bytes);
  return writer.write_all(bytes);
}

IoResult<termdict::TermInfo> BinarySerializable<termdict::TermInfo>::deserialize(
    std::span<const uint8_t>& cursor) {
  auto bytes = take_exact(cursor, termdict::kTermInfoNumBytes);
  // Return before decoding, which reads all 28 bytes without a bounds check.
  if (!bytes) return std::unexpected(bytes.error());
  return termdict::decode_term_info(bytes->data());
}

}  // namespace skelvan::common
