// The term-info store: every TermInfo of a field's dictionary by term
// ordinal, in blocks of 256 consecutive ordinals.
//
// Layout:
//   meta length      u64 LE, 39 x number of blocks
//   term count       u64 LE
//   block metadata   one 39-byte TermInfoBlockMeta per block
//   packed infos     the blocks' bit streams, one after another
//
// TermInfoBlockMeta (39 bytes):
//   bytes  0..7    data offset: u64 LE, where the block's bits start in the
//                  packed infos
//   bytes  8..35   the reference term (term 0 of the block), stored whole
//   byte   36      doc-freq width
//   byte   37      postings-offset width
//   byte   38      positions-offset width
//
// A block's bit stream (least significant bit first, 64-bit little-endian
// words, the last word cut to the bytes it uses) holds, for terms 1..n-1,
// the postings start and positions start relative to the reference's and
// the doc freq; then the last term's postings end and positions end, also
// relative. Since a term's ranges end where the next term's begin, term i's
// ends are read from record i + 1 (or the end values). Widths are at most 56,
// so a value is one unaligned 8-byte load, a shift and a mask.
#ifndef SKELVAN_TERMDICT_TERM_INFO_STORE_H_
#define SKELVAN_TERMDICT_TERM_INFO_STORE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/write.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/termdict/term_info.h"

namespace skelvan::termdict {

// Terms per block.
inline constexpr uint64_t kBlockLen = 256;
// The widest value a block stores.
inline constexpr uint8_t kMaxValueBits = 56;

// The header of one block.
struct TermInfoBlockMeta {
  static constexpr size_t kNumBytes = 39;

  uint64_t offset = 0;  // start of the block's bits in the packed infos
  TermInfo ref_term_info;
  uint8_t doc_freq_nbits = 0;
  uint8_t postings_offset_nbits = 0;
  uint8_t positions_offset_nbits = 0;

  // The bits of one term's record.
  uint32_t num_bits() const {
    return uint32_t{doc_freq_nbits} + postings_offset_nbits + positions_offset_nbits;
  }
  // Appends the 39-byte form.
  void serialize(std::vector<uint8_t>& out) const;
  // Reads the 39-byte form at `in`. REQUIRES: kNumBytes readable bytes.
  static TermInfoBlockMeta deserialize(const uint8_t* in);

  friend bool operator==(const TermInfoBlockMeta&, const TermInfoBlockMeta&) = default;
};

// The value of width `num_bits` at bit `bit_addr` of `data`, bytes past the
// end of `data` read as zero. REQUIRES: num_bits <= 56 (checked: aborts).
uint64_t read_bits(std::span<const uint8_t> data, uint64_t bit_addr, uint8_t num_bits);

// Collects the term infos of one field in ordinal order and writes the store.
class TermInfoStoreWriter {
 public:
  TermInfoStoreWriter();

  // Appends the info of the next ordinal. REQUIRES: the infos of one block
  // start at or after its first term's starts (the terms' postings and
  // positions are laid out in term order; checked: aborts).
  void write_term_info(const TermInfo& info);

  // Writes the whole store (the pending partial block first). The writer's
  // errors are returned.
  IoResult<void> serialize(common::Write& writer);

  uint64_t num_terms() const { return num_terms_; }

 private:
  // Encodes the pending infos as one block and clears them.
  void flush_block();

  std::vector<TermInfo> pending_;         // infos of the block being filled
  std::vector<uint8_t> block_meta_;       // the 39-byte headers written so far
  std::vector<uint8_t> term_info_bytes_;  // the bit streams written so far
  uint64_t num_terms_ = 0;                // infos appended
};

// A store opened for reading. Copies share the bytes.
class TermInfoStore {
 public:
  // A store of no terms.
  TermInfoStore() = default;

  // Opens the store in `slice`. Besides "failed to fill whole buffer" for a
  // slice under 16 bytes, every block header is checked once here (count,
  // widths, where its bits lie), so that get() never reads outside the
  // store whatever the bytes: damage is an invalid-data error.
  static IoResult<TermInfoStore> open(const common::FileSlice& slice);

  // The info of term `term_ord`. REQUIRES: term_ord < num_terms() (checked:
  // aborts). Reads one header and at most five 8-byte windows.
  TermInfo get(uint64_t term_ord) const;
  // get(term_ord).doc_freq, reading one value instead of five: a term
  // whose postings are never opened needs only its count.
  // REQUIRES: term_ord < num_terms() (checked: aborts).
  uint32_t doc_freq(uint64_t term_ord) const;

