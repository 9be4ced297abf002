// Running a search: the default walk of a segment (deleted documents never
// collected, scores or 0.0, one by one or in blocks), the first error
// ending the search, and a searcher without segments.
#include "skelvan/collector/collector.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/collector/count.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/test_queries.h"
#include "skelvan/collector/top_docs.h"
#include "skelvan/collector/tuple_collector.h"
#include "skelvan/common/bit_set.h"
#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/query/term_query.h"

namespace skelvan::collector {
namespace {

using core::testing::kBody;
using core::testing::ModelSegment;
using core::testing::ModelVault;
using core::testing::write_vault;
using directory::testing::TempFolder;

// One document as a child saw it. Document ids start at 0 in each segment, so the ordinal is what
// tells doc 2 of one segment from doc 2 of the next. The defaulted comparison is exact on scores,
// which works because doc + 0.5 has an exact float value for ids this small.
struct Collected {
  uint32_t segment;
  DocId doc;
  Score score;
  friend bool operator==(const Collected&, const Collected&) = default;
};

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// Collected. Without it a failed comparison would print the raw bytes of the elements.
void PrintTo(const Collected& c, std::ostream* os) {
  *os << "(" << c.segment << ", " << c.doc << ", " << c.score << ")";
}

// Records every document it is given, scoring or not as asked.
class Recorder {
 public:
  // Has no collect_block, so the free collect_block falls back to its loop and calls collect once
  // per document.
  class Child {
   public:
    using Fruit = std::vector<Collected>;
    explicit Child(uint32_t segment) : segment_(segment) {}
    void collect(DocId doc, Score score) { collected_.push_back({segment_, doc, score}); }
    // Moves the list out, so a child can be harvested once; the && qualifier makes callers write
    // std::move(child).harvest().
    Fruit harvest() && { return std::move(collected_); }

   private:
    uint32_t segment_;
    std::vector<Collected> collected_;
  };
  using Fruit = std::vector<Collected>;

  explicit Recorder(bool scoring) : scoring_(scoring) {}

  SkelvanResult<Child> for_segment(uint32_t ordinal, const core::SegmentReader&) const {
    return Child(ordinal);
  }
  // Picks the branch of the default walk: true goes through for_each_block with real scores, false
  // through for_each_no_score with scores of 0.0.
  bool needs_scoring() const { return scoring_; }
  // Joins the lists in the order given, without sorting. A result in segment order therefore
  // depends on the search passing the fruits in that order. Child::Fruit and Fruit are the same
  // type here, so this parameter also meets the Collector concept.
  SkelvanResult<Fruit> merge_fruits(std::vector<Fruit> fruits) const {
    Fruit all;
    for (Fruit& fruit : fruits) all.insert(all.end(), fruit.begin(), fruit.end());
    return all;
  }

 private:
  bool scoring_;
};
// Records every block it is given, and its documents as Recorder does.
class BlockRecorder {
 public:
  class Child {
   public:
    using Fruit = std::vector<Collected>;
    explicit Child(uint32_t segment) : segment_(segment) {}
    // The SegmentCollector concept demands collect, so it must exist even though a call to it
    // fails the test: a caller that holds a block has to hand it over whole.
    void collect(DocId, Score) { ADD_FAILURE() << "collect instead of collect_block"; }
    void collect_block(std::span<const DocId> docs, std::span<const Score> scores) {
      // A block whose documents are all deleted must cause no call at all, rather than a call with
      // empty spans.
      EXPECT_FALSE(docs.empty());
      EXPECT_EQ(docs.size(), scores.size());
      for (size_t i = 0; i < docs.size(); ++i) {
        collected_.push_back({segment_, docs[i], scores[i]});
      }
    }
    Fruit harvest() && { return std::move(collected_); }

   private:
    uint32_t segment_;
    std::vector<Collected> collected_;
  };
  using Fruit = std::vector<Collected>;

