#include "skelvan/query/phrase_weight.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/query/scoring_context.h"
#include "skelvan/schema/index_record_option.h"

namespace skelvan::query {

SkelvanResult<std::optional<scoring::Bm25Weight>> phrase_bm25(
    const ScoringContext& context, schema::Field field,
    const std::vector<PhraseTerm>& phrase_terms) {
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
  std::optional<scoring::Bm25Weight> bm25;
  if (context.is_scoring_enabled()) {
    std::vector<schema::Term> terms;
    terms.reserve(phrase_terms.size());
    for (const auto& [offset, term] : phrase_terms) terms.push_back(term);
    auto found = scoring::Bm25Weight::for_terms(*context.statistics(), terms);
    if (!found) return std::unexpected(std::move(found.error()));
    bm25 = std::move(*found);
  }
  return bm25;
}

SkelvanResult<std::optional<PhraseScorer>> PhraseWeight::phrase_scorer(
    const core::SegmentReader& reader, Score boost) const {
  const schema::Field field = phrase_terms_.front().second.field();
  std::optional<scoring::Bm25Weight> weight;
  if (bm25_) weight = bm25_->boost_by(boost);

  std::optional<fieldnorm::FieldNormReader> fieldnorms;
  if (weight) {
    auto found = reader.fieldnorm_readers().field_reader(field);
    if (!found) return std::unexpected(std::move(found.error()));
    fieldnorms = std::move(*found);
  }
  if (!fieldnorms) fieldnorms = fieldnorm::FieldNormReader::constant_reader(reader.max_doc(), 1);

  auto inverted_index = reader.inverted_index(field);
  if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
  std::vector<PhraseScorer::OffsetPostings> terms;
  terms.reserve(phrase_terms_.size());
  for (const auto& [offset, term] : phrase_terms_) {
    auto postings =
        (*inverted_index)->read_postings(term, schema::IndexRecordOption::kWithFreqsAndPositions);
    if (!postings) return std::unexpected(std::move(postings.error()));
    if (!postings->has_value()) return std::nullopt;
    terms.emplace_back(static_cast<uint32_t>(offset), std::move(**postings));
  }
  return PhraseScorer::new_with_offset(std::move(terms), std::move(weight), std::move(*fieldnorms),
                                       slop_, 0);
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
