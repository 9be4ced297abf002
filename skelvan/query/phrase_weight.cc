#include "skelvan/query/phrase_weight.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "skelvan/common/debug_text.h"
#include "skelvan/postings/packed_block.h"
#include "skelvan/query/phrase_ceilings.h"
#include "skelvan/query/scoring_context.h"
#include "skelvan/schema/index_record_option.h"

namespace skelvan::query {

SkelvanResult<PhraseBm25> phrase_bm25(const ScoringContext& context, schema::Field field,
                                      const std::vector<PhraseTerm>& phrase_terms,
                                      const std::vector<bool>& implied) {
  const schema::FieldEntry& entry = context.schema().entry(field);
  const auto option = entry.field_type().index_record_option();
  const auto kind = entry.field_type().kind();
  const bool text_or_json =
      kind == schema::FieldType::Kind::kStr || kind == schema::FieldType::Kind::kJsonObject;
  if (!text_or_json || !option || !schema::has_positions(*option)) {
    return std::unexpected(SkelvanError::schema_error(
        fmt::format("Applied phrase query on field {}, which does not have positions indexed",
                    debug_quoted(entry.name()))));
  }
  PhraseBm25 bm25;
  if (!context.is_scoring_enabled()) return bm25;
  // The terms are read where the phrase keeps them, not copied.
  std::vector<const schema::Term*> terms;
  terms.reserve(phrase_terms.size());
  for (const auto& [offset, term] : phrase_terms) terms.push_back(&term);
  const core::Searcher* searcher = context.searcher();
  if (searcher == nullptr || context.statistics() != searcher) {
    auto found = scoring::Bm25Weight::for_term_pointers(*context.statistics(), terms);
    if (!found) return std::unexpected(std::move(found.error()));
    bm25.weight = std::move(*found);
    return bm25;
  }
  // The searcher's own statistics look every term up in every segment:
  // kept, the scorers need not look them up again. Of an implied term only
  // the count is read: its idf needs no more, and no scorer opens its
  // postings.
  core::RecordingStatistics statistics(*searcher, terms.size(),
                                       implied.empty() ? nullptr : &implied);
  if (implied.empty()) {
    statistics.look_up_ahead(terms);
  } else {
    // A word's file-name phrase often matches no name at all: then its
    // weight scores nothing, and most of its n-grams need no lookup.
    statistics.look_up_phrase_ahead(terms);
    if (std::optional<core::MatchlessPhrase> matchless = statistics.take_matchless()) {
      bm25.term_infos = std::make_shared<const core::TermInfoTable>(std::move(matchless->table));
      bm25.late_statistics = std::move(matchless->statistics);
      return bm25;
    }
  }
  auto found = scoring::Bm25Weight::for_term_pointers(statistics, terms);
  if (!found) return std::unexpected(std::move(found.error()));
  bm25.weight = std::move(*found);
  core::TermInfoTable table = std::move(statistics).into_table();
  if (table.term_count() == terms.size()) {
    bm25.term_infos = std::make_shared<const core::TermInfoTable>(std::move(table));
  }
  return bm25;
}

namespace {

using TermAtOffset = std::pair<uint32_t, termdict::TermInfo>;

// Each phrase term's offset and info in `index`'s segment, in phrase order
// (repeats merged as phrase_postings says), leaving out the terms `implied`
// flags; none when the segment lacks one. Every term is found before any
// postings are opened, so that a segment that lacks one opens none.
SkelvanResult<std::optional<std::vector<TermAtOffset>>> phrase_term_infos(
    const core::SegmentReader& reader, const postings::InvertedIndexReader& index,
    const std::vector<PhraseTerm>& phrase_terms, const core::TermInfoTable* term_infos,
    bool merge_repeats, const std::vector<bool>& implied) {
  using Found = std::optional<std::vector<TermAtOffset>>;
  std::optional<core::TermInfoTable::SegmentInfos> infos;
  if (term_infos != nullptr) infos = term_infos->infos_of(reader);
  std::vector<TermAtOffset> found;
  found.reserve(phrase_terms.size());
  for (size_t i = 0; i < phrase_terms.size(); ++i) {
    if (!implied.empty() && implied[i]) continue;
    const auto& [offset, term] = phrase_terms[i];
    std::optional<termdict::TermInfo> info;
    if (infos) {
      info = (*infos)[i];
    } else {
      auto looked_up = index.get_term_info(term);
      if (!looked_up) return std::unexpected(std::move(looked_up.error()));
      info = *looked_up;
    }
    if (!info) return Found();
    found.emplace_back(static_cast<uint32_t>(offset), *info);
  }
  if (merge_repeats) {
    // The first of each repeat is kept where the distinct ones gather, at
    // the front: a scorer is built for every segment, and a second vector
    // would cost each one an allocation. With a single distinct term every
    // entry is a copy of it, so the gathering leaves the list as it was.
    auto kept_end = found.begin();
    for (auto term = found.begin(); term != found.end(); ++term) {
      if (std::find(found.begin(), kept_end, *term) == kept_end) *kept_end++ = *term;
    }
    const auto distinct = static_cast<size_t>(kept_end - found.begin());
    // A plain phrase scorer wants two members; with implied terms, the
    // members left may be fewer than the phrase's terms anyway.
    if (distinct >= 2 || !implied.empty()) found.resize(distinct);
  }
  return Found(std::move(found));
}

// The phrase's field in a segment with the phrase terms' infos found there.
struct PhraseTermsInField {
  std::shared_ptr<const postings::InvertedIndexReader> index;
  std::vector<TermAtOffset> terms;

