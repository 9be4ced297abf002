// BlockSegmentPostings: one term's postings in one segment, decoded a block
// of 128 documents at a time (layout in postings_serializer.h), with the
// skip entries guiding seeks past whole blocks without decoding them.
//
// A block is decoded at most once: its 128 doc ids (the tail's, followed by
// DOC_SET_END up to 128, so a search inside the block always ends) and, when
// wanted, its frequencies. Frequencies that are absent or not wanted read 1.
//
// Everything decoded is checked before a cursor hands it out: a block or
// VInt run cut short, a full block that does not end on its skip entry's
// last doc, ids that do not increase or reach the segment's max_doc, a
// term that has frequencies and a tail without them. Damage ends the walk:
// the cursor stands on DOC_SET_END from then on and status() holds the
// data-corruption error. Sound blocks cost one comparison to check when
// their width rules out wrapping (24 bits or less), a pass over the ids
// otherwise.
//
// A cursor belongs to one thread; opening one shares the term's bytes.
#ifndef SKELVAN_POSTINGS_BLOCK_SEGMENT_POSTINGS_H_
#define SKELVAN_POSTINGS_BLOCK_SEGMENT_POSTINGS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "skelvan/common/doc_id.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/postings/block_decoder.h"
#include "skelvan/postings/packed_block.h"
#include "skelvan/postings/skip_reader.h"
#include "skelvan/schema/index_record_option.h"
#include "skelvan/scoring/bm25_weight.h"
#include "skelvan/scoring/score.h"

namespace skelvan::postings {

// How a cursor treats a term's frequencies.
enum class FreqReading : uint8_t {
  kNoFreq,    // the term has none
  kSkipFreq,  // present but not wanted: passed without decoding
  kReadFreq,  // decoded with each block
};

class BlockSegmentPostings {
 public:
  // What open checks before it builds a cursor: the cursor built from it
  // cannot fail to open. A cursor holds a kilobyte of decoded blocks; an
  // opening is a few words, so that a caller can check first and then
  // build the cursor where it is kept, with no copy of those blocks.
  struct Opening {
    ownedbytes::OwnedBytes bytes;                     // the term's postings
    TermPostingsParts parts;                          // cut into skip entries and data
    uint32_t doc_freq = 0;                            // the term's documents
    FreqReading freq_reading = FreqReading::kNoFreq;  // what the cursor decodes
    DocId max_doc = 0;                                // the segment's documents
    scoring::Score segment_average_fieldnorm = 0.0f;  // what the block maxima were chosen under

    // The opening of a cursor over no documents.
    static Opening empty();
  };

  // A cursor over no documents: it stands on DOC_SET_END.
  static BlockSegmentPostings empty();

  // A cursor over `bytes`, the postings range of a term of `doc_freq`
  // documents, in a field recording `field_option`, reading what `requested`
  // asks (no more than the term has). `max_doc` is the segment's document
  // count; `segment_average_fieldnorm` the average length of the field in
  // the segment (total tokens / max_doc), under which the writer chose the
  // block maxima. Stands on the first block, decoded. Errors: those of
  // split_term_postings, and a doc freq above max_doc (data corruption);
  // damage in the first block shows in status().
  static SkelvanResult<BlockSegmentPostings> open(uint32_t doc_freq, ownedbytes::OwnedBytes bytes,
                                                  schema::IndexRecordOption field_option,
                                                  schema::IndexRecordOption requested,
                                                  DocId max_doc,
                                                  scoring::Score segment_average_fieldnorm);
  // open's checks alone, with the same errors.
  static SkelvanResult<Opening> check_open(uint32_t doc_freq, ownedbytes::OwnedBytes bytes,
                                           schema::IndexRecordOption field_option,
                                           schema::IndexRecordOption requested, DocId max_doc,
                                           scoring::Score segment_average_fieldnorm);
  // The cursor open gives for the arguments `opening` was checked from.
  explicit BlockSegmentPostings(Opening&& opening);

