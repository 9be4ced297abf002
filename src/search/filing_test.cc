// Filing suggestions: the reasons, which folders may be proposed, the
// ranking of hand-made evidence, and the whole computation over small
// indexed vaults with the indexer's own database.
#include "search/filing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db/database.h"
#include "search/indexed_vault_testing.h"

namespace velmo::search::filing {
namespace {

using Json = nlohmann::ordered_json;

// The destinations as (folder, reason) pairs.
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairs_of(const FolderSuggestions& suggestions) {
  Pairs out;
  for (const Destination& d : suggestions.destinations) out.emplace_back(d.folder, d.reason);
  return out;
}

Pairs rank(std::string_view path, const std::vector<SimilarNote>& similar,
           const FilingHistory& history = {}, const std::vector<std::string>& links = {}) {
  return pairs_of(destinations_from(path, similar, history, links));
}

TEST(FilingTest, ReasonNamesTheStrongestEvidence) {
  const auto reason = [](std::vector<std::string> links, uint64_t filed, uint64_t similar) {
    Evidence e;
    e.links = std::move(links);
    e.filed_count = filed;
    e.similar_count = similar;
    return e.reason();
  };
  EXPECT_EQ(reason({"Areas/Health/Sleep.md"}, 0, 0), "Links to Sleep, which lives here");
  EXPECT_EQ(reason({"Areas/Health/Sleep.md", "Areas/Health/Run.md", "Areas/Health/Eat.md"}, 0, 0),
            "Links to Sleep and 2 more here");
  EXPECT_EQ(reason({"Notes/Read.MD"}, 0, 0), "Links to Read, which lives here");
  EXPECT_EQ(reason({"Notes/Plan.markdown"}, 0, 0), "Links to Plan.markdown, which lives here");
  EXPECT_EQ(reason({"Notes/Odd.mD"}, 0, 0), "Links to Odd, which lives here");
  EXPECT_EQ(reason({"Top.md"}, 0, 0), "Links to Top, which lives here");
  EXPECT_EQ(reason({".md"}, 0, 0), "Links to .md, which lives here");
  // Links outrank the history, the history outranks similar notes.
  EXPECT_EQ(reason({"A/Sleep.md"}, 2, 3), "Links to Sleep, which lives here");
  EXPECT_EQ(reason({}, 1, 3), "You filed similar notes here");
  EXPECT_EQ(reason({}, 0, 3), "3 similar notes here");
}

TEST(FilingTest, EvidenceScore) {
  Evidence e;
  EXPECT_EQ(e.score(), 0.0f);
  e.similarity = 0.75f;
  e.links = {"A/x.md", "A/y.md"};
  e.filed_count = 2;
  EXPECT_EQ(e.score(), 0.75f + 3.0f + 2.0f);
}

TEST(FilingTest, SystemFoldersAndTheRootAreNeverDestinations) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"", false},        {"Inbox", false},        {"Inbox/Later", false},
      {"Archive", false}, {"Archive/2024", false}, {"inbox", true},
      {"Inboxes", true},  {"Archived", true},      {"Projects/Inbox", true},
      {"Projects", true},
  };
  for (const auto& [folder, allowed] : cases) {
    EXPECT_EQ(is_filing_destination(folder), allowed) << folder;
  }
  EXPECT_EQ(folder_of("Projects/Alpha/plan.md"), "Projects/Alpha");
  EXPECT_EQ(folder_of("plan.md"), "");
}

TEST(FilingTest, SimilarNotesNeedCompanyOrOtherEvidence) {
  EXPECT_EQ(
      rank("Inbox/idea.md", {{"Projects/Alpha/one.md", 3.0f}, {"Projects/Alpha/two.md", 2.0f}}),
      (Pairs{{"Projects/Alpha", "2 similar notes here"}}));
  // One similar note alone proposes nothing.
  EXPECT_EQ(rank("Inbox/idea.md", {{"Projects/Alpha/one.md", 3.0f}}), Pairs{});
  // A history entry for it is enough, and says so.
  EXPECT_EQ(rank("Inbox/idea.md", {{"Projects/Alpha/one.md", 3.0f}},
                 {{"Projects/Alpha/one.md", "Projects/Alpha"}}),
            (Pairs{{"Projects/Alpha", "You filed similar notes here"}}));
  // A history entry for another folder is not.
  EXPECT_EQ(rank("Inbox/idea.md", {{"Projects/Alpha/one.md", 3.0f}},
                 {{"Projects/Alpha/one.md", "Projects"}}),
            Pairs{});
}

