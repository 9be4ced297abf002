/*
 * Pins the exact JSON text of a search answer and checks the helpers that fill it: the count sort,
 * the date warning and the parent folder. Answers are compared as dumped strings rather than as
 * parsed values, so key order, nulls for absent values and number formatting all count. The sort
 * is checked against std::ranges::stable_sort on generated rows. The tests share no state and can
 * run in any order.
 */
#include "search/response.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace velmo::search {
namespace {

TEST(SearchResponseTest, EveryHitKeyInOrder) {
  SearchHit bare;
  bare.path = "note.md";
  bare.title = "Untitled";
  bare.score = 1.5f;
  EXPECT_EQ(bare.to_json().dump(),
            R"({"path":"note.md","title":"Untitled","snippet":"","highlights":null,)"
            R"("folder":null,"score":1.5,"modifiedAt":0,"summary":null,"highlight":null,)"
            R"("line":null,"lineText":null,"paragraph":null})");

  SearchHit full;
  full.path = "Projects/Q3/plan.md";
  full.title = "Plan";
  full.snippet = "the budget";
  // [4, 10) is "budget": "the " takes units 0 to 3, and the six letters end before 10.
  full.highlights = std::vector<std::pair<uint64_t, uint64_t>>{{4, 10}};
  full.folder = parent_folder(full.path);
  // 0.1f has no exact binary form, so widening it to a double shows the float's own error:
  // 0.10000000149011612, not 0.1.
  full.score = 0.1f;
  full.modified_at = 1771421400;
  full.summary = " Short ";
  full.highlight = "Budget first";
  full.line = 3;
  full.line_text = "the budget";
  full.paragraph = "intro\nthe budget";
  EXPECT_EQ(full.to_json().dump(),
            R"({"path":"Projects/Q3/plan.md","title":"Plan","snippet":"the budget",)"
            R"("highlights":[[4,10]],"folder":"Projects/Q3","score":0.10000000149011612,)"
            R"("modifiedAt":1771421400,"summary":" Short ","highlight":"Budget first",)"
            R"("line":3,"lineText":"the budget","paragraph":"intro\nthe budget"})");
}

TEST(SearchResponseTest, TheEmptyResponseAndFacets) {
  EXPECT_EQ(SearchResponse{}.to_json().dump(),
            R"({"hits":[],"total":0,"facets":{"folders":[],"tags":[]},"warning":null})");
  SearchResponse response;
  // The total is written as given, not taken from the hits: 7 beside an empty list is a valid
  // answer.
  response.total = 7;
  response.folders = {{"/Projects", 5}};
  response.tags = {{"work", 2}};
  response.warning = date_warning("soon");
  EXPECT_EQ(
      response.to_json().dump(),
      "{\"hits\":[],\"total\":7,\"facets\":{\"folders\":[{\"label\":\"/Projects\",\"count\":5}],"
      "\"tags\":[{\"label\":\"work\",\"count\":2}]},\"warning\":\"Couldn\u2019t read the date "
      "\u201csoon\u201d. Try today, 7d or 2026-04-01.\"}");
}

TEST(SearchResponseTest, WarningTextByteForByte) {
  // U+2019 and the quotes U+201C, U+201D, in UTF-8.
  EXPECT_EQ(date_warning("soon"),
            "Couldn\xE2\x80\x99t read the date \xE2\x80\x9Csoon\xE2\x80\x9D. Try today, 7d or "
            "2026-04-01.");
}

TEST(SearchResponseTest, ParentFolders) {
  EXPECT_EQ(parent_folder("a/b/c.md"), "a/b");
  EXPECT_EQ(parent_folder("c.md"), std::nullopt);
  // A slash at index 0 leaves nothing before it, which counts as the root: nullopt, not an empty
  // string.
  EXPECT_EQ(parent_folder("/c.md"), std::nullopt);
}

// The order of a stable sort by count, highest first: checked against it
// on rows with many equal counts (the permutation's cycles of every
// length), with counts of one, two and three radix digits, and with a
// count beyond 32 bits.
TEST(SearchResponseTest, SortByCountIsAStableSortByCount) {
  // The fixed seed gives the same rows on every run, so a failure can be repeated.
  std::mt19937_64 random(7);
  // With 11 bits a pass, counts below 40 need one pass, counts up to 999,999 need two, and 2^40
  // (41 bits) needs four. Rows whose counts are all 0 need none.
  for (const auto& [rows, distinct, huge] :
       std::vector<std::tuple<size_t, uint64_t, bool>>{{0, 1, false},
                                                       {1, 1, false},
                                                       {2, 2, false},
                                                       {50, 3, false},
                                                       {3000, 40, false},
                                                       {3000, 3000, false},
                                                       {50, 1'000'000, false},
                                                       {500, 10'000'000'000, false},
                                                       {200, 5, true}}) {
    SCOPED_TRACE(testing::Message() << rows << " rows, " << distinct << " counts, huge " << huge);
    std::vector<FacetCount> list;
    for (size_t i = 0; i < rows; ++i) {
      // The labels are unique and part of FacetCount's equality, so swapping two rows of equal
      // count fails the comparison.
      list.push_back({"tag-" + std::to_string(i), random() % distinct});
    }
    // Set before `expected` is copied, so both sorts see it. The index needs at least one row, so
    // `huge` must stay false for the empty case.
    if (huge) list[rows / 2].count = uint64_t{1} << 40;
    std::vector<FacetCount> expected = list;
    std::ranges::stable_sort(
        expected, [](const FacetCount& a, const FacetCount& b) { return a.count > b.count; });
    sort_by_count(list);
    EXPECT_EQ(list, expected);
  }
}

}  // namespace
}  // namespace velmo::search