  explicit BlockRecorder(bool scoring) : scoring_(scoring) {}

  SkelvanResult<Child> for_segment(uint32_t ordinal, const core::SegmentReader&) const {
    return Child(ordinal);
  }
  bool needs_scoring() const { return scoring_; }
  SkelvanResult<Fruit> merge_fruits(std::vector<Fruit> fruits) const {
    // Both recorders have the same fruit type, so the joining rule is kept in one place; the flag
    // passed here has no effect on the merge.
    return Recorder(scoring_).merge_fruits(std::move(fruits));
  }

 private:
  bool scoring_;
};

// Checks the concept at compile time, so a collector that drifts from the interface is reported
// here instead of deep inside a search template.
static_assert(Collector<Recorder>);
static_assert(Collector<BlockRecorder>);
static_assert(Collector<TopDocs>);
static_assert(Collector<Count>);
static_assert(Collector<TupleCollector<TopDocs, Count, Recorder>>);

// Three segments of 150, 200 and 250 notes; the second and third with
// deletes.
ModelVault three_segments(const index::Index& index) {
  std::vector<ModelSegment> models(3);
  for (size_t s = 0; s < 3; ++s) {
    // The sizes differ on purpose of use: max_doc alone identifies a segment, which the error test
    // relies on when it looks for 200.
    models[s].docs.assign(150 + 50 * s, {{kBody, {"w"}}});
  }
  models[1].deleted = {0, 1, 63, 64, 65, 127, 199};
  // Deletes 0, 3, ..., 249, which is 84 documents; with the 7 of the second segment, 509 of the
  // 600 stay live.
  for (DocId doc = 0; doc < 250; doc += 3) models[2].deleted.push_back(doc);
  return write_vault(index, std::move(models));
}

// The documents of each segment with a score of doc + 0.5, every other one.
const testing::Script kEveryOtherDocument = [](const core::SegmentReader& reader) {
  testing::ScriptedSegment segment;
  for (DocId doc = 0; doc < reader.max_doc(); doc += 2) {
    segment.docs.push_back(doc);
    // The added half keeps doc 0 from scoring 0.0, so a scored run cannot be mistaken for an
    // unscored one.
    segment.scores.push_back(static_cast<Score>(doc) + 0.5f);
  }
  return segment;
};

// The query matches even ids, so it meets deleted documents 0 and 64 in the second segment and the
// 42 multiples of 6 in the third. That leaves 75 + 98 + 83 = 256 expected entries.
TEST(SearchTest, DeletedDocumentsNeverReachCollectWithOrWithoutScores) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = three_segments(index);
  const testing::ScriptedQuery query(kEveryOtherDocument);
  for (bool scoring : {true, false}) {
    SCOPED_TRACE(scoring);
    std::vector<Collected> expected;
    for (uint32_t s = 0; s < 3; ++s) {
      const core::SegmentReader& reader = vault.searcher.segment_reader(s);
      for (DocId doc = 0; doc < reader.max_doc(); doc += 2) {
        // The alive set is a pointer that may be null, which means that the whole segment is live.
        if (reader.alive_bitset() && !reader.alive_bitset()->is_alive(doc)) continue;
        expected.push_back({s, doc, scoring ? static_cast<Score>(doc) + 0.5f : 0.0f});
      }
    }
    auto collected = search(vault.searcher, query, Recorder(scoring));
    ASSERT_TRUE(collected.has_value()) << collected.error().to_string();
    EXPECT_EQ(*collected, expected);
    // A tuple's members each see the same documents, one by one or in
    // blocks.
    auto members = search(vault.searcher, query,
                          TupleCollector(Recorder(scoring), Count(), BlockRecorder(scoring)));
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(std::get<0>(*members), expected);
    EXPECT_EQ(std::get<1>(*members), expected.size());
    EXPECT_EQ(std::get<2>(*members), expected);
    auto blocks = search(vault.searcher, query, BlockRecorder(scoring));
    ASSERT_TRUE(blocks.has_value());
    EXPECT_EQ(*blocks, expected);
  }
}

// The live documents a block keeps: the block itself when all are live,
// else a copy of the live ones with their scores, and no call when none is.
TEST(SearchTest, LiveBlockFilterKeepsTheLiveDocumentsOfABlock) {
  common::BitSet bits = common::BitSet::with_max_value_and_full(300);
  // Covers both ends of the range, two neighbours and a lone document in the middle.
  for (DocId deleted : {0u, 5u, 6u, 64u, 299u}) bits.remove(deleted);
  const fastfield::AliveBitSet alive = fastfield::AliveBitSet::from_bit_set(bits);
  const std::vector<std::vector<DocId>> blocks = {
      {1, 2, 3},               // all live
      {0, 1, 2},               // the first deleted
      {1, 2, 5},               // the last deleted
      {5, 6},                  // none live
      {4, 5, 6, 7, 63, 64, 65, 298, 299},
      {},
  };
  // One filter serves all the blocks, so its buffers still hold documents of earlier blocks and
  // may be longer than the block at hand; the count of live ones must bound what is passed on. It
  // keeps a reference to the alive set, which has to outlive it.
  LiveBlockFilter filter(alive);
  // In the nine-document block, 4 is copied first, then 6 lands in slot 1 without being counted
  // and 7 overwrites it. The call receives 4, 7, 63, 65 and 298.
  for (const std::vector<DocId>& block : blocks) {
    SCOPED_TRACE(::testing::PrintToString(block));
    std::vector<Score> scores;
    for (DocId doc : block) scores.push_back(static_cast<Score>(doc) + 0.25f);
    std::vector<std::pair<DocId, Score>> expected;
    for (size_t i = 0; i < block.size(); ++i) {
      if (alive.is_alive(block[i])) expected.emplace_back(block[i], scores[i]);
    }
    std::vector<std::pair<DocId, Score>> got;
    size_t calls = 0;
    filter.filter(block, scores, [&](std::span<const DocId> docs, std::span<const Score> kept) {
      ++calls;
      ASSERT_EQ(docs.size(), kept.size());
      // Nothing deleted: the block is passed on as it is.
      if (expected.size() == block.size()) {
        // Comparing addresses proves that no copy was made, which equal contents could not show.
        EXPECT_EQ(docs.data(), block.data());
      }
      // The spans may point into the filter's own buffers, which a later block overwrites, so the
      // pairs are copied out during the call.
      for (size_t i = 0; i < docs.size(); ++i) got.emplace_back(docs[i], kept[i]);
    });
    EXPECT_EQ(calls, expected.empty() ? 0u : 1u);
    EXPECT_EQ(got, expected);
  }
}

// The default block walk gathers the weight's for_each: every document in
// order, in blocks, and damage reported after the documents before it.
TEST(SearchTest, TheDefaultBlockWalkGathersEachDocument) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = three_segments(index);
  const core::SegmentReader& reader = vault.searcher.segment_reader(0);
  // The script ignores the reader, so its ids may run past the segment's 150 documents. Damage at
  // 700 is reached by the length 1000 alone; the shorter lists must succeed with it set.
  for (size_t length : {0u, 1u, 255u, 256u, 257u, 1000u}) {
    for (std::optional<size_t> damaged_at : {std::optional<size_t>(), std::optional<size_t>(700)}) {
      SCOPED_TRACE(::testing::Message() << length << " " << damaged_at.has_value());
      const testing::ScriptedWeight weight([&](const core::SegmentReader&) {
        testing::ScriptedSegment segment;
        for (DocId doc = 0; doc < length; ++doc) {
          segment.docs.push_back(3 * doc);
          segment.scores.push_back(static_cast<Score>(doc) * 0.5f);
        }
        segment.damaged_at = damaged_at;
        return segment;
      });
      std::vector<std::pair<DocId, Score>> expected;
      // The one-by-one walk serves as the reference for both the documents and the outcome.
      const auto one_by_one = weight.for_each(
          reader, [&](DocId doc, Score score) { expected.emplace_back(doc, score); });
      std::vector<std::pair<DocId, Score>> got;
      const auto blocks = weight.for_each_block(
          reader, [&](std::span<const DocId> docs, std::span<const Score> scores) {
            ASSERT_FALSE(docs.empty());
            ASSERT_LE(docs.size(), query::kScoreBlockLen);
            for (size_t i = 0; i < docs.size(); ++i) got.emplace_back(docs[i], scores[i]);
          });
      // Holds for the damaged run too: documents gathered in a block that is not yet full must be
      // handed over before the error is returned.
      EXPECT_EQ(got, expected);
      EXPECT_EQ(blocks.has_value(), one_by_one.has_value());
      // Agreement between the two walks would also hold if both missed the damage, so the outcome
      // is checked against the script as well.
      EXPECT_EQ(blocks.has_value(), !(damaged_at && length >= *damaged_at));
    }
  }
}