TEST(FilingTest, LinkTargetsAloneSuggestTheirFolder) {
  EXPECT_EQ(rank("Inbox/idea.md", {}, {}, {"Areas/Health/Sleep.md"}),
            (Pairs{{"Areas/Health", "Links to Sleep, which lives here"}}));
  EXPECT_EQ(rank("Inbox/idea.md", {}, {},
                 {"Areas/Health/Sleep.md", "Areas/Health/Run.md", "Areas/Health/Sleep.md",
                  "Areas/Health/Eat.md"}),
            (Pairs{{"Areas/Health", "Links to Sleep and 2 more here"}}));
}

TEST(FilingTest, ExcludedFoldersAreNeverProposed) {
  const std::vector<SimilarNote> similar = {
      {"Inbox/a.md", 9.0f},        {"Inbox/b.md", 9.0f},    {"Archive/2024/a.md", 8.0f},
      {"Archive/2024/b.md", 8.0f}, {"root-a.md", 7.0f},     {"root-b.md", 7.0f},
      {"Projects/a.md", 6.0f},     {"Projects/b.md", 6.0f}, {"Areas/a.md", 1.0f},
      {"Areas/b.md", 1.0f},
  };
  const std::vector<std::string> links = {"Inbox/x.md", "Archive/x.md", "top.md", "Projects/x.md"};
  // From Projects, the note's own folder is left out too.
  EXPECT_EQ(rank("Projects/note.md", similar, {}, links),
            (Pairs{{"Areas", "2 similar notes here"}}));
  // Relative to the best similar note (in the Inbox): 6/9 + 6/9 + 1.5.
  EXPECT_EQ(rank("Inbox/note.md", similar, {}, links),
            (Pairs{{"Projects", "Links to x, which lives here"}}));
}

TEST(FilingTest, RankingOrderThresholdAndLimit) {
  // Equal scores: folder names in ascending byte order.
  EXPECT_EQ(rank("Inbox/n.md", {{"B/1.md", 1.0f},
                                {"B/2.md", 1.0f},
                                {"A/1.md", 1.0f},
                                {"A/2.md", 1.0f},
                                {"AB/1.md", 1.0f},
                                {"AB/2.md", 1.0f}}),
            (Pairs{{"A", "2 similar notes here"},
                   {"AB", "2 similar notes here"},
                   {"B", "2 similar notes here"}}));
  // At most three.
  EXPECT_EQ(rank("Inbox/n.md", {{"D/1.md", 1.0f},
                                {"D/2.md", 1.0f},
                                {"C/1.md", 1.0f},
                                {"C/2.md", 1.0f},
                                {"B/1.md", 1.0f},
                                {"B/2.md", 1.0f},
                                {"A/1.md", 1.0f},
                                {"A/2.md", 1.0f}})
                .size(),
            3u);
  // Scores 5.0, 2.5 and 1.9: 1.9 is below 0.4 × 5.0.
  std::vector<SimilarNote> similar;
  for (int i = 0; i < 5; ++i) similar.push_back({"Five/" + std::to_string(i) + ".md", 2.0f});
  similar.push_back({"Two/a.md", 2.0f});
  similar.push_back({"Two/b.md", 2.0f});
  similar.push_back({"Two/c.md", 1.0f});
  similar.push_back({"One/a.md", 2.0f});
  similar.push_back({"One/b.md", 1.8f});
  EXPECT_EQ(rank("Inbox/n.md", similar),
            (Pairs{{"Five", "5 similar notes here"}, {"Two", "3 similar notes here"}}));
}

// The best similar note counts 1.0, the others relative to it: two notes of
// score 8 make 2.0, above a single link's 1.5 but not so far above that the
// link's folder falls under the threshold.
TEST(FilingTest, SimilarityIsRelativeToTheBestNote) {
  EXPECT_EQ(rank("Inbox/n.md", {{"A/1.md", 8.0f}, {"A/2.md", 8.0f}}, {}, {"B/x.md"}),
            (Pairs{{"A", "2 similar notes here"}, {"B", "Links to x, which lives here"}}));
}

TEST(FilingTest, ResultJson) {
  FolderSuggestions suggestions;
  EXPECT_EQ(suggestions.to_json().dump(), R"({"destinations":[]})");
  suggestions.destinations.push_back({"Projects/Alpha", "2 similar notes here"});
  EXPECT_EQ(suggestions.to_json().dump(),
            R"({"destinations":[{"folder":"Projects/Alpha","reason":"2 similar notes here"}]})");
}

