// SkipEntry: what a term's skip data records about one full block of 128
// documents, so that readers can pass blocks without decoding them and bound
// their scores.
//
// An entry is 5, 8 or 12 bytes, by the field's record option and whether the
// term was written with frequencies (SkipEntryLayout):
//
//   bytes  kDocsOnly (5)     kWithFreqs (8)       kWithFreqsAndPositions (12)
//   0..3   last doc id of the block, u32 LE (every layout)
//   4      doc-id width | 0x40 (every layout)
//   5      -                 tf width             tf width
//   6      -                 block-max norm id    tf sum, u32 LE (bytes 6..9)
//   7      -                 block-max tf         -
//   10     -                 -                    block-max norm id
//   11     -                 -                    block-max tf
//
// kDocsOnly serves Basic fields and terms without frequencies (JSON values
// other than text) in fields with them. The tf width is that of the block's
// term frequencies minus one; the tf sum adds the 128 frequencies themselves
// (where the block's positions start in the term's position stream).
//
// Bit 6 of byte 4 marks the current encoding: doc ids strictly sorted (each
// delta less one), frequencies stored minus one. Writers always set it;
// readers also take entries without it (doc ids sorted after the previous
// block's last doc, frequencies stored as they are). Bits 0..5 hold the
// width and bit 7 is 0.
//
// Block maximum: the (field-norm id, min(tf, 255)) of the block's document
// with the highest BM25 term-frequency factor tf / (tf + cache[id]), the
// later one of equal factors. The pair (0, 0) means that no maximum was
// stored: the field has no norms, the segment no documents, or the term no
// frequencies. No document has a frequency of 0, so the pair is never a
// real maximum; a reader that prunes by block maxima must take such a block
// as unbounded, never as scoring 0 (it may hold any match). A stored tf of
// 255 stands for any frequency from 255 up, so it bounds as 2^32 - 1.
#ifndef SKELVAN_POSTINGS_SKIP_ENTRY_H_
#define SKELVAN_POSTINGS_SKIP_ENTRY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/schema/index_record_option.h"

namespace skelvan::postings {

// The entry sizes, in bytes.
enum class SkipEntryLayout : uint8_t {
  kDocsOnly = 5,
  kWithFreqs = 8,
  kWithFreqsAndPositions = 12,
};

// The layout of a term's entries in a field of record option `option`.
SkipEntryLayout skip_entry_layout(schema::IndexRecordOption option, bool term_has_freqs);

constexpr size_t skip_entry_num_bytes(SkipEntryLayout layout) {
  return static_cast<size_t>(layout);
}

// A bound on the scores of a block's documents: the field-norm id and term
// frequency that give its highest score.
struct BlockMax {
  uint8_t fieldnorm_id = 0;
  uint32_t term_freq = 0;

  friend bool operator==(const BlockMax&, const BlockMax&) = default;
};

// The flag of the current encoding in byte 4.
inline constexpr uint8_t kStrictlySortedFlag = 0x40;

struct SkipEntry {
  uint32_t last_doc = 0;        // the block's last document
  uint8_t doc_num_bits = 0;     // width of the doc-id block, 0 to 32
  bool strictly_sorted = true;  // the current encoding (bit 6 of byte 4)
  uint8_t tf_num_bits = 0;      // width of the frequency block; 0 without one
  uint32_t tf_sum = 0;          // the block's frequencies added (12-byte layout)
  uint8_t block_max_fieldnorm_id = 0;
  uint8_t block_max_tf = 0;  // min(tf, 255)

  // The block maximum, or nothing when none was stored (see above).
  std::optional<BlockMax> block_max() const;

  // Appends the entry's skip_entry_num_bytes(layout) bytes to `out`; the
  // fields the layout has no room for are left out.
  void append_to(SkipEntryLayout layout, std::vector<uint8_t>& out) const;

  // Reads an entry from the first skip_entry_num_bytes(layout) bytes of
  // `bytes`. Fewer bytes, a width above 32 or bit 7 of byte 4 set is a
  // data-corruption error.
  static SkelvanResult<SkipEntry> read(SkipEntryLayout layout, std::span<const uint8_t> bytes);

  friend bool operator==(const SkipEntry&, const SkipEntry&) = default;
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_SKIP_ENTRY_H_
