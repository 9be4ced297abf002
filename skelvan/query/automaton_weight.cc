#include "skelvan/query/automaton_weight.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <string>
#include <type_traits>
#include <utility>

#include "skelvan/fst/frontier_walk.h"
#include "skelvan/fst/one_edit_walk.h"
#include "skelvan/query/bit_set_doc_set.h"
#include "skelvan/query/const_scorer.h"

namespace skelvan::query {
namespace {

// The weight's automaton lent to one stream, so that the stream neither
// copies it nor touches its shared count.
template <fst::Automaton A>
struct BorrowedAutomaton {
  using State = typename A::State;
  const A* automaton;

  State start() const { return automaton->start(); }
  State accept(const State& state, uint8_t byte) const { return automaton->accept(state, byte); }
  bool is_match(const State& state) const { return automaton->is_match(state); }
  bool may_match(const State& state) const { return automaton->may_match(state); }
  std::optional<std::span<const uint8_t>> live_bytes(
      const State& state) const requires fst::NarrowingAutomaton<A> {
    return automaton->live_bytes(state);
  }
};

// Dictionaries of at least this many transducer bytes are walked breadth
// first: past the size of a core's own cache, nearly every node a walk
// reaches is a miss, and the frontier lets a depth's misses overlap. Below
// it the nodes are mostly cached, and the stream, which reads them in the
// order they lie, measured faster (eight segments of 12,500 notes).
constexpr size_t kFrontierWalkBytes = size_t{1} << 20;

// The score of every match under the walks that build their scorer with
// boost 1.0.
constexpr Score kUnitScore = 1.0f;

// The ordinals [first, second) of the keys that start with `prefix`: every
// key when there is none.
IoResult<std::pair<uint64_t, uint64_t>> key_range_ords(
    const termdict::TermDictionary& terms, const std::optional<std::vector<uint8_t>>& prefix) {
  if (!prefix) return std::pair<uint64_t, uint64_t>{0, terms.num_terms()};
  return terms.prefix_range(*prefix);
}

// Offers the documents set in `words` from `first` through `last`, in
// order, each scoring kUnitScore, to `callback` as for_each_above does: a
// document only while it scores above the threshold, which becomes what the
// callback returns. Answers false once the threshold has reached the score
// (nothing more can be offered).
bool offer_docs(std::span<const uint64_t> words, DocId first, DocId last, Score& threshold,
                const PruningCallback& callback) {
  if (threshold >= kUnitScore) return false;
  const size_t end_word = std::min<size_t>(words.size(), size_t{last / 64} + 1);
  for (size_t w = first / 64; w < end_word; ++w) {
    uint64_t bits = words[w];
    if (w == first / 64) bits &= ~uint64_t{0} << (first % 64);
    while (bits != 0) {
      const auto doc = static_cast<DocId>(w * 64 + static_cast<size_t>(std::countr_zero(bits)));
      bits &= bits - 1;
      if (doc > last) return true;
      // A NaN threshold lets nothing through, as in for_each_above.
      if (!(kUnitScore > threshold)) continue;
      threshold = callback(doc, kUnitScore);
      if (threshold >= kUnitScore) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> prefix_successor(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> bound(prefix.begin(), prefix.end());
  while (!bound.empty() && bound.back() == 0xFF) bound.pop_back();
  if (bound.empty()) return std::nullopt;
  ++bound.back();
  return bound;
}

template <fst::Automaton A>
Score AutomatonWeight<A>::postings_score_bound(const core::SegmentReader& reader,
                                               Score boost) const {
  if constexpr (std::is_same_v<A, fst::AlwaysMatch>) {
    if (!key_prefix_) return boost;
    auto inverted_index = reader.inverted_index(field_);
    if (!inverted_index) return boost;
    auto ords = (*inverted_index)->terms().prefix_range(*key_prefix_);
    if (ords && ords->first == ords->second) return kNoMatchBound;
  }
  return boost;
}

template <fst::Automaton A>
SkelvanResult<DocId> AutomatonWeight<A>::gather_docs(const core::SegmentReader& reader,
                                                     bool first_blocks_only,
                                                     std::vector<uint64_t>& words) const {
  auto inverted_index = reader.inverted_index(field_);
  if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
  const postings::InvertedIndexReader& index = **inverted_index;
  DocId complete_through = DOC_SET_END;
  const auto add_term = [&](const termdict::TermInfo& info) -> SkelvanResult<void> {
    auto through = index.add_docs_to_bits(info, words, first_blocks_only);
    if (!through) return std::unexpected(std::move(through.error()));
    complete_through = std::min(complete_through, *through);
    return {};
  };

  if constexpr (std::is_same_v<A, fst::AlwaysMatch>) {
    // Every key of the range is accepted, and its ordinals are one run:
    // their infos come straight from the term-info store, no key walked.
    auto ords = key_range_ords(index.terms(), key_prefix_);
    if (!ords) return std::unexpected(SkelvanError::io_error(std::move(ords.error())));
    for (uint64_t ord = ords->first; ord < ords->second; ++ord) {
      if (auto added = add_term(index.terms().term_info_from_ord(ord)); !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
    return complete_through;
  }

  const termdict::TermDictionary& terms = index.terms();
  // The walks below that hand over term ordinals, in no order.
  std::optional<SkelvanError> failed;
  const auto add_ord = [&](uint64_t ord) {
    if (ord >= terms.num_terms()) {
      failed =
          SkelvanError::io_error(termdict::term_ord_out_of_range_error(ord, terms.num_terms()));
      return false;
    }
    auto added = add_term(terms.term_info_from_ord(ord));
    if (!added) failed = std::move(added.error());
    return added.has_value();
  };

  if constexpr (std::is_same_v<A, DfaWrapper>) {
    if (automaton_->one_edit_text() && !key_prefix_) {
      // A one-edit automaton's matches are the text's path and the lookups
      // of its rest around one edit: no automaton step, no stack of states.
      const std::string& text = *automaton_->one_edit_text();
      auto walked = fst::walk_one_edit(terms.fst(),
                                       {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                       add_ord, terms.leading_character_index());
      if (!walked) {
        return std::unexpected(
            SkelvanError::io_error(termdict::fst_corrupted_error(walked.error())));
      }
      if (failed) return std::unexpected(std::move(*failed));
      return complete_through;
    }
  }

  if (terms.fst().as_bytes().size() < kFrontierWalkBytes) {
    // A small dictionary stays in the cache: the depth-first stream reads
    // it in the order it lies, and a frontier would only add its own work.
    auto stream = terms.search(BorrowedAutomaton<A>{automaton_.get()});
    std::optional<std::vector<uint8_t>> upper;
    if (key_prefix_) {
      stream.ge(*key_prefix_);
      upper = prefix_successor(*key_prefix_);
      if (upper) stream.lt(*upper);
    }
    auto walk = stream.into_stream();
    if (!walk) return std::unexpected(SkelvanError::io_error(std::move(walk.error())));
    while (walk->advance()) {
      if (auto added = add_term(walk->value()); !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
    if (walk->error()) return std::unexpected(SkelvanError::io_error(*walk->error()));
    return complete_through;
  }

  // The matches go into one bit set, whatever their order: the walk goes
  // breadth first, which overlaps the misses of the nodes it reads.
  const std::span<const uint8_t> prefix =
      key_prefix_ ? std::span<const uint8_t>(*key_prefix_) : std::span<const uint8_t>();
  auto walked = fst::walk_frontier(terms.fst(), *automaton_, prefix, add_ord);
  if (!walked) {
    return std::unexpected(SkelvanError::io_error(termdict::fst_corrupted_error(walked.error())));
  }
  if (failed) return std::unexpected(std::move(*failed));
  return complete_through;
}

template <fst::Automaton A>
SkelvanResult<common::BitSet> AutomatonWeight<A>::matching_docs(
    const core::SegmentReader& reader) const {
  if (shared_) {
    if (std::optional<common::BitSet> docs = shared_->take(reader, shared_variant_)) {
      return std::move(*docs);
    }
  }
  std::vector<uint64_t> words(common::num_bit_set_words(reader.max_doc()), 0);
  if (auto gathered = gather_docs(reader, false, words); !gathered) {
    return std::unexpected(std::move(gathered.error()));
  }
  return common::BitSet::from_words(std::move(words), reader.max_doc());
}

template <fst::Automaton A>
SkelvanResult<void> AutomatonWeight<A>::for_each_pruning(Score threshold,
                                                         const core::SegmentReader& reader,
                                                         const PruningCallback& callback) const {
  std::vector<uint64_t> words(common::num_bit_set_words(reader.max_doc()), 0);
  auto settled = gather_docs(reader, true, words);
  if (!settled) return std::unexpected(std::move(settled.error()));
  if (!offer_docs(words, 0, *settled, threshold, callback) || *settled == DOC_SET_END) return {};
  // The callback wants documents past those the first blocks settle: read
  // every term whole, and go on after the last document offered.
  std::fill(words.begin(), words.end(), 0);
  if (auto gathered = gather_docs(reader, false, words); !gathered) {
    return std::unexpected(std::move(gathered.error()));
  }
  offer_docs(words, *settled + 1, DOC_SET_END, threshold, callback);
  return {};
}

template <fst::Automaton A>
SkelvanResult<std::unique_ptr<Scorer>> AutomatonWeight<A>::scorer(const core::SegmentReader& reader,
                                                                  Score boost) const {
  // Every match scores the boost, which bounds the scorer without a walk:
  // a pruned walk that never asks for its documents never gathers them.
  // The gathering holds its own copies of the weight and the reader (each
  // a few shared handles), so the scorer depends on neither outliving it.
  return std::make_unique<ConstScorer<BitSetDocSet>>(
      BitSetDocSet::deferred([weight = *this, reader] { return weight.matching_docs(reader); }),
      boost);
}

template <fst::Automaton A>
SkelvanResult<Explanation> AutomatonWeight<A>::explain(const core::SegmentReader& reader,
                                                       DocId doc) const {
  auto docs = matching_docs(reader);
  if (!docs) return std::unexpected(std::move(docs.error()));
  if (doc >= docs->max_value() || !docs->contains(doc)) {
    return std::unexpected(SkelvanError::invalid_argument("Document does not exist"));
  }
  return Explanation("AutomatonScorer", 1.0f);
}

template class AutomatonWeight<fst::SetDfaWrapper>;
template class AutomatonWeight<DfaWrapper>;
template class AutomatonWeight<fst::AlwaysMatch>;

}  // namespace skelvan::query
