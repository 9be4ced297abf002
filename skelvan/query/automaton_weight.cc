#include "skelvan/query/automaton_weight.h"

#include "skelvan/query/bit_set_doc_set.h"
#include "skelvan/query/const_scorer.h"

namespace skelvan::query {
namespace {

// The weight's automaton lent to one walk, so that the walk neither copies
// it nor touches its shared count.
template <fst::Automaton A>
struct BorrowedAutomaton {
  using State = typename A::State;
  const A* automaton;

  State start() const { return automaton->start(); }
  State accept(const State& state, uint8_t byte) const { return automaton->accept(state, byte); }
  bool is_match(const State& state) const { return automaton->is_match(state); }
  bool may_match(const State& state) const { return automaton->may_match(state); }
};

}  // namespace

std::optional<std::vector<uint8_t>> prefix_successor(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> bound(prefix.begin(), prefix.end());
  while (!bound.empty() && bound.back() == 0xFF) bound.pop_back();
  if (bound.empty()) return std::nullopt;
  ++bound.back();
  return bound;
}

template <fst::Automaton A>
SkelvanResult<common::BitSet> AutomatonWeight<A>::matching_docs(
    const core::SegmentReader& reader) const {
  common::BitSet docs = common::BitSet::with_max_value(reader.max_doc());
  auto inverted_index = reader.inverted_index(field_);
  if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
  const postings::InvertedIndexReader& index = **inverted_index;

  auto builder = index.terms().search(BorrowedAutomaton<A>{automaton_.get()});
  std::optional<std::vector<uint8_t>> upper;
  if (key_prefix_) {
    builder.ge(*key_prefix_);
    upper = prefix_successor(*key_prefix_);
    if (upper) builder.lt(*upper);
  }
  auto terms = builder.into_stream();
  if (!terms) return std::unexpected(SkelvanError::io_error(std::move(terms.error())));
  while (terms->advance()) {
    auto block_postings =
        index.read_block_postings_from_terminfo(terms->value(), schema::IndexRecordOption::kBasic);
    if (!block_postings) return std::unexpected(std::move(block_postings.error()));
    for (auto block = block_postings->docs(); !block.empty(); block = block_postings->docs()) {
      for (const DocId doc : block) docs.insert(doc);
      block_postings->advance();
    }
    if (auto status = block_postings->status(); !status) {
      return std::unexpected(std::move(status.error()));
    }
  }
  if (terms->error()) return std::unexpected(SkelvanError::io_error(*terms->error()));
  return docs;
}

template <fst::Automaton A>
SkelvanResult<std::unique_ptr<Scorer>> AutomatonWeight<A>::scorer(const core::SegmentReader& reader,
                                                                  Score boost) const {
  auto docs = matching_docs(reader);
  if (!docs) return std::unexpected(std::move(docs.error()));
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(*docs)), boost);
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