  // Decodes the current block unless it already is.
  void load_block();
  // Moves to the next block and decodes it.
  void advance();
  // Moves to the block that may hold `target` (see SkipReader::seek) and
  // decodes it. REQUIRES: target <= DOC_SET_END.
  void seek(DocId target) {
    // Most seeks of a walk land in the block already decoded: they are
    // answered here, without a call into the skip entries.
    if (decoded_block_reaches(target)) return;
    seek_past_block(target);
  }
  // Whether the current block is decoded and its last doc is at or past
  // `target`: seek(target) would stay on it.
  bool decoded_block_reaches(DocId target) const {
    return loaded_ && target <= skip_.last_doc_in_block();
  }
  // Moves like seek, but leaves the block undecoded until load_block.
  void shallow_seek(DocId target);

  // The decoded block's doc ids (the tail's: fewer than 128).
  std::span<const DocId> docs() const { return docs_.output(); }
  // Doc output `i` of the decoded block, DOC_SET_END past its documents.
  // REQUIRES: i < 128, the block decoded.
  DocId doc(size_t i) const { return docs_.output(i); }
  // All 128 doc outputs, for a search inside the block.
  const std::array<DocId, kBlockLen>& doc_outputs() const { return docs_.full_output(); }
  // The frequency of doc output `i`: 1 when frequencies are not read.
  // REQUIRES: i < the decoded block's documents.
  uint32_t freq(size_t i) const { return freqs_.output(i); }
  // The decoded block's frequencies; empty when none were decoded.
  std::span<const uint32_t> freqs() const {
    return freq_reading_ == FreqReading::kReadFreq ? freqs_.output() : std::span<const uint32_t>();
  }
  // The sum of the decoded block's frequencies before doc output `i`: where
  // that document's positions start among the block's. Kept as a running
  // sum, so a walk that asks in increasing order within a block adds each
  // frequency once, not up to 128 per document; a block asked often (a
  // phrase testing many of its documents) has all its sums taken at once,
  // four lanes at a time, and each later answer is read from them.
  // REQUIRES: i <= freqs().size().
  uint64_t freqs_before(size_t i) {
    if (prefixed_) return freq_prefix_[i];
    const std::span<const uint32_t> all = freqs();
    if (i < summed_) {
      summed_ = 0;
      freq_sum_ = 0;
    }
    freq_sum_ += sum_of(all.subspan(summed_, i - summed_));
    summed_ = i;
    if (++asks_ == kAsksBeforePrefix) prefix_freqs();
    return freq_sum_;
  }

  // A bound on the sum of all the decoded block's frequencies, at least
  // freqs_before(i) + freq(i) for every document i of the block: a full
  // block's 128 times the largest frequency its width can hold (nothing
  // summed), the tail's sum. Kept until the block changes, so a caller
  // that checks each document's positions against the stream's length can
  // check the block once. REQUIRES: freq_reading() == kReadFreq.
  uint64_t freq_sum_bound() {
    if (freq_sum_bound_ == kNoBound) freq_sum_bound_ = compute_freq_sum_bound();
    return freq_sum_bound_;
  }

  uint32_t doc_freq() const { return doc_freq_; }
  // How frequencies are read; kNoFreq for a term written without them, which
  // for a term of fewer than 128 documents shows once its tail is decoded
  // (at open).
  FreqReading freq_reading() const { return freq_reading_; }

  // A bound on the score, under `weight`, of every document of the current
  // block, computed once per block:
  //   a full block: its stored maximum pair through
  //     Bm25Weight::block_max_score; no stored maximum (the pair (0, 0):
  //     a field without norms, a term without frequencies) bounds nothing,
  //     so the weight's max_score();
  //   the tail once decoded: the best score of its documents, with their
  //     field-norm ids from `fieldnorms` and their frequencies (1 when none
  //     are read), exactly as a scorer scores them; 0 without documents;
  //   the tail not yet decoded: max_score(), not kept.
  // REQUIRES: fieldnorms answers for every document of the segment, and the
  // same weight for every call on one cursor.
  scoring::Score block_max_score(const fieldnorm::FieldNormReader& fieldnorms,
                                 const scoring::Bm25Weight& weight);

  // A bound on the score, under `weight`, of every document of the term
  // from the current block on: the largest of the full blocks' bounds left
  // (their stored maxima through Bm25Weight::block_max_score when
  // `stored_maxima_apply`, else the weight itself, at least 0) and the
  // tail's best score, exactly as a scorer scores its documents. A tail the
  // walk has not reached is decoded on a copy of the cursor, which stays
  // where it is. Reads every skip entry left: a bound to ask once per
  // cursor, not once per block. The weight itself when the entries or the
  // tail are damaged. REQUIRES: as block_max_score.
  scoring::Score remaining_max_score(const fieldnorm::FieldNormReader& fieldnorms,
                                     const scoring::Bm25Weight& weight,
                                     bool stored_maxima_apply) const;

