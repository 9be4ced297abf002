#include "skelvan/writer/term_delete_target.h"

#include <utility>

#include "skelvan/query/scoring_context.h"
#include "skelvan/query/term_query.h"
#include "skelvan/query/weight.h"

namespace skelvan::writer {

namespace {

class WeightDeleteTarget final : public indexer::DeleteTarget {
 public:
  explicit WeightDeleteTarget(std::unique_ptr<query::Weight> weight) : weight_(std::move(weight)) {}

  SkelvanResult<void> for_each_no_score(
      const core::SegmentReader& reader,
      const indexer::DeleteBatchCallback& callback) const override {
    return weight_->for_each_no_score(reader, callback);
  }

 private:
  std::unique_ptr<query::Weight> weight_;  // built without scoring, used read-only
};

}  // namespace

SkelvanResult<std::unique_ptr<const indexer::DeleteTarget>> term_delete_target(
    const schema::Schema& schema, const schema::Term& term) {
  const query::TermQuery term_query(term, schema::IndexRecordOption::kBasic);
  auto weight = term_query.weight(query::ScoringContext::disabled_from_schema(schema));
  if (!weight) return std::unexpected(std::move(weight.error()));
  return std::make_unique<const WeightDeleteTarget>(std::move(*weight));
}

}  // namespace skelvan::writer