constexpr int64_t kModified = 1'700'000'000;

// A vault whose Inbox note is about lattice cryptography, like the two
// notes of Projects/Alpha and one Inbox note, and links to a note of
// Areas/Health.
void write_lattice_vault(testing::IndexedVault& vault) {
  vault.write("Inbox/idea.md",
              "# Lattice idea\n\nquantum lattice cryptography research\n\n[[Sleep]]\n", kModified);
  vault.write("Inbox/other.md", "# Other\n\nquantum lattice cryptography research\n", kModified);
  vault.write("Projects/Alpha/one.md", "# One\n\nquantum lattice cryptography notes\n", kModified);
  vault.write("Projects/Alpha/two.md", "# Two\n\nlattice cryptography and quantum keys\n",
              kModified);
  vault.write("Projects/Beta/three.md", "# Three\n\nquantum physics lectures\n", kModified);
  // Its words are not the Inbox note's: only the link speaks for it.
  vault.write("Areas/Health/Sleep.md", "# Rest\n\nhours of rest\n", kModified);
  vault.write("Areas/Garden/roses.md", "# Roses\n\nwatering tulips\n", kModified);
}

TEST(FilingTest, SimilarNotesSkipTheNoteAndTheInbox) {
  testing::IndexedVault vault;
  write_lattice_vault(vault);
  Indexer& indexer = vault.open();
  const std::vector<SimilarNote> similar =
      similar_notes(indexer.reader().searcher(), indexer.schema(), "Inbox/idea.md");
  std::vector<std::string> paths;
  for (const SimilarNote& note : similar) paths.push_back(note.path);
  ASSERT_GE(paths.size(), 2u);
  std::sort(paths.begin(), paths.begin() + 2);
  EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 2),
            (std::vector<std::string>{"Projects/Alpha/one.md", "Projects/Alpha/two.md"}));
  for (const std::string& path : paths) EXPECT_FALSE(path.starts_with("Inbox/")) << path;
  for (size_t i = 1; i < similar.size(); ++i) EXPECT_GE(similar[i - 1].score, similar[i].score);
  // A note the index does not hold has no similar notes.
  EXPECT_TRUE(
      similar_notes(indexer.reader().searcher(), indexer.schema(), "Inbox/none.md").empty());
}

TEST(FilingTest, SuggestionsFromIndexAndDatabase) {
  testing::IndexedVault vault;
  write_lattice_vault(vault);
  Indexer& indexer = vault.open();
  auto database = db::Database::open(vault.data_dir());
  ASSERT_TRUE(database.has_value()) << database.error().message();

  // Without a database, similar notes alone decide.
  EXPECT_EQ(
      pairs_of(suggest_destinations(indexer.reader(), indexer.schema(), nullptr, "Inbox/idea.md")),
      (Pairs{{"Projects/Alpha", "2 similar notes here"}}));
  // With it, the link to Sleep (1.5) weighs less than the two similar notes
  // (1.0 and a little less) but passes the threshold.
  EXPECT_EQ(pairs_of(suggest_destinations(indexer.reader(), indexer.schema(), &*database,
                                          "Inbox/idea.md")),
            (Pairs{{"Projects/Alpha", "2 similar notes here"},
                   {"Areas/Health", "Links to Sleep, which lives here"}}));
  // Where the similar notes were filed before shows in the reason.
  ASSERT_TRUE(database->record_filing("Projects/Alpha/one.md", "Projects/Alpha", kModified));
  EXPECT_EQ(
      pairs_of(
          suggest_destinations(indexer.reader(), indexer.schema(), &*database, "Inbox/idea.md"))
          .front(),
      (std::pair<std::string, std::string>{"Projects/Alpha", "You filed similar notes here"}));
}

// A note the index does not hold yet (here: another vault's empty index)
// still gets the suggestions of its links.
TEST(FilingTest, NoteNotYetIndexedGetsLinkSuggestions) {
  testing::IndexedVault vault;
  write_lattice_vault(vault);
  vault.open();
  auto database = db::Database::open(vault.data_dir());
  ASSERT_TRUE(database.has_value());
  testing::IndexedVault empty;
  Indexer& unindexed = empty.open();
  EXPECT_EQ(pairs_of(suggest_destinations(unindexed.reader(), unindexed.schema(), &*database,
                                          "Inbox/idea.md")),
            (Pairs{{"Areas/Health", "Links to Sleep, which lives here"}}));
}

}  // namespace
}  // namespace velmo::search::filing