TEST(SearchTest, AnErrorInTheSecondSegmentEndsTheSearchBeforeTheThird) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = three_segments(index);
  // Filled by the script without a lock and compared in order, so the test expects segments to be
  // walked one after another.
  std::vector<DocId> visited;  // each visited segment's max_doc
  const testing::ScriptedQuery query([&](const core::SegmentReader& reader) {
    visited.push_back(reader.max_doc());
    testing::ScriptedSegment segment = kEveryOtherDocument(reader);
    // Position 10 lies well within the 100 documents scripted for this segment, so the walk
    // reaches the damage.
    if (reader.max_doc() == 200) segment.damaged_at = 10;
    return segment;
  });
  const auto expect_damage = [&](const auto& result) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), SkelvanError::Kind::kDataCorruption);
    EXPECT_EQ(visited, (std::vector<DocId>{150, 200}));
    // The searches share this list, so it is emptied for the next one.
    visited.clear();
  };
  expect_damage(search(vault.searcher, query, TopDocs::with_limit(10)));
  expect_damage(search(vault.searcher, query, Count()));
  expect_damage(search(vault.searcher, query, TupleCollector(TopDocs::with_limit(10), Count())));
}

TEST(SearchTest, ASearcherWithoutSegmentsGivesNoHitsAndZero) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // With no segments there are no fruits to merge, and the merge itself must yield the empty
  // result.
  const ModelVault vault = write_vault(index, {});
  const testing::ScriptedQuery query(kEveryOtherDocument);
  EXPECT_TRUE(search(vault.searcher, query, TopDocs::with_limit(10)).value().empty());
  EXPECT_EQ(search(vault.searcher, query, Count()).value(), 0u);
  const auto both = search(vault.searcher, query, TupleCollector(TopDocs::with_limit(3), Count()));
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE(std::get<0>(*both).empty());
  EXPECT_EQ(std::get<1>(*both), 0u);
  EXPECT_EQ(vault.searcher.total_num_docs().value(), 0u);
}

TEST(SearchTest, TotalNumDocsCountsDeletedDocuments) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = three_segments(index);
  EXPECT_EQ(vault.searcher.total_num_docs().value(), 600u);
  // Subtracts the 7 and 84 deleted documents, giving 509.
  EXPECT_EQ(vault.searcher.num_docs(), 600u - 7 - 84);
}

TEST(SearchTest, AWeightErrorIsTheSearchsError) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = three_segments(index);
  // A term of a field that is not indexed is refused when the weight is
  // built, before any segment is visited.
  const query::TermQuery query(schema::Term::from_field_u64(core::testing::kSize, 1),
                               schema::IndexRecordOption::kBasic);
  const auto result = search(vault.searcher, query, TopDocs::with_limit(1));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), SkelvanError::Kind::kSchemaError);
}

}  // namespace
}  // namespace skelvan::collector
