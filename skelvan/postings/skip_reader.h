// SkipReader: walks a term's skip entries (skip_entry.h), one full block of
// 128 documents at a time, so that a postings cursor can pass blocks
// without decoding them, find where each block's bytes start, and bound
// each block's scores.
//
// The reader always stands on a block: a full block with its entry, or the
// tail of the term's last (doc freq mod 128) documents, whose last doc reads
// DOC_SET_END. After the tail it stands on an empty tail for good.
//
// Entries are checked as they are read: a malformed entry, or a last doc
// that is not at least 128 past the block before (the first block's at
// least 127) or not below the segment's max_doc, is damage. The reader then
// keeps the error (damage()) and stands on the empty tail for good, so a
// cursor over it ends early instead of walking bad offsets.
#ifndef SKELVAN_POSTINGS_SKIP_READER_H_
#define SKELVAN_POSTINGS_SKIP_READER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "skelvan/common/doc_id.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/postings/skip_entry.h"
#include "skelvan/schema/index_record_option.h"

namespace skelvan::postings {

// A term's postings range cut into its parts (layout in postings_serializer.h).
struct TermPostingsParts {
  std::span<const uint8_t> skip;  // the skip entries; empty below 128 documents
  std::span<const uint8_t> data;  // the full blocks, then the tail
  SkipEntryLayout layout;         // the entries' layout, kDocsOnly for a term without frequencies
};

// Cuts `bytes`, the postings of a term of `doc_freq` documents in a field
// recording `option`, into skip entries and data. Entries too short for
// frequencies mark a term written without them. Errors: a skip length cut
// short, "Reach end of buffer while reading VInt" (an I/O error); a skip
// length past the bytes, or skip bytes that are not one entry per full
// block (data corruption).
SkelvanResult<TermPostingsParts> split_term_postings(std::span<const uint8_t> bytes,
                                                     uint32_t doc_freq,
                                                     schema::IndexRecordOption option);

class SkipReader {
 public:
  // The byte offset after the tail: there is no block to read.
  static constexpr size_t kNoBlock = SIZE_MAX;

  // A reader standing on the tail of a term of no documents.
  SkipReader() = default;

  // A reader of `skip`, the entries of a term of `doc_freq` documents, in
  // `layout`, in a segment of `max_doc` documents; it stands on the first
  // block. REQUIRES: skip holds exactly doc_freq / 128 entries (what
  // split_term_postings checks); `skip` outlives the reader.
  SkipReader(std::span<const uint8_t> skip, uint32_t doc_freq, SkipEntryLayout layout,
             DocId max_doc);

  // Moves to the next block (from the tail: to the empty tail).
  void advance();
  // Moves forward to the block that holds `target` if any document can be
  // (the first whose last doc is at or past it); answers whether it moved.
  // REQUIRES: target <= DOC_SET_END.
  bool seek(DocId target);

  // Whether the current block is a full block (else the tail).
  bool is_full_block() const { return full_block_; }
  // The current full block's entry. REQUIRES: is_full_block().
  const SkipEntry& entry() const { return entry_; }
  // The documents of the tail. REQUIRES: !is_full_block().
  uint32_t tail_len() const { return tail_len_; }

  // The current full block's last doc; DOC_SET_END on the tail.
  DocId last_doc_in_block() const { return last_doc_; }
  // The last doc of the block before: the base the current block's ids are
  // stored after; 0 on the first block.
  DocId last_doc_in_previous_block() const { return previous_last_doc_; }
  // Where the current block starts in the term's data; kNoBlock past the tail.
  size_t byte_offset() const { return byte_offset_; }
  // The term's positions before the current block (the frequency sums of the
  // blocks passed; 12-byte entries record them).
  uint64_t position_offset() const { return position_offset_; }

  // Ends the walk with `error`: the reader keeps it and stands on the empty
  // tail from now on. The first error stays.
  void fail(SkelvanError error);
  // The damage that ended the walk, or null.
  const SkelvanError* damage() const { return damage_ ? &*damage_ : nullptr; }

 private:
  // Reads the next entry into entry_, or fails.
  void read_entry();
  // Stands on a tail of `docs` documents.
  void stand_on_tail(uint32_t docs);

  std::span<const uint8_t> skip_;                        // entries not read yet
  SkipEntryLayout layout_ = SkipEntryLayout::kDocsOnly;  // their size and fields
  DocId max_doc_ = 0;                                    // every last doc is below it
  bool full_block_ = false;                              // on a full block (else the tail)
  SkipEntry entry_;                                      // the current full block's
  uint32_t tail_len_ = 0;                                // the tail's documents
  DocId last_doc_ = DOC_SET_END;                         // current block's last doc
  DocId previous_last_doc_ = 0;                          // previous block's last doc; 0 at first
  size_t byte_offset_ = 0;                               // current block's start in the data
  uint32_t remaining_docs_ = 0;         // documents not passed, current block's included
  uint64_t position_offset_ = 0;        // positions of the blocks passed
  std::optional<SkelvanError> damage_;  // why the walk ended early
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_SKIP_READER_H_
