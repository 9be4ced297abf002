// TermInfoTable and RecordingStatistics: the term lookups of one weight,
// made once. A weight sums each term's document frequency over the
// searcher's segments, which finds the term's TermInfo in every segment's
// dictionary; the same weight's scorers then open the term's postings in
// each segment. Recording the infos while the frequencies are summed spares
// the scorers a second dictionary lookup per term and segment (a phrase of
// file-name n-grams has some 35 terms).
//
// A table is read-only once recorded and is shared by the segment searches
// of one query, like the weight that holds it.
#ifndef SKELVAN_CORE_TERM_INFO_TABLE_H_
#define SKELVAN_CORE_TERM_INFO_TABLE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/core/searcher.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/fst/prefix_sharing_lookup.h"
#include "skelvan/index/segment_id.h"
#include "skelvan/postings/inverted_index_reader.h"
#include "skelvan/schema/term.h"
#include "skelvan/scoring/bm25_statistics_provider.h"
#include "skelvan/termdict/term_info.h"

namespace skelvan::core {

class TermInfoTable {
 public:
  // One segment's infos, a term each in the order they were recorded;
  // none where the segment lacks the term. A term recorded as counted only
  // (RecordingStatistics) has its doc_freq and empty ranges. A view into
  // the table.
  class SegmentInfos {
   public:
    const std::optional<termdict::TermInfo>& operator[](size_t term) const {
      return first_[term * stride_];
    }
    size_t size() const { return count_; }

   private:
    friend class TermInfoTable;
    SegmentInfos(const std::optional<termdict::TermInfo>* first, size_t stride, size_t count)
        : first_(first), stride_(stride), count_(count) {}

    const std::optional<termdict::TermInfo>* first_;  // the first term's info in the segment
    size_t stride_;                                   // from one term's info to the next
    size_t count_;                                    // terms recorded
  };

  // The infos recorded for `reader`'s segment, or none when the table
  // holds none for it (a reader of another searcher).
  std::optional<SegmentInfos> infos_of(const SegmentReader& reader) const;
  // How many terms were recorded.
  size_t term_count() const { return term_count_; }

 private:
  friend class RecordingStatistics;

  std::vector<index::SegmentId> segment_ids_;  // the searcher's segments, in order
  // Their readers' addresses: a reader of the searcher is found by address
  // without comparing its id with every segment's (a lookup per scorer
  // built). The id still decides: another reader may come to live at an
  // address the searcher's no longer holds.
  std::vector<const SegmentReader*> readers_;
  // Term by term, each term's info in every segment in order: one buffer
  // for the whole table, however many terms it records.
  std::vector<std::optional<termdict::TermInfo>> infos_;
  size_t term_count_ = 0;  // terms recorded in every segment
};

// The statistics of one field of a searcher's segments, kept past the
// searcher: each segment's index of the field and the segments' documents.
// Its numbers are those the searcher gives for the field's terms.
class FieldStatistics final : public scoring::Bm25StatisticsProvider {
 public:
  FieldStatistics(schema::Field field,
                  std::vector<std::shared_ptr<const postings::InvertedIndexReader>> indexes,
                  uint64_t total_num_docs)
      : field_(field), total_num_docs_(total_num_docs), indexes_(std::move(indexes)) {}

  // REQUIRES (for these two): `field` is the statistics' field (checked:
  // aborts), as is every term's.
  SkelvanResult<uint64_t> total_num_tokens(schema::Field field) const override;
  SkelvanResult<uint64_t> doc_freq(const schema::Term& term) const override;
  SkelvanResult<uint64_t> total_num_docs() const override { return total_num_docs_; }

 private:
  schema::Field field_;      // whose indexes are kept
  uint64_t total_num_docs_;  // over every segment
  // Each segment's index of the field, in the searcher's order.
  std::vector<std::shared_ptr<const postings::InvertedIndexReader>> indexes_;
};

// A phrase found to match in none of a searcher's segments: each segment
// lacks a term whose postings a scorer would open.
struct MatchlessPhrase {
  // Every term's row, what was looked up recorded; in each segment the
  // terms after the first one it lacks were not looked up and are none.
  TermInfoTable table;
  // The phrase's field in the searcher's segments, to weigh its terms with
  // should a reader of another searcher ever ask for the weight.
  std::shared_ptr<const FieldStatistics> statistics;
};

// The statistics of `searcher`, answering as the searcher does (the same
// numbers and the same errors, in the same order), that records each term
// whose document frequency it is asked for.
class RecordingStatistics final : public scoring::Bm25StatisticsProvider {
 public:
  // Room is made for `expected_terms` terms at once. With more than one,
  // each segment's lookups resume from the path of the term asked before:
  // the terms of a phrase of n-grams come by start and then by length, and
  // most extend the one before them by a character.
  // `counted_only`, when given, flags in the order their frequencies are
  // asked the terms whose postings no scorer opens (a phrase's implied
  // terms): of these only whether each segment holds them and how many
  // documents are read, and recorded as an info whose ranges are empty.
  explicit RecordingStatistics(const Searcher& searcher, size_t expected_terms = 1,
                               const std::vector<bool>* counted_only = nullptr);

