#include "skelvan/writer/term_delete_target.h"

#include <utility>

#include "skelvan/core/segment_reader.h"
#include "skelvan/query/scoring_context.h"
#include "skelvan/query/term_query.h"
#include "skelvan/query/weight.h"

namespace skelvan::writer {

namespace {

// Reads the term's document ids as a term query's weight does without
// scoring, from the term alone: the delete queue keeps a target per delete
// until every segment has seen it (a whole scan's worth of them before its
// commit), and a weight would add its scoring table, some 1,100 bytes, to
// each.
class TermDocsDeleteTarget final : public indexer::DeleteTarget {
 public:
  explicit TermDocsDeleteTarget(schema::Term term) : term_(std::move(term)) {}

  SkelvanResult<void> for_each_no_score(
      const core::SegmentReader& reader,
      const indexer::DeleteBatchCallback& callback) const override {
    auto inverted_index = reader.inverted_index(term_.field());
    if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
    auto postings = (*inverted_index)->read_postings(term_, schema::IndexRecordOption::kBasic);
    if (!postings) return std::unexpected(std::move(postings.error()));
    if (!postings->has_value()) return {};
    return query::for_each_batch(**postings, callback);
  }

 private:
  schema::Term term_;  // field, type and value
};

}  // namespace

SkelvanResult<std::unique_ptr<const indexer::DeleteTarget>> term_delete_target(
    const schema::Schema& schema, const schema::Term& term) {
  // The weight only checks that the field is indexed, with the query's own
  // error; the target keeps the term.
  const query::TermQuery term_query(term, schema::IndexRecordOption::kBasic);
  auto weight = term_query.specialized_weight(query::ScoringContext::disabled_from_schema(schema));
  if (!weight) return std::unexpected(std::move(weight.error()));
  return std::make_unique<const TermDocsDeleteTarget>(term);
}

}  // namespace skelvan::writer
