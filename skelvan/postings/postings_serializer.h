// PostingsSerializer: writes the postings of one field's terms, term after
// term, into the field's section of the segment's ".idx" file.
//
// Section layout:
//   header          total_num_tokens of the field, u64 LE (written by the
//                   field serializer; offsets below count from after it)
//   postings data   each term's postings, in term order, back to back
//
// A term's postings, for n documents (n = its doc freq):
//   skip length     n >= 128: VInt, the byte length of the skip entries
//   skip entries    n >= 128: one SkipEntry per full block (skip_entry.h)
//   full blocks     n div 128 blocks of 128 documents, each the doc-id
//                   packed block, then (with frequencies) the term-frequency
//                   packed block (packed_block.h)
//   tail            the last n mod 128 documents: one VInt per document of
//                   doc id - previous doc id, then (with frequencies) one
//                   VInt per document of its term frequency
//
// The doc-id block is strictly sorted after the last doc of the block before
// (no base for the first block: a base of 0 counts as none); the frequency
// block holds tf - 1 as they are. The tail's previous doc starts at the last
// doc of the last full block (0 if none) and its frequencies are not reduced.
//
// Frequencies are written when the field records them and the term was
// opened with them; a term without (a JSON value other than text) has
// 5-byte skip entries and no frequencies anywhere.
//
// Documents are gathered 128 at a time in a fixed block; a term's skip
// entries and blocks are assembled in memory behind the terms closed before
// it, and the terms go down to the writer together once they hold a few
// kilobytes (or when the field ends): most terms are a few bytes, and each
// write passes through several layers of writers.
#ifndef SKELVAN_POSTINGS_POSTINGS_SERIALIZER_H_
#define SKELVAN_POSTINGS_POSTINGS_SERIALIZER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/common/counting_writer.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/postings/block_encoder.h"
#include "skelvan/postings/held_bytes.h"
#include "skelvan/postings/packed_block.h"
#include "skelvan/postings/skip_entry.h"
#include "skelvan/schema/index_record_option.h"
#include "skelvan/scoring/bm25_weight.h"
#include "skelvan/scoring/score.h"

namespace skelvan::postings {

class PostingsSerializer {
 public:
  // Closed terms are held until they make this many bytes: the file
  // writer's buffer, so that a write goes past it rather than into it.
  static constexpr size_t kWriteBytes = 8192;

  // A serializer writing through `output` (borrowed: it must outlive the
  // serializer), positioned after the section's header. `fieldnorm_reader`
  // gives the documents' lengths for the block maxima; without it, or
  // without documents, no maxima are stored.
  PostingsSerializer(common::Write* output, schema::IndexRecordOption mode,
                     scoring::Score average_fieldnorm,
                     std::optional<fieldnorm::FieldNormReader> fieldnorm_reader);

  // Starts a term. Its frequencies are written when the field records them
  // and `term_has_freqs`. REQUIRES: the previous term was closed.
  void new_term(bool term_has_freqs);

  // Adds a document of the current term.
  // REQUIRES: doc above the term's previous document (checked), term_freq
  // at least 1 when the term has frequencies (checked), and doc below the
  // field-norm reader's document count.
  // Inline: it runs once per document of every term of the segment.
  void write_doc(uint32_t doc, uint32_t term_freq) {
    // One comparison each: the bounds fold in whether the term has a
    // document yet and whether it has frequencies.
    if (doc < first_allowed_doc_) [[unlikely]] {
      doc_out_of_order(doc);
    }
    if (term_freq < lowest_term_freq_) [[unlikely]] {
      zero_term_freq(doc);
    }
    docs_[block_len_] = doc;
    term_freqs_[block_len_] = term_freq;
    block_len_ += 1;
    doc_freq_ += 1;
    first_allowed_doc_ = uint64_t{doc} + 1;
    if (block_len_ == kBlockLen) write_block();
  }

  // Adds `docs.size()` documents of the current term at once with their
  // `term_freqs`: what write_doc for each would do. A merge hands a source's
  // decoded block this way, its documents copied into the gathered block
  // as a run instead of one call each. REQUIRES: what write_doc requires of
  // each (checked as it checks); as many frequencies as documents
  // (checked).
  void write_docs(std::span<const uint32_t> docs, std::span<const uint32_t> term_freqs);

