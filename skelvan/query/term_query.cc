#include "skelvan/query/term_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>
#include <type_traits>

#include "skelvan/common/debug_text.h"
#include "skelvan/postings/packed_block.h"
#include "skelvan/query/empty_scorer.h"

namespace skelvan::query {

std::string TermQuery::debug_string() const {
  return fmt::format("TermQuery({})", term_.debug_string());
}

SkelvanResult<std::unique_ptr<Weight>> TermQuery::weight(const ScoringContext& context) const {
  auto weight = specialized_weight(context);
  if (!weight) return std::unexpected(std::move(weight.error()));
  return std::make_unique<TermWeight>(std::move(*weight));
}

SkelvanResult<TermWeight> TermQuery::specialized_weight(const ScoringContext& context) const {
  const schema::FieldEntry& entry = context.schema().entry(term_.field());
  if (!entry.is_indexed()) {
    return std::unexpected(SkelvanError::schema_error(
        fmt::format("Field {} is not indexed.", debug_quoted(entry.name()))));
  }
  if (!context.is_scoring_enabled()) {
    // Every document scores alike: idf 1 and an average length of 1.
    return TermWeight(
        term_, schema::IndexRecordOption::kBasic,
        scoring::Bm25Weight::from_idf_explanation(scoring::Explanation("<no score>", 1.0f), 1.0f),
        false);
  }
  const core::Searcher* searcher = context.searcher();
  if (searcher == nullptr || context.statistics() != searcher) {
    auto bm25 = scoring::Bm25Weight::for_terms(*context.statistics(), std::span(&term_, 1));
    if (!bm25) return std::unexpected(std::move(bm25.error()));
    return TermWeight(term_, option_, std::move(*bm25), true);
  }
  // The searcher's own statistics look the term up in every segment: kept,
  // the scorers need not look it up again.
  core::RecordingStatistics statistics(*searcher);
  auto bm25 = scoring::Bm25Weight::for_terms(statistics, std::span(&term_, 1));
  if (!bm25) return std::unexpected(std::move(bm25.error()));
  core::TermInfoTable table = std::move(statistics).into_table();
  std::optional<core::TermInfoTable> term_infos;
  if (table.term_count() == 1) term_infos = std::move(table);
  return TermWeight(term_, option_, std::move(*bm25), true, std::move(term_infos));
}

template <class Made, class Make>
SkelvanResult<Made> TermWeight::open_scorer(const core::SegmentReader& reader, Make&& make) const {
  const schema::Field field = term_.field();
  auto inverted_index = reader.inverted_index(field);
  if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));

  std::optional<fieldnorm::FieldNormReader> fieldnorms;
  if (scoring_enabled_) {
    auto found = reader.fieldnorm_readers().field_reader(field);
    if (!found) return std::unexpected(std::move(found.error()));
    fieldnorms = std::move(*found);
  }
  // Without the segment's own lengths every document counts one token, and
  // the block maxima the segment stores, chosen with the real lengths, no
  // longer bound the scores.
  const bool own_fieldnorms = fieldnorms.has_value();
  if (!fieldnorms) fieldnorms = fieldnorm::FieldNormReader::constant_reader(reader.max_doc(), 1);

  // The term's info as the statistics recorded it, else from the segment's
  // dictionary (a reader of another searcher).
  std::optional<termdict::TermInfo> info;
  std::optional<core::TermInfoTable::SegmentInfos> recorded;
  if (term_infos_) recorded = term_infos_->infos_of(reader);
  if (recorded) {
    info = (*recorded)[0];
  } else {
    auto looked_up = (*inverted_index)->get_term_info(term_);
    if (!looked_up) return std::unexpected(std::move(looked_up.error()));
    info = *looked_up;
  }
  if (!info) {
    // Without scores, a term scorer over nothing and the empty scorer give
    // the same documents wherever they are joined, and the empty one costs
    // no cursor: an exclusion or filter that most segments lack builds
    // nothing there.
    if constexpr (std::is_same_v<Made, std::unique_ptr<Scorer>>) {
      if (!scoring_enabled_) return Made(std::make_unique<EmptyScorer>());
    }
    return make(postings::SegmentPostings::Opening::empty(), std::move(*fieldnorms),
                own_fieldnorms);
  }
  auto postings = (*inverted_index)->check_postings_from_terminfo(*info, option_);
  if (!postings) return std::unexpected(std::move(postings.error()));
  return make(std::move(*postings), std::move(*fieldnorms), own_fieldnorms);
}

SkelvanResult<TermScorer> TermWeight::specialized_scorer(const core::SegmentReader& reader,
                                                         Score boost) const {
  return open_scorer<TermScorer>(
      reader, [&](postings::SegmentPostings::Opening&& postings,
                  fieldnorm::FieldNormReader&& fieldnorms, bool own_fieldnorms) {
        return SkelvanResult<TermScorer>(std::in_place, std::move(postings), std::move(fieldnorms),
                                         bm25_, boost, own_fieldnorms);
      });
}

SkelvanResult<std::unique_ptr<Scorer>> TermWeight::scorer(const core::SegmentReader& reader,
                                                          Score boost) const {
  // Built in its box: the cursor is not moved from a scorer value into it.
  return open_scorer<std::unique_ptr<Scorer>>(
      reader, [&](postings::SegmentPostings::Opening&& postings,
                  fieldnorm::FieldNormReader&& fieldnorms, bool own_fieldnorms) {
        return SkelvanResult<std::unique_ptr<Scorer>>(std::make_unique<TermScorer>(
            std::move(postings), std::move(fieldnorms), bm25_, boost, own_fieldnorms));
      });
}

