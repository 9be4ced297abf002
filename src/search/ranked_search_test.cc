#include "search/ranked_search.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "search/indexed_vault_testing.h"
#include "testing/scoped_time_zone.h"

namespace velmo::search {
namespace {

using nlohmann::ordered_json;
using ::testing::ElementsAre;

// Wednesday 18 February 2026, 14:30 in Berlin.
constexpr int64_t kNow = 1771421400;
constexpr int64_t kDay = 86400;

// A small hand-made vault: notes in folders and subfolders, tags, a
// summary and highlights, the Archive, a sibling folder whose name begins
// like another, a note at the root.
class RankedSearchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zone_ = new velmo::testing::ScopedTimeZone("Europe/Berlin");
    vault_ = new testing::IndexedVault();
    vault_->write(
        "Projects/plan.md",
        "---\ntags: [work, ideas]\n---\n# Quarterly plan\n\n"
        "> [!summary] Budget first\n\n"
        "Intro line.\nThe budget review is ==plan due Friday==.\nWe agreed on numbers.\n\n"
        "Other paragraph.\n",
        kNow - 1 * kDay);
    vault_->write("Projects/Q3/budget.md",
                  "---\ntags: [work]\n---\n# Budget\n\nAll \U0001F600 budget figures.\n",
                  kNow - 40 * kDay);
    vault_->write("Projects-2/other.md", "# Other\n\nNothing about money.\n", kNow - 2 * kDay);
    vault_->write("Inbox/recipe.md", "---\ntags: [food]\n---\n# Pancakes\n\nA recipe.\n",
                  kNow - 3 * kDay);
    vault_->write("Archive/old-plan.md",
                  "---\ntags: [old]\n---\n# Old plan\n\nLast year's budget.\n", kNow - 400 * kDay);
    vault_->write("root.md", "# Root note\n\nA budget at the root.\n", kNow - 10 * kDay);
    vault_->open();
  }

  static void TearDownTestSuite() {
    delete vault_;
    vault_ = nullptr;
    delete zone_;
    zone_ = nullptr;
  }

  static ordered_json search(std::string_view text, query::SearchOpts opts = {}) {
    const Indexer& indexer = vault_->indexer();
    const SearchIndex index{indexer.reader(), indexer.schema(), indexer.index().tokenizers()};
    auto response = search_ranked(index, text, opts, backlinks, kNow);
    EXPECT_TRUE(response.has_value()) << response.error().message();
    return response ? response->to_json() : ordered_json();
  }

  static uint64_t backlinks(std::string_view path) { return path == "root.md" ? 4 : 0; }

  static std::vector<std::string> paths(const ordered_json& response) {
    std::vector<std::string> out;
    for (const auto& hit : response["hits"]) out.push_back(hit["path"].get<std::string>());
    return out;
  }

  static velmo::testing::ScopedTimeZone* zone_;
  static testing::IndexedVault* vault_;
};

velmo::testing::ScopedTimeZone* RankedSearchTest::zone_ = nullptr;
testing::IndexedVault* RankedSearchTest::vault_ = nullptr;

