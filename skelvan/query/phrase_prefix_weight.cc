/*
 * Turns the plain terms and the prefix into one PhrasePrefixScorer per segment and runs each kind
 * of search through it. prefix_scorer() settles the weight and field norms, opens the plain terms'
 * postings, expands the prefix through the dictionary and finally lines up the position shifts.
 * Its result has three outcomes, an error, no scorer or a scorer, and the public methods pass it
 * on to shared helpers. Nothing here changes the weight itself, as boosts go into per-call copies.
 */
#include "skelvan/query/phrase_prefix_weight.h"

#include <algorithm>

#include "skelvan/query/phrase_weight.h"

namespace skelvan::query {
namespace {

constexpr uint8_t kLastByte = 255;

}  // namespace

// Serves as the exclusive upper bound of the dictionary range. Bytes 97 255 become 98: the 255
// goes because raising it would wrap to 0 and put the bound below the prefix, then 97 is raised by
// one.
std::optional<std::vector<uint8_t>> prefix_end(std::span<const uint8_t> prefix) {
  std::vector<uint8_t> end(prefix.begin(), prefix.end());
  while (!end.empty() && end.back() == kLastByte) end.pop_back();
  if (end.empty()) return std::nullopt;
  ++end.back();
  return end;
}

SkelvanResult<std::vector<postings::SegmentPostings>> PhrasePrefixWeight::expand_prefix(
    const core::SegmentReader& reader) const {
  const schema::Term& prefix = prefix_.second;
  auto index = reader.inverted_index(prefix.field());
  if (!index) return std::unexpected(std::move(index.error()));
  const std::span<const uint8_t> start = prefix.serialized_value_bytes();
  const std::optional<std::vector<uint8_t>> end = prefix_end(start);
  auto range = (*index)->terms().range();
  // The lower bound is inclusive because the prefix may itself be a whole term. Without an upper
  // bound the range runs to the last term, which is still exact: whatever sorts at or after a run
  // of 255 bytes begins with that run, and an empty prefix begins every term.
  range.ge(start);
  if (end) range.lt(std::span<const uint8_t>(*end));
  auto terms = range.into_stream();
  if (!terms) return std::unexpected(SkelvanError::io_error(std::move(terms.error())));

  std::vector<postings::SegmentPostings> expansions;
  expansions.reserve(max_expansions_);
  // The size is tested before advancing, so no term beyond the limit is pulled from the stream. A
  // limit of 0 gives no expansions.
  while (expansions.size() < max_expansions_ && terms->advance()) {
    auto postings = (*index)->read_postings_from_terminfo(
        terms->value(), schema::IndexRecordOption::kWithFreqsAndPositions);
    if (!postings) return std::unexpected(std::move(postings.error()));
    expansions.push_back(std::move(*postings));
  }
  // advance() returning false may mean a failed read rather than the end, so a shortened list must
  // not pass for a complete one.
  if (terms->error()) return std::unexpected(SkelvanError::io_error(*terms->error()));
  return expansions;
}

SkelvanResult<std::optional<PhrasePrefixScorer>> PhrasePrefixWeight::prefix_scorer(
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
  // Without a weight no field norms are opened, but the scorers still take a reader, so a constant
  // one stands in.
  if (!fieldnorms) fieldnorms = fieldnorm::FieldNormReader::constant_reader(reader.max_doc(), 1);

  auto found = phrase_postings(reader, phrase_terms_, term_infos_.get(), /*merge_repeats=*/true);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::nullopt;
  std::vector<PhraseScorer::OffsetPostings>& terms = **found;

  // Expansion waits until the plain terms are known to be present, which spares the dictionary
  // walk in segments that cannot match.
  auto expansions = expand_prefix(reader);
  if (!expansions) return std::unexpected(std::move(expansions.error()));
  // The scorer's constructor insists on at least one expansion, so this case has to leave here.
  if (expansions->empty()) return std::nullopt;

  const auto prefix_offset = static_cast<uint32_t>(prefix_.first);
  const uint32_t largest_plain = static_cast<uint32_t>(phrase_terms_.back().first);
  // With several plain terms the phrase scorer reports each occurrence one
  // position past its last term, whatever the prefix's own offset; the
  // expansions are moved to meet it there.
  const uint32_t expansion_shift =
      largest_plain > prefix_offset ? largest_plain - prefix_offset : 0;
  // A lone term is shifted to where the prefix should stand: with the term at offset 0 and the
  // prefix at 2, the shift is 2, so an occurrence at position 5 meets an expansion at 7. The boost
  // travels separately because this form scores without the BM25 weight.
  if (terms.size() == 1) {
    PhrasePrefixScorer::SingleTerm single{std::move(terms.front().second),
                                          prefix_offset - terms.front().first, boost};
    return PhrasePrefixScorer(std::move(single), std::move(*expansions), expansion_shift,
                              std::move(weight), std::move(*fieldnorms));
  }
  // The weight and field norms are passed as they stand here and moved only into the outer scorer
  // below, which needs them for its explanation; this order must hold.
  PhraseScorer phrase =
      PhraseScorer::new_with_offset(std::move(terms), weight, *fieldnorms, /*slop=*/0,
                                    /*extra_offset=*/1);
  return PhrasePrefixScorer(std::move(phrase), std::move(*expansions), expansion_shift,
                            std::move(weight), std::move(*fieldnorms));
}

SkelvanResult<std::unique_ptr<Scorer>> PhrasePrefixWeight::scorer(const core::SegmentReader& reader,
                                                                  Score boost) const {
  return boxed_or_empty(prefix_scorer(reader, boost));
}

SkelvanResult<Explanation> PhrasePrefixWeight::explain(const core::SegmentReader& reader,
                                                       DocId doc) const {
  return explain_made(prefix_scorer(reader, 1.0f), doc);
}

SkelvanResult<uint32_t> PhrasePrefixWeight::count(const core::SegmentReader& reader) const {
  // The boost has no influence on which documents match, so 1 serves here.
  return count_made(prefix_scorer(reader, 1.0f), reader);
}

SkelvanResult<void> PhrasePrefixWeight::for_each(const core::SegmentReader& reader,
                                                 const DocScoreCallback& callback) const {
  return for_each_made(prefix_scorer(reader, 1.0f), callback);
}

SkelvanResult<void> PhrasePrefixWeight::for_each_no_score(const core::SegmentReader& reader,
                                                          const DocBatchCallback& callback) const {
  return for_each_batch_made(prefix_scorer(reader, 1.0f), callback);
}

SkelvanResult<void> PhrasePrefixWeight::for_each_pruning(Score threshold,
                                                         const core::SegmentReader& reader,
                                                         const PruningCallback& callback) const {
  // The result is unwrapped by hand, since for_each_above() takes the scorer itself. A segment
  // without a scorer succeeds with no callback made.
  auto scorer = prefix_scorer(reader, 1.0f);
  if (!scorer) return std::unexpected(std::move(scorer.error()));
  if (!scorer->has_value()) return {};
  return for_each_above(**scorer, threshold, callback);
}

}  // namespace skelvan::query
