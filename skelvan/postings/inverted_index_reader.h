// InvertedIndexReader: one field's inverted index in one segment: its term
// dictionary, its postings (the field's ".idx" section) and its positions
// (the field's ".pos" section), from which term cursors are opened.
//
// Shared by every thread searching the segment and immutable; opening a
// cursor only shares the section's bytes.
#ifndef SKELVAN_POSTINGS_INVERTED_INDEX_READER_H_
#define SKELVAN_POSTINGS_INVERTED_INDEX_READER_H_

#include <cstdint>
#include <optional>
#include <span>

#include "skelvan/common/doc_id.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/postings/block_segment_postings.h"
#include "skelvan/postings/segment_postings.h"
#include "skelvan/schema/index_record_option.h"
#include "skelvan/schema/term.h"
#include "skelvan/scoring/score.h"
#include "skelvan/termdict/term_dictionary.h"
#include "skelvan/termdict/term_info.h"

namespace skelvan::postings {

class InvertedIndexReader {
 public:
  // The reader of a field recording `option`, in a segment of `max_doc`
  // documents, over its dictionary and sections. The ".idx" section starts
  // with the field's total_num_tokens (u64 LE); fewer than 8 bytes is the
  // I/O error "failed to fill whole buffer", and reading a section fails
  // with its I/O error.
  static SkelvanResult<InvertedIndexReader> open(termdict::TermDictionary terms,
                                                 const common::FileSlice& postings_section,
                                                 const common::FileSlice& positions_section,
                                                 schema::IndexRecordOption option, DocId max_doc);

  // The reader of a field without terms: no terms, no tokens.
  static InvertedIndexReader empty(schema::IndexRecordOption option);

  const termdict::TermDictionary& terms() const { return terms_; }
  // The tokens the segment indexed in the field, deleted documents' included.
  uint64_t total_num_tokens() const { return total_num_tokens_; }
  schema::IndexRecordOption record_option() const { return record_option_; }
  DocId max_doc() const { return max_doc_; }
  // The field's postings data (after the ".idx" header) and its ".pos"
  // section, which TermInfo ranges point into: for a reader that takes a
  // small term's bytes as they are instead of opening a cursor on them.
  std::span<const uint8_t> postings_bytes() const { return postings_.as_slice(); }
  std::span<const uint8_t> positions_bytes() const { return positions_.as_slice(); }

  // The info of `term` (looked up by its value bytes), or none when the
  // segment does not hold it. A damaged dictionary is an IoError.
  SkelvanResult<std::optional<termdict::TermInfo>> get_term_info(const schema::Term& term) const;
  // As get_term_info(term), through `lookup` (of terms().fst()), which walks
  // only the bytes after those the term shares with the last key it was
  // asked: terms that extend one another are found a node each.
  SkelvanResult<std::optional<termdict::TermInfo>> get_term_info(
      const schema::Term& term, fst::PrefixSharingLookup& lookup) const;
  // The documents holding `term`, deleted ones included; 0 when absent.
  SkelvanResult<uint32_t> doc_freq(const schema::Term& term) const;
  // get_term_info(term, lookup)'s doc_freq, or none when the segment does
  // not hold the term: where its postings lie is not read. Errors as
  // get_term_info's.
  SkelvanResult<std::optional<uint32_t>> doc_freq(const schema::Term& term,
                                                  fst::PrefixSharingLookup& lookup) const;

  // The block cursor of the term of `info`, reading what `requested` asks
  // (no more than the field records). Errors: a postings range outside the
  // section, and those of BlockSegmentPostings::open (data corruption or
  // IoError).
  SkelvanResult<BlockSegmentPostings> read_block_postings_from_terminfo(
      const termdict::TermInfo& info, schema::IndexRecordOption requested) const;

  // Sets in `words` (one bit per document of the segment) the bit of every
  // document of the term of `info`, deleted ones included, or with
  // `first_block_only` of its first block of 128 alone. Answers the last
  // document up to which the bits hold all of the term's: DOC_SET_END once
  // the term was read whole. Frequencies are never decoded, and a term of
  // fewer than 128 documents is read straight from its bytes, without a
  // cursor: a walk over many rare terms (an automaton's) costs little more
  // than their bytes. REQUIRES: words.size() * 64 >= max_doc() (checked:
  // aborts). Errors: those of read_block_postings_from_terminfo and the
  // damage its blocks show, a term's bits being then partly set.
  SkelvanResult<DocId> add_docs_to_bits(const termdict::TermInfo& info, std::span<uint64_t> words,
                                        bool first_block_only) const;

  // The document cursor of the term of `info`, reading the lower of
  // `requested` and the field's option; with positions, their reader too.
  // Errors: those above, a positions range outside the section, and those
  // of PositionReader::open.
  SkelvanResult<SegmentPostings> read_postings_from_terminfo(
      const termdict::TermInfo& info, schema::IndexRecordOption requested) const;
  // read_postings_from_terminfo's checks alone, with the same errors: the
  // cursor built from the opening (SegmentPostings(Opening&&)) is the one
  // it returns, built where the caller keeps it.
  SkelvanResult<SegmentPostings::Opening> check_postings_from_terminfo(
      const termdict::TermInfo& info, schema::IndexRecordOption requested) const;

  // The document cursor of `term`, or none when the segment does not hold
  // it; errors as get_term_info and read_postings_from_terminfo.
  SkelvanResult<std::optional<SegmentPostings>> read_postings(
      const schema::Term& term, schema::IndexRecordOption requested) const;

 private:
  // add_docs_to_bits for a term of 128 documents or more.
  SkelvanResult<DocId> add_block_docs_to_bits(const termdict::TermInfo& info,
                                              std::span<uint64_t> words,
                                              bool first_block_only) const;
  // add_docs_to_bits for a term of fewer than 128 documents.
  SkelvanResult<void> add_tail_docs_to_bits(const termdict::TermInfo& info,
                                            std::span<uint64_t> words) const;

  InvertedIndexReader(termdict::TermDictionary terms, ownedbytes::OwnedBytes postings,
                      ownedbytes::OwnedBytes positions, schema::IndexRecordOption option,
                      uint64_t total_num_tokens, DocId max_doc);

  termdict::TermDictionary terms_;           // term -> TermInfo
  ownedbytes::OwnedBytes postings_;          // the ".idx" section after its header
  ownedbytes::OwnedBytes positions_;         // the ".pos" section
  schema::IndexRecordOption record_option_;  // what the field records
  uint64_t total_num_tokens_;                // the ".idx" header
  DocId max_doc_;                            // the segment's documents
  // total_num_tokens / max_doc: the average length the block maxima of the
  // field's terms were chosen under.
  scoring::Score average_fieldnorm_;
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_INVERTED_INDEX_READER_H_