TEST_F(RankedSearchTest, GoldenResponse) {
  // Hand-checked: "budget" is in Budget's title (3.0) and body; plan.md has
  // it in its summary and body; root.md in its body only. The emoji in
  // Budget's snippet shifts the second highlight from byte 19 to unit 17.
  // Root-level notes count in no folder; the Archive's tag "old" is left out.
  const ordered_json expected = ordered_json::parse(R"({
    "hits": [
      {"path": "Projects/Q3/budget.md", "title": "Budget",
       "snippet": "# Budget\n\nAll \ud83d\ude00 budget figures",
       "highlights": [[2, 8], [17, 23]], "folder": "Projects/Q3",
       "score": 75.82189178466797, "modifiedAt": 1767965400, "summary": null,
       "highlight": null, "line": 0, "lineText": "# Budget", "paragraph": "# Budget"},
      {"path": "Projects/plan.md", "title": "Quarterly plan",
       "snippet": "# Quarterly plan\n\n> [!summary] Budget first\n\nIntro line.\nThe budget review is ==plan due Friday==.\nWe agreed on numbers.\n\nOther paragraph",
       "highlights": [[31, 37], [61, 67]], "folder": "Projects",
       "score": 4.867071628570557, "modifiedAt": 1771335000, "summary": "Budget first",
       "highlight": null, "line": 2, "lineText": "> [!summary] Budget first",
       "paragraph": "> [!summary] Budget first"},
      {"path": "root.md", "title": "Root note", "snippet": "# Root note\n\nA budget at the root",
       "highlights": [[15, 21]], "folder": null, "score": 2.625429153442383,
       "modifiedAt": 1770557400, "summary": null, "highlight": null, "line": 2,
       "lineText": "A budget at the root.", "paragraph": "A budget at the root."}
    ],
    "total": 3,
    "facets": {"folders": [{"label": "/Projects", "count": 2}],
               "tags": [{"label": "work", "count": 2}, {"label": "ideas", "count": 1}]},
    "warning": null
  })");
  EXPECT_EQ(search("budget"), expected);
}

TEST_F(RankedSearchTest, NothingToLookForFindsNothing) {
  for (std::string_view text : {"", "   ", "!!! -- ?", "since:", "tag:", "f:"}) {
    EXPECT_EQ(search(text).dump(),
              R"({"hits":[],"total":0,"facets":{"folders":[],"tags":[]},"warning":null})")
        << text;
  }
}

TEST_F(RankedSearchTest, FiltersAloneAndExclusionsAlone) {
  EXPECT_THAT(paths(search("#work")),
              ::testing::UnorderedElementsAre("Projects/plan.md", "Projects/Q3/budget.md"));
  EXPECT_THAT(paths(search("f:projects")),
              ::testing::UnorderedElementsAre("Projects/plan.md", "Projects/Q3/budget.md"));
  EXPECT_THAT(paths(search("since:yesterday")), ElementsAre("Projects/plan.md"));
  EXPECT_THAT(paths(search("-recipe")),
              ::testing::UnorderedElementsAre("Projects/plan.md", "Projects/Q3/budget.md",
                                              "Projects-2/other.md", "root.md"));
  query::SearchOpts scope;
  scope.folder = "/Projects/";
  EXPECT_THAT(paths(search("", scope)),
              ::testing::UnorderedElementsAre("Projects/plan.md", "Projects/Q3/budget.md"));
  EXPECT_THAT(paths(search("budget", scope)),
              ::testing::UnorderedElementsAre("Projects/plan.md", "Projects/Q3/budget.md"));
}

TEST_F(RankedSearchTest, TheArchiveOnlyWhenAskedFor) {
  const auto archived = [](const ordered_json& response) {
    return std::ranges::count(paths(response), std::string("Archive/old-plan.md"));
  };
  EXPECT_EQ(archived(search("budget")), 0);
  EXPECT_EQ(archived(search("budget f:Archive")), 1);
  EXPECT_EQ(archived(search("budget f:.archive")), 1);
  query::SearchOpts in_archive;
  in_archive.folder = "Archive";
  EXPECT_EQ(archived(search("budget", in_archive)), 1);
  query::SearchOpts include;
  include.include_archive = true;
  EXPECT_EQ(archived(search("budget", include)), 1);
  // The folder key matches without regard to case, but the Archive stays
  // excluded: nothing at all.
  EXPECT_EQ(search("budget f:archive")["total"], 0);
}

TEST_F(RankedSearchTest, LimitsOfHits) {
  query::SearchOpts opts;
  opts.limit = 0;
  const ordered_json one = search("budget", opts);
  EXPECT_EQ(one["hits"].size(), 1u);
  EXPECT_EQ(one["total"], 3);
  opts.limit = 2;
  EXPECT_EQ(search("budget", opts)["hits"].size(), 2u);
}

