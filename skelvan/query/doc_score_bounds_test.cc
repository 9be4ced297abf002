// DocScoreBounds against a document-by-document model: the best sum over
// the documents that hold a part of every required group.
#include "skelvan/query/doc_score_bounds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "skelvan/query/weight.h"

namespace skelvan::query {
namespace {

constexpr Score kInfinity = std::numeric_limits<Score>::infinity();

struct Part {
  std::vector<DocId> docs;  // empty: every document, with scores[0]
  std::vector<Score> scores;
};

void add(DocScoreBounds& bounds, const Part& part, DocBoundRole role) {
  if (part.docs.empty()) {
    bounds.add_everywhere(part.scores[0], role);
  } else {
    bounds.add_docs(part.docs, part.scores, role);
  }
}

TEST(DocScoreBoundsTest, SumsEachDocumentsPartsOverTheDocumentsOfEveryRequiredGroup) {
  struct Case {
    const char* name;
    std::vector<Part> required;      // each its own group
    std::vector<Part> alternatives;  // one group, when any
    std::vector<Part> score_only;
    Score expected;  // kNoMatchBound, or the sum before any widening
    bool widened;    // three parts or more: above `expected`, by little
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"one listed part is its best score",
       {{{3, 7}, {2.0f, 5.0f}}}, {}, {}, 5.0f, false},
      {"one everywhere part is its bound", {{{}, {1.0f}}}, {}, {}, 1.0f, false},
      {"two parts add in float, as the scores do",
       {{{}, {1.0f}}, {{}, {0.3f}}}, {}, {}, 1.0f + 0.3f, false},
      {"two required parts meet only where both hold a document",
       {{{1, 2}, {4.0f, 1.0f}}, {{2, 3}, {1.0f, 9.0f}}}, {}, {}, 2.0f, false},
      {"required parts that share no document match nothing",
       {{{1}, {4.0f}}, {{2}, {1.0f}}}, {}, {}, kNoMatchBound, false},
      {"a group matches where any of its alternatives does",
       {}, {{{1}, {4.0f}}, {{2}, {6.0f}}}, {}, 6.0f, false},
      {"three parts are widened past a float sum's rounding",
       {{{1}, {1.0f}}, {{1}, {2.0f}}, {{1, 2}, {3.0f, 9.0f}}}, {}, {}, 6.0f, true},
      {"an everywhere alternative rules no document out, and adds to all",
       {{{5}, {1.0f}}}, {{{1}, {4.0f}}, {{}, {0.5f}}}, {}, 1.5f, true},
      {"score-only parts add only where a required part holds",
       {{{1, 2}, {1.0f, 2.0f}}}, {}, {{{1, 9}, {3.0f, 50.0f}}, {{}, {0.5f}}}, 4.5f, true},
      {"a required part holding nothing matches nothing",
       {{{}, {kNoMatchBound}}, {{1}, {4.0f}}}, {}, {}, kNoMatchBound, false},
      {"a document past the segment leaves it unknown",
       {{{1, 99}, {1.0f, 1.0f}}}, {}, {}, kInfinity, false},
      {"a part listing only documents past the segment leaves it unknown, not empty",
       {{{99}, {1.0f}}}, {}, {}, kInfinity, false},
      {"an unbounded part leaves it unknown",
       {{{}, {kInfinity}}, {{1}, {1.0f}}}, {}, {}, kInfinity, false},
  };
  // clang-format on
  DocScoreBounds bounds;  // one scratch for every case, as a search reuses it
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bounds.start(10);
    for (const Part& part : c.required) add(bounds, part, DocBoundRole::kRequired);
    if (!c.alternatives.empty()) {
      bounds.open_group();
      for (const Part& part : c.alternatives) add(bounds, part, DocBoundRole::kAlternative);
      bounds.close_group();
    }
    for (const Part& part : c.score_only) add(bounds, part, DocBoundRole::kScoreOnly);
    const Score got = bounds.finish();
    if (c.widened) {
      EXPECT_GT(got, c.expected);
      EXPECT_LT(got, c.expected * 1.001f);
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(DocScoreBoundsTest, ASegmentStartsWithNothingOfTheOneBefore) {
  DocScoreBounds bounds;
  bounds.start(100);
  const std::vector<DocId> docs = {50, 60};
  const std::vector<Score> scores = {7.0f, 8.0f};
  bounds.add_docs(docs, scores, DocBoundRole::kRequired);
  bounds.add_docs(docs, scores, DocBoundRole::kRequired);
  EXPECT_EQ(bounds.finish(), 16.0f);
  // A smaller segment after a larger one: no slot of the first is left set.
  bounds.start(3);
  const std::vector<DocId> one = {2};
  const std::vector<Score> two = {2.0f};
  bounds.add_docs(one, two, DocBoundRole::kRequired);
  EXPECT_EQ(bounds.finish(), 2.0f);
  bounds.start(100);
  bounds.add_everywhere(1.0f, DocBoundRole::kRequired);
  EXPECT_EQ(bounds.finish(), 1.0f);
}

// Parts listing thousands of documents of a large segment, far more than
// the slots' table first holds, against the documents summed one by one;
// the same scratch then bounds a small segment.
TEST(DocScoreBoundsTest, ManyDocumentsOfALargeSegmentMatchAModel) {
  std::mt19937 rng(77);
  constexpr DocId kMaxDoc = 1'000'000;
  DocScoreBounds bounds;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // Two required parts over a few thousand documents each, the second
    // drawn partly from the first so that they meet.
    std::vector<DocId> first_docs;
    std::vector<Score> first_scores;
    std::map<DocId, double> first;
    while (first.size() < 3000) {
      const DocId doc = rng() % kMaxDoc;
      if (first.contains(doc)) continue;
      const Score score = static_cast<Score>(rng() % 1000) / 64.0f;
      first[doc] = score;
      first_docs.push_back(doc);
      first_scores.push_back(score);
    }
    std::vector<DocId> second_docs;
    std::vector<Score> second_scores;
    std::map<DocId, double> second;
    for (size_t i = 0; i < first_docs.size(); i += 1 + rng() % 4) {
      const DocId doc = rng() % 2 == 0 ? first_docs[i] : rng() % kMaxDoc;
      if (second.contains(doc)) continue;
      const Score score = static_cast<Score>(rng() % 1000) / 64.0f;
      second[doc] = score;
      second_docs.push_back(doc);
      second_scores.push_back(score);
    }
    double expected = 0.0;
    for (const auto& [doc, score] : first) {
      if (const auto it = second.find(doc); it != second.end()) {
        expected = std::max(expected, score + it->second);
      }
    }
    ASSERT_GT(expected, 0.0);
    bounds.start(kMaxDoc);
    bounds.add_docs(first_docs, first_scores, DocBoundRole::kRequired);
    bounds.add_docs(second_docs, second_scores, DocBoundRole::kRequired);
    EXPECT_EQ(bounds.finish(), static_cast<Score>(expected));
    bounds.start(4);
    const std::vector<DocId> doc = {3};
    const std::vector<Score> score = {1.5f};
    bounds.add_docs(doc, score, DocBoundRole::kRequired);
    EXPECT_EQ(bounds.finish(), 1.5f);
  }
}

// The bound is at or above a float sum of the parts in any order.
TEST(DocScoreBoundsTest, TheWideningCoversFloatSumsOfManyParts) {
  DocScoreBounds bounds;
  bounds.start(1);
  float forward = 0.0f;
  std::vector<Score> parts;
  for (int i = 0; i < 64; ++i) parts.push_back(0.1f + 0.37f * static_cast<float>(i % 7));
  for (Score part : parts) {
    const std::vector<DocId> doc = {0};
    bounds.add_docs(doc, std::vector<Score>{part}, DocBoundRole::kScoreOnly);
    forward += part;
  }
  bounds.add_everywhere(0.3f, DocBoundRole::kRequired);
  float backward = 0.3f;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) backward += *it;
  const Score got = bounds.finish();
  EXPECT_GE(got, forward + 0.3f);
  EXPECT_GE(got, backward);
}

}  // namespace
}  // namespace skelvan::query
