/*
 * Converts skip entries between SkipEntry and their packed bytes. The layout chosen by
 * skip_entry_layout fixes both the length and the offsets, so append_to and read have to agree on
 * every position; the bytes themselves do not name their layout. Only read checks widths and the
 * reserved bit, while append_to writes the fields as they are.
 */
#include "skelvan/postings/skip_entry.h"

#include <fmt/format.h>

#include "skelvan/common/little_endian.h"
#include "skelvan/postings/corruption.h"
#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {
namespace {

// Six bits can hold up to 63, so a masked width still needs the range check in read.
constexpr uint8_t kNumBitsMask = 0x3f;
constexpr uint8_t kReservedBit = 0x80;

}  // namespace

SkipEntryLayout skip_entry_layout(schema::IndexRecordOption option, bool term_has_freqs) {
  if (!term_has_freqs) return SkipEntryLayout::kDocsOnly;
  switch (option) {
    case schema::IndexRecordOption::kBasic:
      return SkipEntryLayout::kDocsOnly;
    case schema::IndexRecordOption::kWithFreqs:
      return SkipEntryLayout::kWithFreqs;
    case schema::IndexRecordOption::kWithFreqsAndPositions:
      return SkipEntryLayout::kWithFreqsAndPositions;
  }
  return SkipEntryLayout::kDocsOnly;
}

std::optional<BlockMax> SkipEntry::block_max() const {
  // Both must be 0: norm id 0 with a frequency of 3 is a real maximum.
  if (block_max_fieldnorm_id == 0 && block_max_tf == 0) return std::nullopt;
  return BlockMax{block_max_fieldnorm_id, block_max_tf == 255 ? UINT32_MAX : block_max_tf};
}

void SkipEntry::append_to(SkipEntryLayout layout, std::vector<uint8_t>& out) const {
  const size_t at = out.size();
  // Resizing may move the storage, so the write pointer is taken only afterwards.
  out.resize(at + skip_entry_num_bytes(layout));
  uint8_t* p = out.data() + at;
  common::store_le<uint32_t>(last_doc, p);
  // A width of at most 32 leaves bits 6 and 7 free: width 5 with the flag gives 0x45.
  p[4] = static_cast<uint8_t>(doc_num_bits | (strictly_sorted ? kStrictlySortedFlag : 0));
  switch (layout) {
    case SkipEntryLayout::kDocsOnly:
      break;
    case SkipEntryLayout::kWithFreqs:
      p[5] = tf_num_bits;
      p[6] = block_max_fieldnorm_id;
      p[7] = block_max_tf;
      break;
    case SkipEntryLayout::kWithFreqsAndPositions:
      p[5] = tf_num_bits;
      common::store_le<uint32_t>(tf_sum, p + 6);
      p[10] = block_max_fieldnorm_id;
      p[11] = block_max_tf;
      break;
  }
}

SkelvanResult<SkipEntry> SkipEntry::read(SkipEntryLayout layout, std::span<const uint8_t> bytes) {
  const size_t len = skip_entry_num_bytes(layout);
  if (bytes.size() < len) {
    return std::unexpected(
        postings_corruption(fmt::format("skip entry of {} bytes cut to {}", len, bytes.size())));
  }
  const uint8_t* p = bytes.data();
  // Fields the layout lacks keep their defaults, so a kDocsOnly entry has frequency width 0, sum 0
  // and no block maximum.
  SkipEntry entry;
  entry.last_doc = common::load_le<uint32_t>(p);
  entry.doc_num_bits = p[4] & kNumBitsMask;
  entry.strictly_sorted = (p[4] & kStrictlySortedFlag) != 0;
  switch (layout) {
    case SkipEntryLayout::kDocsOnly:
      break;
    case SkipEntryLayout::kWithFreqs:
      entry.tf_num_bits = p[5];
      entry.block_max_fieldnorm_id = p[6];
      entry.block_max_tf = p[7];
      break;
    case SkipEntryLayout::kWithFreqsAndPositions:
      entry.tf_num_bits = p[5];
      entry.tf_sum = common::load_le<uint32_t>(p + 6);
      entry.block_max_fieldnorm_id = p[10];
      entry.block_max_tf = p[11];
      break;
  }
  // Doc byte 0x61 has the flag and width 33, and is refused.
  if ((p[4] & kReservedBit) != 0 || entry.doc_num_bits > kMaxBlockNumBits ||
      entry.tf_num_bits > kMaxBlockNumBits) {
    return std::unexpected(postings_corruption(fmt::format(
        "skip entry with doc byte {:#04x} and frequency width {}", p[4], entry.tf_num_bits)));
  }
  return entry;
}

}  // namespace skelvan::postings