TEST_F(RankedSearchTest, TitleOnlyHasNoLinesButAHighlight) {
  const ordered_json response = search("t:plan");
  ASSERT_EQ(paths(response), std::vector<std::string>{"Projects/plan.md"});
  const ordered_json& hit = response["hits"][0];
  EXPECT_EQ(hit["snippet"], "Quarterly plan");
  EXPECT_EQ(hit["highlights"], nullptr);
  EXPECT_EQ(hit["highlight"], "plan due Friday");
  EXPECT_EQ(hit["line"], nullptr);
  EXPECT_EQ(hit["lineText"], nullptr);
  EXPECT_EQ(hit["paragraph"], nullptr);
}

TEST_F(RankedSearchTest, TyposFindButDoNotHighlight) {
  const ordered_json response = search("figuers");
  ASSERT_EQ(paths(response), std::vector<std::string>{"Projects/Q3/budget.md"});
  EXPECT_EQ(response["hits"][0]["snippet"], "Budget");
  EXPECT_EQ(response["hits"][0]["highlights"], nullptr);
  EXPECT_EQ(response["hits"][0]["line"], nullptr);
}

TEST_F(RankedSearchTest, AnEmojiShiftsTheHighlightByTwoUnits) {
  const ordered_json response = search("figures");
  ASSERT_EQ(paths(response), std::vector<std::string>{"Projects/Q3/budget.md"});
  // "figures" at bytes 26 to 33, after a 4-byte emoji of 2 units.
  EXPECT_EQ(response["hits"][0]["snippet"], "# Budget\n\nAll \U0001F600 budget figures");
  EXPECT_EQ(response["hits"][0]["highlights"], ordered_json::parse("[[24,31]]"));
}

TEST_F(RankedSearchTest, AnUnreadableDateWarns) {
  const ordered_json response = search("budget since:soon");
  EXPECT_EQ(response["warning"],
            "Couldn\u2019t read the date \u201csoon\u201d. Try today, 7d or 2026-04-01.");
  EXPECT_EQ(response["total"], 3);
}

