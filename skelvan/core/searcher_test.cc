/*
 * Exercises a searcher over small segments written to a temporary folder: with no segments, with
 * two segments of which one has deletes, and with a generation that does not match its readers.
 * The first two cases go through searcher_over, which derives a matching generation; the death
 * test builds a mismatched one by hand and calls create directly.
 */
#include "skelvan/core/searcher.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::core {
namespace {

using directory::testing::TempFolder;
using namespace testing;  // NOLINT: the fixtures' helpers

Searcher searcher_over(const index::Index& index, std::vector<SegmentReader> readers) {
  // The generation has to be taken from the readers before the next statement moves them away.
  auto generation = std::make_shared<const SearcherGeneration>(
      SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = Searcher::create(index, std::move(readers), generation, 10);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a searcher that opened.
  EXPECT_TRUE(searcher.has_value()) << searcher.error().to_string();
  return std::move(*searcher);
}

TEST(SearcherTest, OverNoSegments) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  // Two empty segment maps compare equal, so create accepts this, and the sums below succeed with
  // 0.
  const Searcher searcher = searcher_over(index, {});
  EXPECT_EQ(searcher.num_docs(), 0u);
  EXPECT_EQ(searcher.total_num_docs().value(), 0u);
  EXPECT_EQ(searcher.doc_freq(schema::Term::from_field_text(kBody, "a")).value(), 0u);
  EXPECT_EQ(searcher.total_num_tokens(kBody).value(), 0u);
  EXPECT_TRUE(searcher.segment_readers().empty());
}

TEST(SearcherTest, StatisticsCountDeletedDocumentsAndLiveCountsDoNot) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  ModelSegment first;
  for (int i = 0; i < 10; ++i) first.docs.push_back({{kBody, {"every", "one"}}});
  // Three of the ten documents are deleted: 7 + 1 = 8 are live, while the statistics still see 10
  // + 1 = 11.
  first.deleted = {0, 5, 6};
  ModelSegment second;
  second.docs = {{{kBody, {"every"}}, {kTitle, {"hello"}}}};
  const Searcher searcher = searcher_over(
      index, {open_reader(write_segment(index, first)), open_reader(write_segment(index, second))});

  EXPECT_EQ(searcher.num_docs(), 8u);
  EXPECT_EQ(searcher.total_num_docs().value(), 11u);
  EXPECT_EQ(searcher.doc_freq(schema::Term::from_field_text(kBody, "every")).value(), 11u);
  EXPECT_EQ(searcher.doc_freq(schema::Term::from_field_text(kBody, "one")).value(), 10u);
  EXPECT_EQ(searcher.doc_freq(schema::Term::from_field_text(kBody, "absent")).value(), 0u);
  // No document here fills kSize, and the lookup gives 0, not an error.
  EXPECT_EQ(searcher.doc_freq(schema::Term::from_field_u64(kSize, 3)).value(), 0u);
  // Ten documents of two tokens and one document of a single token: 10 * 2 + 1 = 21.
  EXPECT_EQ(searcher.total_num_tokens(kBody).value(), 21u);
  EXPECT_EQ(searcher.total_num_tokens(kTitle).value(), 1u);
  ASSERT_EQ(searcher.store_readers().size(), 2u);
  EXPECT_TRUE(searcher.store_readers()[1].get(0).has_value());
  EXPECT_EQ(searcher.generation().segments.size(), 2u);
  // The second segment holds one document, so a max_doc of 1 shows that ordinals follow the order
  // in which the readers were passed.
  EXPECT_EQ(searcher.segment_reader(1).max_doc(), 1u);
}

TEST(SearcherDeathTest, ReadersOfAnotherGenerationAreRefused) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  ModelSegment model;
  model.docs = {{{kBody, {"x"}}}};
  std::vector<SegmentReader> readers = {open_reader(write_segment(index, model))};
  // Writing the same model again gives a segment with its own id, so equal contents do not make
  // the generations match. The temporary vector lives until the end of this statement, long enough
  // for its ids and stamps to be copied.
  auto other = std::make_shared<const SearcherGeneration>(SearcherGeneration::from_segment_readers(
      std::vector<SegmentReader>{open_reader(write_segment(index, model))}, 1));
  EXPECT_DEATH((void)Searcher::create(index, readers, other, 10),
               "Set of segments referenced by this Searcher and its SearcherGeneration must match");
}

}  // namespace
}  // namespace skelvan::core