  uint64_t num_terms() const { return num_terms_; }

 private:
  friend class TermInfoCursor;

  TermInfoStore(uint64_t num_terms, ownedbytes::OwnedBytes block_meta,
                ownedbytes::OwnedBytes term_info_bytes)
      : num_terms_(num_terms),
        block_meta_(std::move(block_meta)),
        term_info_bytes_(std::move(term_info_bytes)) {}

  uint64_t num_terms_ = 0;
  ownedbytes::OwnedBytes block_meta_;       // the headers, 39 bytes each
  ownedbytes::OwnedBytes term_info_bytes_;  // the packed bit streams
};

// Reads a store's infos for ordinals asked mostly one after the other, as a
// merge walks a dictionary: the block's header is decoded once, and the
// ordinal after the last one read takes its starts from the ends read for
// it (the same bits), reading only its own doc freq and ends. Those lie next
// to each other in the block's bits, so a record of at most 56 bits takes
// one 8-byte load for all three. Any other ordinal is read whole. Gives
// exactly what TermInfoStore::get gives. The store must outlive the cursor.
class TermInfoCursor {
 public:
  explicit TermInfoCursor(const TermInfoStore& store) : store_(&store) {}

  // The info of term `term_ord`. REQUIRES: term_ord < the store's
  // num_terms() (checked: aborts).
  TermInfo get(uint64_t term_ord) {
    // The next ordinal of the block, once read together, is inline: a merge
    // asks it for most of the holders of most terms.
    if (term_ord == next_ord_ && joined_) [[likely]] {
      return next_joined();
    }
    return get_anywhere(term_ord);
  }

 private:
  // Decodes the header of block `block`.
  void load_block(uint64_t block);
  // get for any ordinal.
  TermInfo get_anywhere(uint64_t term_ord);
  // The info of next_ord_, which follows the ordinal read last in its block
  // (not its block's first), its starts known, its doc freq and ends read by
  // one load, and the cursor moved on to the ordinal after it.
  // REQUIRES: joined_.
  TermInfo next_joined() {
    const uint64_t bit = next_doc_freq_bit_;
    const uint64_t at = bit >> 3;
    uint64_t word =
        at + 8 <= data_.size() ? common::load_le<uint64_t>(data_.data() + at) : tail_window(at);
    word >>= bit & 7;
    const TermInfo& ref = meta_.ref_term_info;
    TermInfo info;
    info.postings_range.start = next_postings_start_;
    info.positions_range.start = next_positions_start_;
    info.doc_freq = static_cast<uint32_t>(word & doc_freq_mask_);
    word >>= meta_.doc_freq_nbits;
    next_postings_start_ = ref.postings_range.start + (word & postings_mask_);
    word >>= meta_.postings_offset_nbits;
    next_positions_start_ = ref.positions_range.start + (word & positions_mask_);
    info.postings_range.end = next_postings_start_;
    info.positions_range.end = next_positions_start_;
    next_doc_freq_bit_ = bit + record_bits_;
    // An ordinal past the block's last is the next block's reference, read
    // apart; the counter wraps there.
    ++next_ord_;
    joined_ = next_ord_ % kBlockLen != 0 && next_ord_ < store_->num_terms_;
    return info;
  }
  // The 8 bytes of the bit stream from byte `at`, bytes past its end read
  // as zero, as little-endian.
  uint64_t tail_window(uint64_t at) const;

  static constexpr uint64_t kNone = UINT64_MAX;

  const TermInfoStore* store_;
  uint64_t block_ = kNone;             // the block whose header is below
  TermInfoBlockMeta meta_;             // that block's header
  std::span<const uint8_t> data_;      // its bit stream onwards
  uint64_t record_bits_ = 0;           // the bits of one record of the block
  uint64_t doc_freq_mask_ = 0;         // the low doc_freq_nbits bits set
  uint64_t postings_mask_ = 0;         // the low postings_offset_nbits bits set
  uint64_t positions_mask_ = 0;        // the low positions_offset_nbits bits set
  bool joined_ = false;                // next_ord_ is read by next_joined
  uint64_t next_ord_ = kNone;          // the ordinal whose starts are known
  uint64_t next_postings_start_ = 0;   // its postings start
  uint64_t next_positions_start_ = 0;  // its positions start
  uint64_t next_doc_freq_bit_ = 0;     // where its doc freq starts in the block's bits
};

}  // namespace skelvan::termdict

#endif  // SKELVAN_TERMDICT_TERM_INFO_STORE_H_