// A pasted page is searched by its first words, its operators still
// applied wherever they stand, and the warning says what was left out.
TEST_F(RankedSearchTest, APastedPageIsSearchedByItsFirstWords) {
  std::string pasted;
  while (pasted.size() < 10'000) pasted += "Intro line. The budget review is plan due Friday. ";
  const ordered_json response = search(pasted + "#work since:soon");
  EXPECT_EQ(paths(response), std::vector<std::string>{"Projects/plan.md"});
  EXPECT_EQ(response["warning"],
            "Couldn\u2019t read the date \u201csoon\u201d. Try today, 7d or 2026-04-01. "
            "Only the first 32 words were searched.");
  // The words past the first 32 are not required: a word found in no
  // note changes nothing there.
  EXPECT_EQ(paths(search(pasted + "zebra")), std::vector<std::string>{"Projects/plan.md"});
  EXPECT_EQ(search("budget review")["warning"], nullptr);
}

TEST_F(RankedSearchTest, TagCountsLeaveTheArchiveOut) {
  auto tags = tag_counts(vault_->indexer().reader(), vault_->indexer().schema());
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(*tags, (std::vector<FacetCount>{{"work", 2}, {"food", 1}, {"ideas", 1}}));
}

// The Archive is its two spellings at the top level, exactly as written:
// a nested "Archive", a lower-case "archive", a sibling whose name begins
// alike and a folder named "\Archive" are ordinary folders.
TEST(RankedSearchArchiveTest, OnlyTheTopLevelArchiveUnderEitherSpelling) {
  velmo::testing::ScopedTimeZone zone("UTC0");
  testing::IndexedVault vault;
  for (std::string_view folder : {"Archive", "Archive/2023", ".archive", "\\Archive",
                                  "Archive-old", "archive", "Notes/Archive", "Notes/a\\b"}) {
    vault.write(std::string(folder) + "/n.md", "---\ntags: [kept]\n---\nledger", kNow);
  }
  Indexer& indexer = vault.open();
  const SearchIndex index{indexer.reader(), indexer.schema(), indexer.index().tokenizers()};
  auto response = search_ranked(
      index, "ledger", {}, [](std::string_view) -> uint64_t { return 0; }, kNow);
  ASSERT_TRUE(response.has_value());
  std::vector<std::string> found;
  for (const SearchHit& hit : response->hits) found.push_back(hit.path);
  EXPECT_THAT(found, ::testing::UnorderedElementsAre("\\Archive/n.md", "Archive-old/n.md",
                                                     "archive/n.md", "Notes/Archive/n.md",
                                                     "Notes/a\\b/n.md"));
  // Four top-level folders counted: "\Archive" is one of its own.
  ASSERT_EQ(response->folders.size(), 4u);
  EXPECT_EQ(response->folders.front(), (FacetCount{"/Notes", 2}));

  auto tags = tag_counts(indexer.reader(), indexer.schema());
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(*tags, (std::vector<FacetCount>{{"kept", 5}}));
}

// A search reloads the reader first, but a commit that changed nothing (a
// rescan that found every note as indexed) rebuilds no segment reader:
// searches keep the generation at hand until a commit changes something.
TEST(RankedSearchReloadTest, ACommitThatChangedNothingKeepsTheSearcher) {
  velmo::testing::ScopedTimeZone zone("UTC0");
  testing::IndexedVault vault;
  vault.write("a.md", "alpha", kNow);
  Indexer& indexer = vault.open();
  const SearchIndex index{indexer.reader(), indexer.schema(), indexer.index().tokenizers()};
  const auto hits_of = [&](std::string_view text) {
    auto response = search_ranked(
        index, text, {}, [](std::string_view) -> uint64_t { return 0; }, kNow);
    EXPECT_TRUE(response.has_value());
    return response ? response->hits.size() : 0;
  };
  const auto generation = [&] { return indexer.reader().searcher().generation().generation_id; };

  EXPECT_EQ(hits_of("alpha"), 1u);
  const uint64_t settled = generation();
  ASSERT_TRUE(indexer.send(index::IndexJob::full_scan()));
  ASSERT_TRUE(vault.wait_for_commits(2));
  EXPECT_EQ(hits_of("alpha"), 1u);
  EXPECT_EQ(hits_of("alpha"), 1u);
  // Every build takes a greater id. A reload after the first commit that
  // began before `settled` was read may still land, with a smaller one.
  EXPECT_LE(generation(), settled);

  vault.write("b.md", "beta", kNow);
  ASSERT_TRUE(indexer.send(index::IndexJob::changed("b.md")));
  ASSERT_TRUE(vault.wait_for_commits(3));
  EXPECT_EQ(hits_of("beta"), 1u);
  EXPECT_GT(generation(), settled);
}

TEST(RankedSearchLimitTest, AtMostTwoHundredHits) {
  velmo::testing::ScopedTimeZone zone("UTC0");
  testing::IndexedVault vault;
  for (int i = 0; i < 205; ++i) {
    vault.write("n" + std::to_string(i) + ".md", "alpha", kNow - i * kDay);
  }
  Indexer& indexer = vault.open();
  const SearchIndex index{indexer.reader(), indexer.schema(), indexer.index().tokenizers()};
  query::SearchOpts opts;
  opts.limit = 300;
  auto response = search_ranked(
      index, "alpha", opts, [](std::string_view) -> uint64_t { return 0; }, kNow);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->total, 205u);
  EXPECT_EQ(response->hits.size(), kCollectedHits);
  // Equal engine scores: which 200 of the 205 are collected follows the
  // engine's order of the documents; among those, the most recent first.
  EXPECT_TRUE(std::ranges::is_sorted(response->hits, std::greater<>{}, &SearchHit::modified_at));
  EXPECT_GT(response->hits.front().modified_at, response->hits.back().modified_at);
}

}  // namespace
}  // namespace velmo::search