  // A term's postings with the positions a phrase reads.
  auto open(const termdict::TermInfo& info) const {
    return index->read_postings_from_terminfo(info,
                                              schema::IndexRecordOption::kWithFreqsAndPositions);
  }
  // The same postings checked, to be built where they are kept.
  auto check(const termdict::TermInfo& info) const {
    return index->check_postings_from_terminfo(info,
                                               schema::IndexRecordOption::kWithFreqsAndPositions);
  }
};

// phrase_term_infos in the phrase's field of `reader`: none when the
// segment lacks a term.
SkelvanResult<std::optional<PhraseTermsInField>> phrase_term_infos_in_field(
    const core::SegmentReader& reader, const std::vector<PhraseTerm>& phrase_terms,
    const core::TermInfoTable* term_infos, bool merge_repeats, const std::vector<bool>& implied) {
  using Found = std::optional<PhraseTermsInField>;
  auto index = reader.inverted_index(phrase_terms.front().second.field());
  if (!index) return std::unexpected(std::move(index.error()));
  auto found = phrase_term_infos(reader, **index, phrase_terms, term_infos, merge_repeats, implied);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return Found();
  return Found(PhraseTermsInField{std::move(*index), std::move(**found)});
}

}  // namespace

SkelvanResult<std::optional<std::vector<PhraseScorer::OffsetPostings>>> phrase_postings(
    const core::SegmentReader& reader, const std::vector<PhraseTerm>& phrase_terms,
    const core::TermInfoTable* term_infos, bool merge_repeats) {
  using Found = std::optional<std::vector<PhraseScorer::OffsetPostings>>;
  auto found = phrase_term_infos_in_field(reader, phrase_terms, term_infos, merge_repeats, {});
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return Found();
  std::vector<PhraseScorer::OffsetPostings> terms;
  terms.reserve((*found)->terms.size());
  for (const auto& [offset, info] : (*found)->terms) {
    auto postings = (*found)->open(info);
    if (!postings) return std::unexpected(std::move(postings.error()));
    terms.emplace_back(offset, std::move(*postings));
  }
  return Found(std::move(terms));
}

SkelvanResult<std::optional<std::vector<PostingsWithOffset>>> phrase_members(
    const core::SegmentReader& reader, const std::vector<PhraseTerm>& phrase_terms,
    const core::TermInfoTable* term_infos, bool merge_repeats, const std::vector<bool>& implied) {
  using Found = std::optional<std::vector<PostingsWithOffset>>;
  auto found = phrase_term_infos_in_field(reader, phrase_terms, term_infos, merge_repeats, implied);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return Found();
  std::vector<TermAtOffset>& terms = (*found)->terms;
  uint32_t largest = 0;
  for (const auto& [offset, info] : terms) largest = std::max(largest, offset);
  // Rarest first, as the scorer walks them; equal counts keep phrase order.
  // The infos are ordered, not the cursors, which are opened in place.
  std::stable_sort(terms.begin(), terms.end(), [](const TermAtOffset& a, const TermAtOffset& b) {
    return a.second.doc_freq < b.second.doc_freq;
  });
  std::vector<PostingsWithOffset> members;
  members.reserve(terms.size());
  for (const auto& [offset, info] : terms) {
    auto postings = (*found)->check(info);
    if (!postings) return std::unexpected(std::move(postings.error()));
    members.emplace_back(std::move(*postings), largest - offset);
  }
  return Found(std::move(members));
}

PhraseWeight::PhraseWeight(std::shared_ptr<const std::vector<PhraseTerm>> phrase_terms,
                           std::optional<scoring::Bm25Weight> bm25, uint32_t slop,
                           std::shared_ptr<const core::TermInfoTable> term_infos,
                           std::shared_ptr<const std::vector<bool>> implied,
                           std::shared_ptr<const core::FieldStatistics> late_statistics)
    : phrase_terms_(std::move(phrase_terms)),
      bm25_(std::move(bm25)),
      slop_(slop),
      term_infos_(std::move(term_infos)),
      implied_(std::move(implied)) {
  if (late_statistics != nullptr) {
    late_ = std::make_shared<LateBm25>();
    late_->statistics = std::move(late_statistics);
  }
}

SkelvanResult<const scoring::Bm25Weight*> PhraseWeight::unboosted() const {
  if (late_ == nullptr) return bm25_ ? &*bm25_ : nullptr;
  std::call_once(late_->once, [&] {
    std::vector<const schema::Term*> terms;
    terms.reserve(phrase_terms_->size());
    for (const auto& [offset, term] : *phrase_terms_) terms.push_back(&term);
    auto found = scoring::Bm25Weight::for_term_pointers(*late_->statistics, terms);
    if (found) {
      late_->weight = std::move(*found);
    } else {
      late_->error = std::move(found.error());
    }
  });
  if (late_->error) return std::unexpected(*late_->error);
  return &*late_->weight;
}

const std::optional<scoring::Bm25Weight>& PhraseWeight::bm25() const {
  if (late_ == nullptr) return bm25_;
  (void)unboosted();
  return late_->weight;
}

SkelvanResult<std::optional<PhraseScorer>> PhraseWeight::phrase_scorer(
    const core::SegmentReader& reader, Score boost) const {
  const schema::Field field = phrase_terms_->front().second.field();
  std::optional<fieldnorm::FieldNormReader> fieldnorms;
  if (scores()) {
    auto found = reader.fieldnorm_readers().field_reader(field);
    if (!found) return std::unexpected(std::move(found.error()));
    fieldnorms = std::move(*found);
  }
  // The block maxima the segment stores were chosen with its own lengths.
  const bool own_fieldnorms = fieldnorms.has_value();
  if (!fieldnorms) fieldnorms = fieldnorm::FieldNormReader::constant_reader(reader.max_doc(), 1);

  auto members = phrase_members(reader, *phrase_terms_, term_infos_.get(), slop_ == 0, *implied_);
  if (!members) return std::unexpected(std::move(members.error()));
  if (!*members) return std::nullopt;
  // A phrase left unweighed matches in none of the recorded segments: only
  // another searcher's reader gets this far and weighs it.
  auto unboosted_weight = unboosted();
  if (!unboosted_weight) return std::unexpected(std::move(unboosted_weight.error()));
  std::optional<scoring::Bm25Weight> weight;
  if (*unboosted_weight != nullptr) weight = (*unboosted_weight)->boost_by(boost);
  return PhraseScorer::from_members(std::move(**members), std::move(weight), std::move(*fieldnorms),
                                    slop_, own_fieldnorms);
}

Score PhraseWeight::score_bound(const core::SegmentReader& reader, Score boost) const {
  if (!scores()) return std::numeric_limits<Score>::infinity();
  const std::optional<core::TermInfoTable::SegmentInfos> recorded =
      term_infos_ ? term_infos_->infos_of(reader) : std::nullopt;
  if (recorded) {
    const std::vector<bool>& implied = *implied_;
    for (size_t i = 0; i < phrase_terms_->size(); ++i) {
      if (!implied.empty() && implied[i]) continue;
      if (!(*recorded)[i]) return kNoMatchBound;
    }
  }
  // A count's factor count / (count + norm) never exceeds 1. A weight that
  // cannot be worked out bounds nothing.
  const auto weight = unboosted();
  if (!weight || *weight == nullptr) return std::numeric_limits<Score>::infinity();
  return std::max((*weight)->weight() * boost, 0.0f);
}

std::optional<termdict::TermInfo> PhraseWeight::rarest_recorded(
    const core::SegmentReader& reader) const {
  const std::optional<core::TermInfoTable::SegmentInfos> recorded =
      term_infos_ ? term_infos_->infos_of(reader) : std::nullopt;
  if (!recorded) return std::nullopt;
  const std::vector<bool>& implied = *implied_;
  std::optional<termdict::TermInfo> rarest;
  for (size_t i = 0; i < phrase_terms_->size(); ++i) {
    if (!implied.empty() && implied[i]) continue;
    const std::optional<termdict::TermInfo>& info = (*recorded)[i];
    if (!info) return std::nullopt;
    if (!rarest || info->doc_freq < rarest->doc_freq) rarest = *info;
  }
  return rarest;
}

std::optional<PhraseWeight::RarestBlock> PhraseWeight::rarest_block(
    const core::SegmentReader& reader, Score known, Score boost) const {
  if (known == kNoMatchBound || slop_ > 0 || !(known > 0.0f) || std::isinf(known)) {
    return std::nullopt;
  }
  const std::optional<termdict::TermInfo> rarest = rarest_recorded(reader);
  // As for a term: one block's documents, not a longer term's skip entries.
  if (!rarest || rarest->doc_freq >= postings::kBlockLen) return std::nullopt;
  const schema::Field field = phrase_terms_->front().second.field();
  auto index = reader.inverted_index(field);
  if (!index) return std::nullopt;
  auto norms = reader.fieldnorm_readers().field_reader(field);
  if (!norms || !*norms) return std::nullopt;
  auto postings =
      (*index)->read_postings_from_terminfo(*rarest, schema::IndexRecordOption::kWithFreqs);
  if (!postings) return std::nullopt;
  const auto weight = unboosted();
  if (!weight || *weight == nullptr) return std::nullopt;
  return RarestBlock{std::move(*postings), std::move(**norms), (*weight)->boost_by(boost)};
}

Score PhraseWeight::postings_score_bound(const core::SegmentReader& reader, Score boost) const {
  const Score known = score_bound(reader, boost);
  std::optional<RarestBlock> block = rarest_block(reader, known, boost);
  if (!block) return known;
  const Score tightest = block->postings.block_cursor().remaining_max_score(
      block->norms, block->weight, /*stored_maxima_apply=*/true);
  // As PhraseScorer::members_bound: a smaller count's factor may round a
  // few units in the last place above a larger one's.
  constexpr double kRoundingMargin = 1.0 + 1e-6;
  return std::min(
      known, scoring::next_up(static_cast<Score>(static_cast<double>(tightest) * kRoundingMargin)));
}

void PhraseWeight::add_doc_score_bounds(const core::SegmentReader& reader, Score boost,
                                        DocScoreBounds& bounds, DocBoundRole role) const {
  const Score known = score_bound(reader, boost);
  std::optional<RarestBlock> block = rarest_block(reader, known, boost);
  if (!block) return bounds.add_everywhere(known, role);
  postings::SegmentPostings& postings = block->postings;
  std::array<DocId, postings::kBlockLen> docs;
  std::array<Score, postings::kBlockLen> scores;
  size_t listed = 0;
  for (DocId doc = postings.doc(); doc != DOC_SET_END; doc = postings.advance()) {
    // Postings that hold more than their term info says, or documents past
    // the segment, are left to the walk, which meets their damage.
    if (listed == docs.size() || doc >= reader.max_doc()) {
      return bounds.add_everywhere(postings_score_bound(reader, boost), role);
    }
    docs[listed] = doc;
    scores[listed] =
        PhraseCeilings::computed(block->weight, block->norms.id_at(doc), postings.term_freq());
    ++listed;
  }
  if (!postings.status()) return bounds.add_everywhere(postings_score_bound(reader, boost), role);
  bounds.add_docs(std::span<const DocId>(docs.data(), listed),
                  std::span<const Score>(scores.data(), listed), role);
}

SkelvanResult<bool> PhraseWeight::matches_nothing_in(const core::SegmentReader& reader) const {
  const std::optional<core::TermInfoTable::SegmentInfos> recorded =
      term_infos_ ? term_infos_->infos_of(reader) : std::nullopt;
  if (!recorded) return false;
  // As score_bound: a term the scorer opens is missing.
  const std::vector<bool>& implied = *implied_;
  bool lacks_term = false;
  for (size_t i = 0; i < phrase_terms_->size() && !lacks_term; ++i) {
    lacks_term = (implied.empty() || !implied[i]) && !(*recorded)[i];
  }
  if (!lacks_term) return false;
  const schema::Field field = phrase_terms_->front().second.field();
  if (scores()) {
    auto fieldnorms = reader.fieldnorm_readers().field_reader(field);
    if (!fieldnorms) return std::unexpected(std::move(fieldnorms.error()));
  }
  auto index = reader.inverted_index(field);
  if (!index) return std::unexpected(std::move(index.error()));
  return true;
}

SkelvanResult<std::unique_ptr<Scorer>> PhraseWeight::scorer(const core::SegmentReader& reader,
                                                            Score boost) const {
  return boxed_or_empty(phrase_scorer(reader, boost));
}

SkelvanResult<Explanation> PhraseWeight::explain(const core::SegmentReader& reader,
                                                 DocId doc) const {
  return explain_made(phrase_scorer(reader, 1.0f), doc);
}

SkelvanResult<uint32_t> PhraseWeight::count(const core::SegmentReader& reader) const {
  return count_made(phrase_scorer(reader, 1.0f), reader);
}

SkelvanResult<void> PhraseWeight::for_each(const core::SegmentReader& reader,
                                           const DocScoreCallback& callback) const {
  return for_each_made(phrase_scorer(reader, 1.0f), callback);
}

SkelvanResult<void> PhraseWeight::for_each_no_score(const core::SegmentReader& reader,
                                                    const DocBatchCallback& callback) const {
  return for_each_batch_made(phrase_scorer(reader, 1.0f), callback);
}

SkelvanResult<void> PhraseWeight::for_each_pruning(Score threshold,
                                                   const core::SegmentReader& reader,
                                                   const PruningCallback& callback) const {
  auto scorer = phrase_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if (!scorer->has_value()) return {};
  return (*scorer)->for_each_above_threshold(threshold, callback);
}

}  // namespace skelvan::query
