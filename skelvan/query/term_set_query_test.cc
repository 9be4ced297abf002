// The term-set query over written segments: the documents holding any of
// the set's terms, against the model they were written from; its clauses,
// constant scores, counts, explanations and errors.
#include "skelvan/query/term_set_query.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/query/boolean_weight.h"

namespace skelvan::query {
namespace {

using core::testing::kBody;
using core::testing::kSize;
using core::testing::kTag;
using core::testing::ModelDoc;
using core::testing::ModelSegment;
using core::testing::ModelVault;
using core::testing::write_vault;
using directory::testing::TempFolder;
using schema::Term;

// Documents with body words and a tag; the second segment deletes one.
std::vector<ModelSegment> notes() {
  auto doc = [](std::vector<std::string> body, std::string tag) {
    return ModelDoc{{kBody, std::move(body)}, {kTag, {std::move(tag)}}};
  };
  ModelSegment first;
  first.docs = {doc({"apple", "pear"}, "fruit"),  // 0: two of the set's words
                doc({"apples"}, "fruit"),         // 1: extends a set key
                doc({"app"}, "code"),             // 2: a prefix of a set key
                doc({"plum", "tree"}, "tree"),    // 3
                doc({"kiwi"}, "fruit")};          // 4
  ModelSegment second;
  second.docs = {doc({"pear"}, "x"), doc({"pear"}, "fruit"), doc({"stone"}, "y")};
  second.deleted = {1};
  return {first, second};
}

// Every document the weight offers in each segment, deleted ones included,
// with its score under `boost`.
std::vector<std::vector<std::pair<DocId, Score>>> matches(const Weight& weight,
                                                          const core::Searcher& searcher,
                                                          Score boost) {
  std::vector<std::vector<std::pair<DocId, Score>>> out;
  for (const core::SegmentReader& reader : searcher.segment_readers()) {
    auto scorer = weight.scorer(reader, boost);
    EXPECT_TRUE(scorer.has_value()) << scorer.error().to_string();
    auto& segment = out.emplace_back();
    for (DocId doc = (*scorer)->doc(); doc != DOC_SET_END; doc = (*scorer)->advance()) {
      segment.emplace_back(doc, (*scorer)->score());
    }
  }
  return out;
}

using Matches = std::vector<std::vector<std::pair<DocId, Score>>>;

class TermSetQueryTest : public ::testing::Test {
 protected:
  TempFolder folder_;
  index::Index index_ = core::testing::open_index(folder_.path());
  ModelVault vault_ = write_vault(index_, notes());
  const core::Searcher& searcher_ = vault_.searcher;
};

TEST_F(TermSetQueryTest, GroupsTermsByFieldOnceEach) {
  const TermSetQuery query({Term::from_field_text(kBody, "pear"), Term::from_field_text(kTag, "x"),
                            Term::from_field_text(kBody, "apple"),
                            Term::from_field_text(kBody, "pear")});
  ASSERT_EQ(query.terms_map().size(), 2u);
  EXPECT_EQ(query.terms_map().at(kBody),
            (std::vector<Term>{Term::from_field_text(kBody, "apple"),
                               Term::from_field_text(kBody, "pear")}));
  std::vector<std::pair<std::string, bool>> visited;
  query.query_terms([&](const Term& term, bool positions) {
    visited.emplace_back(std::string(*term.as_str()), positions);
  });
  EXPECT_EQ(visited, (std::vector<std::pair<std::string, bool>>{
                         {"apple", false}, {"pear", false}, {"x", false}}));

  auto weight = query.weight(ScoringContext::disabled_from_schema(searcher_.schema()));
  ASSERT_TRUE(weight.has_value()) << weight.error().to_string();
  const auto* boolean = dynamic_cast<const BooleanWeight<DoNothingCombiner>*>(weight->get());
  ASSERT_NE(boolean, nullptr);
  EXPECT_EQ(boolean->clause_weights().size(), 2u);
  for (const auto& [occur, clause] : boolean->clause_weights()) {
    EXPECT_EQ(occur, query_grammar::Occur::kShould);
  }
}

TEST_F(TermSetQueryTest, MatchesExactlyTheSetsKeysWithConstantScores) {
  struct Case {
    const char* name;
    std::vector<Term> terms;
    Matches expected;  // under boost 2.5
  };
  const auto body = [](const char* text) { return Term::from_field_text(kBody, text); };
  const std::vector<Case> cases = {
      // One field: every match scores the boost; "apple" and "pear" in one
      // document give it once; "app" and "apples" are other keys.
      {"one field",
       {body("pear"), body("apple"), body("absent")},
       {{{0, 2.5f}}, {{0, 2.5f}, {1, 2.5f}}}},
      {"prefix and extension", {body("appl"), body("applesauce")}, {{}, {}}},
      {"a key of one segment", {body("kiwi")}, {{{4, 2.5f}}, {}}},
      // Two fields: the union, every match scoring 1.0.
      {"two fields",
       {body("stone"), Term::from_field_text(kTag, "tree"), Term::from_field_text(kTag, "x")},
       {{{3, 1.0f}}, {{0, 1.0f}, {2, 1.0f}}}},
      {"no terms", {}, {{}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TermSetQuery query(c.terms);
    for (const bool scoring : {false, true}) {
      auto weight = query.weight(scoring ? ScoringContext::enabled(searcher_, searcher_)
                                         : ScoringContext::disabled_from_searcher(searcher_));
      ASSERT_TRUE(weight.has_value()) << weight.error().to_string();
      EXPECT_EQ(matches(**weight, searcher_, 2.5f), c.expected);
    }
    // The count leaves the deleted document out.
    uint64_t live = 0;
    for (size_t s = 0; s < c.expected.size(); ++s) {
      for (const auto& [doc, score] : c.expected[s]) live += (s == 1 && doc == 1) ? 0 : 1;
    }
    EXPECT_EQ(query.count(searcher_).value(), live);
  }
}

// The boolean weight without scoring explains, whatever the clauses.
TEST_F(TermSetQueryTest, ExplainsMatchesAndRefusesOthers) {
  const TermSetQuery query({Term::from_field_text(kBody, "plum")});
  auto hit = query.explain(searcher_, DocAddress{0, 3});
  ASSERT_TRUE(hit.has_value()) << hit.error().to_string();
  EXPECT_EQ(hit->value(), 1.0f);
  EXPECT_EQ(hit->description(), "BooleanQuery with no scoring");
  auto miss = query.explain(searcher_, DocAddress{0, 2});
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().kind(), SkelvanError::Kind::kInvalidArgument);
}

TEST_F(TermSetQueryTest, RefusesFieldsWithoutIndexAndClashingTypes) {
  const TermSetQuery stored_only(
      {Term::from_field_text(kBody, "pear"), Term::from_field_u64(kSize, 3)});
  auto weight = stored_only.weight(ScoringContext::disabled_from_searcher(searcher_));
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().kind(), SkelvanError::Kind::kSchemaError);
  EXPECT_EQ(weight.error().text(), "Field \"size\" is not indexed.");

  // A number's value bytes sort before the text's once the terms are
  // ordered by type: the set's transducer refuses them.
  const TermSetQuery mixed({Term::from_field_text(kBody, "a"), Term::from_field_u64(kBody, 1)});
  weight = mixed.weight(ScoringContext::disabled_from_searcher(searcher_));
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().kind(), SkelvanError::Kind::kIoError);
}

}  // namespace
}  // namespace skelvan::query
