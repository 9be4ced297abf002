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
// it (the same bits), reading only its own doc freq and ends. Any other
// ordinal is read whole. Gives exactly what TermInfoStore::get gives.
// The store must outlive the cursor.
class TermInfoCursor {
 public:
  explicit TermInfoCursor(const TermInfoStore& store) : store_(&store) {}

  // The info of term `term_ord`. REQUIRES: term_ord < the store's
  // num_terms() (checked: aborts).
  TermInfo get(uint64_t term_ord);

 private:
  // Decodes the header of block `block`.
  void load_block(uint64_t block);

  static constexpr uint64_t kNone = UINT64_MAX;

  const TermInfoStore* store_;
  uint64_t block_ = kNone;            // the block whose header is below
  TermInfoBlockMeta meta_;            // that block's header
  std::span<const uint8_t> data_;     // its bit stream onwards
  uint64_t next_ord_ = kNone;         // the ordinal whose starts are known
  uint64_t next_postings_bits_ = 0;   // its postings start, relative to the reference
  uint64_t next_positions_bits_ = 0;  // its positions start, relative to the reference
};

}  // namespace skelvan::termdict

#endif  // SKELVAN_TERMDICT_TERM_INFO_STORE_H_