  // The current block's last doc; DOC_SET_END on the tail.
  DocId last_doc_in_block() const { return skip_.last_doc_in_block(); }
  // The term's positions before the current block.
  uint64_t position_offset() const { return skip_.position_offset(); }
  bool is_block_loaded() const { return loaded_; }

  // The damage that ended the walk, if any.
  SkelvanResult<void> status() const;

 private:
  // The sum of `values` in four independent running sums, so that the adds
  // overlap: a sparse walk over a long list (a phrase's common terms) lands
  // deep into a fresh block for nearly every document it reads positions of.
  static uint64_t sum_of(std::span<const uint32_t> values) {
    uint64_t sums[4] = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= values.size(); i += 4) {
      for (size_t lane = 0; lane < 4; ++lane) sums[lane] += values[i + lane];
    }
    for (; i < values.size(); ++i) sums[0] += values[i];
    return sums[0] + sums[1] + sums[2] + sums[3];
  }

  // The best score under `weight` of the decoded tail's documents; 0
  // without any. REQUIRES: the tail decoded.
  scoring::Score tail_max_score(const fieldnorm::FieldNormReader& fieldnorms,
                                const scoring::Bm25Weight& weight) const;
  // freq_sum_bound of the current block, worked out.
  uint64_t compute_freq_sum_bound() const;
  // Fills freq_prefix_ for the decoded block, when its sums fit 32 bits
  // (frequencies that lie may not: such a block keeps its running sum).
  void prefix_freqs();
  // seek when the target may lie past the decoded block.
  void seek_past_block(DocId target);
  void load_full_block();
  void load_tail();
  // Ends the walk on damage: every doc output DOC_SET_END.
  void fail(SkelvanError error);
  // Forgets the decoded block after the skip reader moved.
  void forget_block() {
    loaded_ = false;
    block_max_.reset();
    summed_ = 0;
    freq_sum_ = 0;
    freq_sum_bound_ = kNoBound;
    asks_ = 0;
    prefixed_ = false;
  }

  ownedbytes::OwnedBytes bytes_;   // the term's postings; keeps data_ alive
  std::span<const uint8_t> data_;  // the full blocks, then the tail
  SkipReader skip_;                // where each block starts, and its maximum
  BlockDecoder docs_;              // the decoded block's ids, DOC_SET_END past them
  BlockDecoder freqs_;             // their frequencies; 1 when not read
  uint32_t doc_freq_ = 0;          // the term's documents
  DocId max_doc_ = 0;              // the segment's documents
  FreqReading freq_reading_ = FreqReading::kNoFreq;
  bool term_has_freqs_ = false;              // known from the skip entries (128 documents or more)
  bool loaded_ = false;                      // the current block is decoded
  std::optional<scoring::Score> block_max_;  // the current block's bound, once computed
  size_t summed_ = 0;      // the current block's outputs summed so far, from the first
  uint64_t freq_sum_ = 0;  // the sum of their frequencies
  // freq_sum_bound_ before the block's bound is worked out.
  static constexpr uint64_t kNoBound = UINT64_MAX;
  uint64_t freq_sum_bound_ = kNoBound;  // the current block's freq_sum_bound, once worked out
  // Asks of freqs_before in one block before its sums are all taken: the
  // 128 sums cost about what a handful of running sums do.
  static constexpr uint32_t kAsksBeforePrefix = 4;
  uint32_t asks_ = 0;      // freqs_before asks in the current block, up to kAsksBeforePrefix
  bool prefixed_ = false;  // freq_prefix_ holds the current block's sums
  // freq_prefix_[i]: the sum of the block's frequencies before output i,
  // for i up to 128 (the last three entries are room for four-lane
  // stores), read only once a block is prefixed.
  alignas(16) std::array<uint32_t, kBlockLen + 4> freq_prefix_{};
  scoring::Score segment_average_fieldnorm_ = 0.0f;  // what the block maxima were chosen under
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_BLOCK_SEGMENT_POSTINGS_H_
