// A query for the collector tests whose matches are scripted per segment:
// the documents, their scores (not-a-number ones included) and whether the
// segment's postings end on damage; the script sees each segment reader the
// search visits, so a test can record the visits.
#ifndef SKELVAN_COLLECTOR_TEST_QUERIES_H_
#define SKELVAN_COLLECTOR_TEST_QUERIES_H_

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/core/segment_reader.h"
#include "skelvan/query/query.h"
#include "skelvan/query/test_scorers.h"
#include "skelvan/query/weight.h"

namespace skelvan::collector::testing {

// The matches of one segment: ascending documents with their scores (1.0
// each when empty), cut short by damage before the document of index
// `damaged_at` when set.
struct ScriptedSegment {
  std::vector<DocId> docs;
  std::vector<query::Score> scores;
  std::optional<size_t> damaged_at;
};

using Script = std::function<ScriptedSegment(const core::SegmentReader&)>;

class ScriptedWeight final : public query::Weight {
 public:
  explicit ScriptedWeight(Script script) : script_(std::move(script)) {}

  SkelvanResult<std::unique_ptr<query::Scorer>> scorer(const core::SegmentReader& reader,
                                                       query::Score /*boost*/) const override {
    ScriptedSegment segment = script_(reader);
    return std::make_unique<query::testing::VecScorer>(
        std::move(segment.docs), std::move(segment.scores), segment.damaged_at);
  }
  SkelvanResult<query::Explanation> explain(const core::SegmentReader& /*reader*/,
                                            DocId doc) const override {
    return std::unexpected(query::does_not_match(doc));
  }

 private:
  Script script_;
};

class ScriptedQuery final : public query::Query {
 public:
  explicit ScriptedQuery(Script script) : script_(std::move(script)) {}

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<ScriptedQuery>(script_);
  }
  std::string debug_string() const override { return "ScriptedQuery"; }
  SkelvanResult<std::unique_ptr<query::Weight>> weight(
      const query::ScoringContext& /*context*/) const override {
    return std::make_unique<ScriptedWeight>(script_);
  }

 private:
  Script script_;
};

}  // namespace skelvan::collector::testing

#endif  // SKELVAN_COLLECTOR_TEST_QUERIES_H_