  SkelvanResult<uint64_t> total_num_tokens(schema::Field field) const override {
    return searcher_->total_num_tokens(field);
  }
  SkelvanResult<uint64_t> total_num_docs() const override { return searcher_->total_num_docs(); }
  // The searcher's doc_freq, the term's info in each segment recorded.
  SkelvanResult<uint64_t> doc_freq(const schema::Term& term) const override;

  // Looks each of `terms` up in every segment before their frequencies are
  // asked, a segment at a time: the segment's index of their field is found
  // once, and each lookup resumes from the path of the term before.
  // doc_freq() then answers these terms, asked in this order, from what was
  // found, each as it would have. A phrase asks all of its terms at once,
  // and a lookup that hops from one segment's dictionary to the next for
  // every term pays that hop per term and segment. Nothing is kept when a
  // lookup fails or the terms are of several fields: doc_freq() then looks
  // them up itself and meets the same error where it would have.
  // REQUIRES: no frequency asked yet; `terms` outlive the statistics.
  void look_up_ahead(std::span<const schema::Term* const> terms);

  // As look_up_ahead, for the terms of a phrase whose scorer opens the
  // postings of every term not counted only: a segment's lookups stop at
  // the first such term it lacks. Where every segment lacks one, the
  // phrase matches nowhere and nothing more is looked up (the lookups left
  // are most of a file-name phrase's n-grams): matchless() then holds what
  // was found, and doc_freq() looks every term up itself. Otherwise the
  // segments that stopped are looked up to the end, and doc_freq() answers
  // as after look_up_ahead. Damage on the paths of terms left unlooked in
  // a matchless phrase goes unread.
  // REQUIRES: as look_up_ahead's.
  void look_up_phrase_ahead(std::span<const schema::Term* const> terms);

  // After look_up_phrase_ahead: the phrase found to match nowhere, taken
  // out of the statistics; none when it may match somewhere, or when its
  // lookups failed or were not made.
  std::optional<MatchlessPhrase> take_matchless() {
    return std::exchange(matchless_, std::nullopt);
  }

  // The terms recorded, in the order their frequencies were asked.
  TermInfoTable into_table() &&;

 private:
  // The lookup that resumes in one segment, over the dictionary of the
  // field asked last.
  struct SegmentLookup {
    schema::Field field{0};                                      // whose index is held
    std::shared_ptr<const postings::InvertedIndexReader> index;  // null until a term is asked
    std::optional<fst::PrefixSharingLookup> lookup;              // over index's dictionary
  };

  // The resuming lookup of segment `segment` over `field`'s dictionary,
  // started anew when the last term asked there was of another field. The
  // segment reader is asked for the field's index only then: a phrase's
  // terms, all of one field, pass its locked cache once per segment.
  SkelvanResult<SegmentLookup*> lookup_in(size_t segment, schema::Field field) const;
  // `term`'s info in segment `segment`: none where the segment lacks it.
  // With `counted_only`, the info holds the term's doc_freq alone.
  SkelvanResult<std::optional<termdict::TermInfo>> info_in(size_t segment, const schema::Term& term,
                                                           bool counted_only) const;
  // look_up_ahead, or look_up_phrase_ahead with `stop_where_lacking`.
  void look_up_all_ahead(std::span<const schema::Term* const> terms, bool stop_where_lacking);

  const Searcher* searcher_;               // borrowed for the weight's construction
  const std::vector<bool>* counted_only_;  // borrowed flags, or null
  mutable TermInfoTable table_;            // grows by one term per doc_freq
  // Whether `counted_only_` flags the term asked `term_index`-th.
  bool is_counted_only(size_t term_index) const {
    return counted_only_ != nullptr && term_index < counted_only_->size() &&
           (*counted_only_)[term_index];
  }

  // Whether lookups resume from the path of the term before: when several
  // terms are expected (a single lookup has no path to share).
  bool share_paths_ = false;
  // With share_paths_, one per segment, made at the first lookup; else none.
  mutable std::vector<SegmentLookup> lookups_;
  // The terms looked up ahead (borrowed), in the order they are to be
  // asked; their rows lie in table_ from the first, asked yet or not.
  mutable std::span<const schema::Term* const> ahead_;
  // Set by look_up_phrase_ahead when every segment lacks a term.
  std::optional<MatchlessPhrase> matchless_;
};

}  // namespace skelvan::core

#endif  // SKELVAN_CORE_TERM_INFO_TABLE_H_
