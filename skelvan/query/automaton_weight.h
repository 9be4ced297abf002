// AutomatonWeight: the weight of the queries that name their terms by an
// automaton (a term set, a Levenshtein automaton): in each segment it walks
// the field's term dictionary under the automaton, gathers the documents of
// every accepted term into a bit set, and scores each of them with the
// boost alone, without term statistics.
//
// The walk prunes every dictionary branch on which the automaton cannot
// match any more, so its cost follows what the automaton accepts, not the
// size of the dictionary; an exact prefix (a key range that accepts every
// key) walks no key at all, its terms being one run of ordinals. Postings
// are read as documents only, rare terms straight from their bytes; the bit
// set (one bit per document of the segment) is the only other allocation.
// A one-edit automaton that keeps its text (DfaWrapper::one_edit_of) is
// not stepped at all: fst::walk_one_edit follows the text itself, and the
// dictionary's leading-character index serves the edits before its first
// character.
//
// Read-only once built: the automaton is shared, and the searches of
// several segments may walk it at once.
#ifndef SKELVAN_QUERY_AUTOMATON_WEIGHT_H_
#define SKELVAN_QUERY_AUTOMATON_WEIGHT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/fst/automaton.h"
#include "skelvan/fst/set_dfa_wrapper.h"
#include "skelvan/query/dfa_wrapper.h"
#include "skelvan/query/prefix_one_edit_docs.h"
#include "skelvan/query/weight.h"
#include "skelvan/schema/field.h"

namespace skelvan::query {

template <fst::Automaton A>
class AutomatonWeight final : public Weight {
 public:
  // Walks every term of `field`.
  AutomatonWeight(schema::Field field, std::shared_ptr<const A> automaton)
      : field_(field), automaton_(std::move(automaton)) {}

  // Walks only the terms of `field` that start with `json_path`: the path of
  // a JSON term up to and including its end-of-path byte 0 (copied).
  static AutomatonWeight new_for_json_path(schema::Field field, std::shared_ptr<const A> automaton,
                                           std::span<const uint8_t> json_path) {
    return new_for_key_prefix(field, std::move(automaton), json_path);
  }

  // Walks only the terms of `field` that start with `prefix` (copied): the
  // dictionary is entered at `prefix` and left at its successor, so the
  // automaton is asked about those keys alone. With an always-matching
  // automaton this is an exact-prefix match that reads no key outside it.
  static AutomatonWeight new_for_key_prefix(schema::Field field, std::shared_ptr<const A> automaton,
                                            std::span<const uint8_t> prefix) {
    AutomatonWeight weight(field, std::move(automaton));
    weight.key_prefix_.emplace(prefix.begin(), prefix.end());
    return weight;
  }

  // Gathers its documents with `shared`, as its `variant`, wherever the
  // shared gathering can: the caller vouches that this weight's terms are
  // exactly those of that variant of shared's word on shared's field.
  void gather_with(std::shared_ptr<PrefixOneEditDocs> shared, PrefixOneEditDocs::Variant variant) {
    shared_ = std::move(shared);
    shared_variant_ = variant;
  }

  // A ConstScorer over the documents of every accepted term, each scoring
  // `boost`, gathered when the scorer is first asked for a document, a
  // move or a count (its bound, `boost`, asks for nothing). Errors, then as
  // the scorer's status() at its end: those of opening the field's
  // inverted index and the terms' postings, and an IoError for a damaged
  // dictionary.
  SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                Score boost) const override;
  // The boost, every match's score (the dictionary is not walked to learn
  // whether the segment holds a match).
  Score score_bound(const core::SegmentReader& /*reader*/, Score boost) const override {
    return boost;
  }
  // As score_bound, but kNoMatchBound for an exact prefix (an always-matching
  // automaton over a key prefix) that no key of the segment starts with:
  // two rank lookups in its dictionary, where a mistyped word's prefix
  // often finds nothing. Damage gives the boost.
  Score postings_score_bound(const core::SegmentReader& reader, Score boost) const override;

  // "AutomatonScorer" valued 1.0 when `doc` matches; InvalidArgument
  // "Document does not exist" when it does not.
  SkelvanResult<Explanation> explain(const core::SegmentReader& reader, DocId doc) const override;

  // The walk over the scorer built with boost 1.0, as Weight's, but lazy:
  // every match scores the same, so a top-k collection stops after its
  // first k documents, and those lie among the first block of each
  // accepted term. That block alone is read of every term at first; the
  // terms are read whole only when the callback wants documents past what
  // the first blocks settle.
  SkelvanResult<void> for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                       const PruningCallback& callback) const override;

  // The documents of every accepted term in `reader`'s segment, deleted
  // ones included.
  SkelvanResult<common::BitSet> matching_docs(const core::SegmentReader& reader) const;

 private:
  // Sets in `words` (one bit per document of the segment) the documents of
  // every accepted term, or with `first_blocks_only` those of each term's
  // first block. Answers the last document up to which `words` holds every
  // match: DOC_SET_END once every term was read whole.
  SkelvanResult<DocId> gather_docs(const core::SegmentReader& reader, bool first_blocks_only,
                                   std::vector<uint64_t>& words) const;

  schema::Field field_;                             // whose dictionary is walked
  std::shared_ptr<const A> automaton_;              // shared by every segment's walk
  std::optional<std::vector<uint8_t>> key_prefix_;  // the walk's key prefix, if bounded
  std::shared_ptr<PrefixOneEditDocs> shared_;       // gathers with a sibling variant, or null
  PrefixOneEditDocs::Variant shared_variant_ = PrefixOneEditDocs::Variant::kPrefix;  // as which
};

// The keys at or above `prefix` and below the returned bound are exactly the
// keys that start with `prefix`: `prefix` cut after its last byte below
// 0xFF, that byte raised by one; none (no upper bound) when every byte is
// 0xFF.
std::optional<std::vector<uint8_t>> prefix_successor(std::span<const uint8_t> prefix);

// The three instances: term sets, Levenshtein automata, and exact prefixes
// (a key range walked with an automaton that accepts everything).
extern template class AutomatonWeight<fst::SetDfaWrapper>;
extern template class AutomatonWeight<DfaWrapper>;
extern template class AutomatonWeight<fst::AlwaysMatch>;

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_AUTOMATON_WEIGHT_H_