  // Gives the current term `doc_freq` documents already encoded as its tail
  // (`tail`: the document differences from 0, then the frequencies when
  // the term has them), as write_doc for each would have. A merge copies
  // a rare term's bytes this way. REQUIRES: no document written for the
  // term, 1 <= doc_freq < 128 (checked); `tail` exactly that encoding.
  void write_encoded_tail(uint32_t doc_freq, std::span<const uint8_t> tail);

  // write_encoded_tail in two steps, with the tail encoded in place between
  // them rather than copied in: begin_encoded_tail gives room for
  // `max_bytes` at the end of the held bytes; end_encoded_tail makes the
  // bytes up to `end` in that room the tail of `doc_freq` documents.
  // REQUIRES: no document written for the term (checked); nothing else
  // done with the serializer between the two; 1 <= doc_freq < 128 and `end`
  // within the room (checked); the tail exactly write_encoded_tail's
  // encoding.
  uint8_t* begin_encoded_tail(size_t max_bytes) {
    if (doc_freq_ != 0 || block_len_ != 0) [[unlikely]] {
      encoded_tail_after_documents(0);
    }
    const size_t at = postings_bytes_.size();
    postings_bytes_.resize(at + max_bytes);
    return postings_bytes_.data() + at;
  }
  void end_encoded_tail(uint32_t doc_freq, const uint8_t* end) {
    const uint8_t* const data = postings_bytes_.data();
    if (doc_freq == 0 || doc_freq >= kBlockLen || end < data + term_start_ ||
        end > data + postings_bytes_.size()) [[unlikely]] {
      encoded_tail_after_documents(doc_freq);
    }
    postings_bytes_.resize(static_cast<size_t>(end - data));
    doc_freq_ = doc_freq;
    first_allowed_doc_ = 1;
  }

  // Ends the current term's postings: the skip part, the blocks, then the
  // tail. The closed terms are written when they hold kWriteBytes or more;
  // write errors are returned; the term is closed either way.
  IoResult<void> close_term();

  // Writes the closed terms still held. The field's last call.
  IoResult<void> write_pending();

  // Bytes of the postings data so far, held ones included: where the next
  // term starts. REQUIRES: no term open.
  uint64_t written_bytes() const { return output_.written_bytes() + postings_bytes_.size(); }

  // Whether the current term writes frequencies.
  bool term_has_freqs() const { return term_has_freqs_; }

 private:
  // The checks of write_doc that failed: they stop the program.
  [[noreturn, gnu::cold]] void doc_out_of_order(uint32_t doc) const;
  [[noreturn, gnu::cold]] static void zero_term_freq(uint32_t doc);
  // The checks of an encoded tail that failed (`doc_freq` its documents).
  [[noreturn, gnu::cold]] void encoded_tail_after_documents(uint32_t doc_freq) const;
  // Encodes the 128 gathered documents: their skip entry and packed blocks.
  void write_block();
  // The (field-norm id, min(tf, 255)) of the gathered document with the
  // highest term-frequency factor, the later of equals; (0, 0) when none
  // can be computed.
  std::pair<uint8_t, uint8_t> block_max() const;

  common::CountingWriter<common::Write*> output_;  // the postings data
  schema::IndexRecordOption mode_;                 // what the field records
  std::optional<fieldnorm::FieldNormReader> fieldnorm_reader_;
  // The field's length normalisation: which document of a block scores
  // highest depends only on it, the same for every term (its idf unused).
  std::optional<scoring::Bm25Weight> length_weight_;
  BlockEncoder encoder_;

  std::array<uint32_t, kBlockLen> docs_;        // the block being gathered
  std::array<uint32_t, kBlockLen> term_freqs_;  // their frequencies
  size_t block_len_ = 0;                        // documents gathered
  uint32_t doc_freq_ = 0;                       // documents of the current term
  uint64_t first_allowed_doc_ = 0;              // the term's last document + 1; 0 before its first
  uint32_t lowest_term_freq_ = 0;               // 1 when the term has frequencies, else 0
  uint32_t last_encoded_doc_ = 0;               // last doc of the last full block; 0 if none
  bool term_has_freqs_ = false;                 // the current term writes frequencies
  std::vector<uint8_t> skip_bytes_;             // the current term's skip entries
  // Closed terms not yet written, then the current term's full blocks and
  // tail (its skip part goes in front of them when it closes).
  HeldBytes postings_bytes_;
  size_t term_start_ = 0;  // where the current term begins in postings_bytes_
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_POSTINGS_SERIALIZER_H_