Score TermWeight::score_bound(const core::SegmentReader& reader, Score boost) const {
  if (term_infos_) {
    const std::optional<core::TermInfoTable::SegmentInfos> recorded = term_infos_->infos_of(reader);
    if (recorded && !(*recorded)[0]) return kNoMatchBound;
  }
  // The product the scorer's boosted weight holds, bit for bit.
  return std::max(bm25_.weight() * boost, 0.0f);
}

Score TermWeight::postings_score_bound(const core::SegmentReader& reader, Score boost) const {
  const Score known = score_bound(reader, boost);
  if (known == kNoMatchBound || !term_infos_) return known;
  // A term of one block (the rare terms of a small segment) is bounded by
  // decoding that block; the skip entries of a longer one cost more to
  // read than they would spare.
  const std::optional<core::TermInfoTable::SegmentInfos> recorded = term_infos_->infos_of(reader);
  if (!recorded || (*recorded)[0]->doc_freq >= postings::kBlockLen) return known;
  auto scorer = specialized_scorer(reader, boost);
  if (!scorer) return known;
  return std::min(known, scorer->remaining_max_score());
}

void TermWeight::add_doc_score_bounds(const core::SegmentReader& reader, Score boost,
                                      DocScoreBounds& bounds, DocBoundRole role) const {
  const Score known = score_bound(reader, boost);
  // Only the one block a rare term has is worth decoding, as for
  // postings_score_bound.
  std::optional<core::TermInfoTable::SegmentInfos> recorded;
  if (known != kNoMatchBound && term_infos_) recorded = term_infos_->infos_of(reader);
  if (!recorded || (*recorded)[0]->doc_freq >= postings::kBlockLen) {
    bounds.add_everywhere(known, role);
    return;
  }
  auto scorer = specialized_scorer(reader, boost);
  if (!scorer) {
    bounds.add_everywhere(known, role);
    return;
  }
  std::array<DocId, postings::kBlockLen> docs;
  std::array<Score, postings::kBlockLen> scores;
  size_t listed = 0;
  bool overflow = false;
  scorer->for_each_below(DOC_SET_END, [&](DocId doc, const TermScorer::DocScore& score) {
    if (listed == docs.size()) {
      overflow = true;
      return;
    }
    docs[listed] = doc;
    scores[listed] = score.score();
    ++listed;
  });
  // Postings that do not hold what their term info says are left to the
  // walk, which meets their damage.
  if (overflow || !scorer->status()) {
    bounds.add_everywhere(known, role);
    return;
  }
  bounds.add_docs(std::span<const DocId>(docs.data(), listed),
                  std::span<const Score>(scores.data(), listed), role);
}

SkelvanResult<bool> TermWeight::matches_nothing_in(const core::SegmentReader& reader) const {
  if (!term_infos_) return false;
  const std::optional<core::TermInfoTable::SegmentInfos> recorded = term_infos_->infos_of(reader);
  if (!recorded || (*recorded)[0]) return false;
  const schema::Field field = term_.field();
  auto inverted_index = reader.inverted_index(field);
  if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
  if (scoring_enabled_) {
    auto fieldnorms = reader.fieldnorm_readers().field_reader(field);
    if (!fieldnorms) return std::unexpected(std::move(fieldnorms.error()));
  }
  return true;
}

SkelvanResult<Explanation> TermWeight::explain(const core::SegmentReader& reader, DocId doc) const {
  auto scorer = specialized_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if (scorer->doc() > doc || scorer->seek(doc) != doc) {
    if (auto status = scorer->status(); !status) return std::unexpected(status.error());
    return std::unexpected(does_not_match(doc));
  }
  Explanation explanation = scorer->explain();
  explanation.add_context(fmt::format("Term={}", term_.debug_string()));
  return explanation;
}

SkelvanResult<uint32_t> TermWeight::count(const core::SegmentReader& reader) const {
  if (reader.alive_bitset() != nullptr) {
    auto scorer = specialized_scorer(reader, 1.0f);
    if (!scorer) return std::unexpected(std::move(scorer.error()));
    return count_live(*scorer, reader);
  }
  auto inverted_index = reader.inverted_index(term_.field());
  if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
  return (*inverted_index)->doc_freq(term_);
}

SkelvanResult<void> TermWeight::for_each(const core::SegmentReader& reader,
                                         const DocScoreCallback& callback) const {
  auto scorer = specialized_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_scored(*scorer, callback);
}

SkelvanResult<void> TermWeight::for_each_no_score(const core::SegmentReader& reader,
                                                  const DocBatchCallback& callback) const {
  auto scorer = specialized_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  return for_each_batch(*scorer, callback);
}

SkelvanResult<void> TermWeight::for_each_pruning(Score threshold, const core::SegmentReader& reader,
                                                 const PruningCallback& callback) const {
  auto built = specialized_scorer(reader, 1.0f);
  if (!built) return std::unexpected(std::move(built.error()));
  TermScorer& scorer = *built;
  DocId doc = scorer.doc();
  while (true) {
    // Blocks that cannot beat the threshold are passed undecoded.
    while (scorer.block_max_score() < threshold) {
      const DocId last = scorer.last_doc_in_current_block();
      if (last == DOC_SET_END) return scorer.status();
      doc = last + 1;
      scorer.shallow_seek(doc);
    }
    doc = scorer.seek(doc);
    if (doc == DOC_SET_END) return scorer.status();
    while (true) {
      const Score score = scorer.score();
      if (score > threshold) threshold = callback(doc, score);
      if (doc == scorer.last_doc_in_current_block()) break;
      doc = scorer.advance();
      if (doc == DOC_SET_END) return scorer.status();
    }
    doc += 1;
    scorer.shallow_seek(doc);
  }
}

}  // namespace skelvan::query
