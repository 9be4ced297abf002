// TermInfo: what a field's term dictionary records about one term, and the
// 28-byte stored form the term-info store keeps block references in.
//
// Stored form, little-endian, no padding:
//   bytes  0..3   doc freq                u32
//   bytes  4..11  postings start          u64
//   bytes 12..15  postings length         u32  (end - start, 0 when end < start)
//   bytes 16..23  positions start         u64
//   bytes 24..27  positions length        u32  (likewise)
#ifndef SKELVAN_TERMDICT_TERM_INFO_H_
#define SKELVAN_TERMDICT_TERM_INFO_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/sstable/value.h"

namespace skelvan::termdict {

using ByteRange = sstable::ByteRange;

// One term of one field of a segment. The default is all zero.
struct TermInfo {
  // Documents of the segment holding the term, deleted ones included.
  uint32_t doc_freq = 0;
  // The term's bytes in the field's postings data (after its 8-byte header).
  ByteRange postings_range;
  // The term's bytes in the field's positions section; 0..0 without positions.
  ByteRange positions_range;

  friend bool operator==(const TermInfo&, const TermInfo&) = default;

  // "TermInfo { doc_freq: D, postings_range: S..E, positions_range: S..E }".
  std::string debug_string() const;
};

// The byte length of the stored form.
inline constexpr size_t kTermInfoNumBytes = 28;

// Writes the stored form of `info` at `out`. A range longer than a u32 can
// count is a programming error (checked: aborts).
// REQUIRES: kTermInfoNumBytes writable bytes at out.
void encode_term_info(const TermInfo& info, uint8_t* out);

// Reads the stored form at `in`; the ends are start + length, wrapping
// instead of overflowing on damaged starts.
// REQUIRES: kTermInfoNumBytes readable bytes at in.
TermInfo decode_term_info(const uint8_t* in);

}  // namespace skelvan::termdict

namespace skelvan::common {

template <>
struct BinarySerializable<termdict::TermInfo> {
  static IoResult<void> serialize(const termdict::TermInfo& info, Write& writer);
  // Fewer than 28 bytes: "failed to fill whole buffer".
  static IoResult<termdict::TermInfo> deserialize(std::span<const uint8_t>& cursor);
  static constexpr size_t num_bytes(const termdict::TermInfo&) {
    return termdict::kTermInfoNumBytes;
  }
};

}  // namespace skelvan::common

#endif  // SKELVAN_TERMDICT_TERM_INFO_H_
