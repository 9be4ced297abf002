/*
 * Checks the name key, the candidate set, the job list and the whole incremental move, the second
 * and last of them against real files in a scratch folder. The fixture stamps the notes as the
 * indexer would, and a test then writes more of them; the links rewritten by the move show which
 * notes were visited. Link rows are handed in as plain data or through a lambda that counts its
 * calls, so no database is opened, yet a needless read would show. Order matters inside a test: a
 * note written before index_everything matches its stamp, while one added later has none.
 */
#include "search/freshness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/scratch_folder.h"

namespace velmo::search::freshness {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;

// Flattens a job to text such as "Removed(a.md)", so that one ElementsAre checks kind, path and
// order together.
std::string describe(const index::IndexJob& job) {
  switch (job.kind) {
    case index::IndexJob::Kind::kChanged:
      return "Changed(" + job.path + ")";
    case index::IndexJob::Kind::kRemoved:
      return "Removed(" + job.path + ")";
    // A full scan is shown without a path, so it leaves the switch for the return below.
    case index::IndexJob::Kind::kFullScan:
      break;
  }
  return "FullScan";
}

std::vector<std::string> described(const std::vector<index::IndexJob>& jobs) {
  std::vector<std::string> out;
  for (const index::IndexJob& job : jobs) out.push_back(describe(job));
  return out;
}

// Keeps the journal's order but drops the texts, which the tests compare separately where they
// matter.
std::vector<std::string> paths_of(const std::vector<vault::FileChange>& changes) {
  std::vector<std::string> out;
  for (const vault::FileChange& c : changes) out.push_back(c.path);
  return out;
}

TEST(NameKeyTest, KeysOfNoteNames) {
  struct Case {
    std::string_view text;
    std::string_view key;
  };
  const Case cases[] = {
      {"Projects/Plan.MD", "plan"},
      {"plan.md", "plan"},
      {"  plan \t", "plan"},
      {"\u00a0Plan.md\u2003", "plan"},  // Unicode white space, trimmed before ".md" goes
      {".md", ".md"},
      {".MD", ".md"},
      {"x.md", "x"},
      {"x.md ", "x"},
      {"notes.md.md", "notes.md"},
      {"Dir/U\u0308ni\u0308code.Md", "\u00fcn\u00efcode"},  // decomposed in, composed out
      {"a/b/", ""},
      {"a\\B.md", "a\\b"},  // only "/" separates folders
      {"\u0130stanbul", "i\u0307stanbul"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(name_key(c.text), c.key) << c.text;
}

TEST(IndexJobsTest, RemovalsFirstThenEachChangedPathOnce) {
  // "b" is both the destination of the move and a changed note. It gets one job, placed by its
  // first mention in the moves, hence ahead of "c" although the changes list "c" first.
  const std::vector<vault::PathMove> moves = {{"a", "b"}};
  const std::vector<vault::FileChange> changes = {{"c", "", "x"}, {"b", "", "y"}};
  EXPECT_THAT(described(index_jobs(moves, changes)),
              ElementsAre("Removed(a)", "Changed(b)", "Changed(c)"));

  // Each move keeps its own Changed(t), but the later change to "t" adds no third one, and the
  // second mention of "c" is dropped.
  const std::vector<vault::PathMove> two_to_one = {{"a", "t"}, {"b", "t"}};
  const std::vector<vault::FileChange> repeated = {{"c", "", ""}, {"t", "", ""}, {"c", "", ""}};
  EXPECT_THAT(described(index_jobs(two_to_one, repeated)),
              ElementsAre("Removed(a)", "Removed(b)", "Changed(t)", "Changed(t)", "Changed(c)"));

  EXPECT_THAT(index_jobs({}, {}), IsEmpty());
}

// A vault as the indexer left it: every note's stamp recorded.
class FreshnessTest : public ::testing::Test {
 protected:
  // Starts from an empty map, so a second call leaves no stamp of a file that has since gone. Keys
  // are relative to the vault, the form in which move_candidates takes its paths.
  void index_everything() {
    stamps_.clear();
    for (const auto& entry : fs::recursive_directory_iterator(vault_.path())) {
      if (!entry.is_regular_file()) continue;
      const std::string rel = entry.path().lexically_relative(vault_.path()).string();
      stamps_.emplace(rel, *index::FileStamp::of(entry.path()));
    }
  }

  testing::ScratchFolder vault_;
  index::StampMap stamps_;
};

TEST_F(FreshnessTest, CandidatesAreLinkersByPathOrNameAndNotesChangedSinceIndexing) {
  vault_.write("a.md", "# A\n");
  vault_.write("by_path.md", "[x](a.md)\n");
  vault_.write("by_old_name.md", "[[ A.md ]]\n");
  vault_.write("by_new_name.md", "[[a (1)]]\n");
  vault_.write("elsewhere.md", "[[b]]\n");
  vault_.write("edited.md", "nothing\n");
  vault_.write("Sub/b.md", "\n");
  index_everything();
  vault_.write("edited.md", "nothing, then [[a]]\n");  // changed size: a new link may hide here
  vault_.write("new.md", "[[a]]\n");                   // never indexed
  fs::remove(vault_.path() / "Sub/b.md");              // indexed, then gone: not a note any more

  // Each row holds the source note, the path the link resolved to, if any, and the target text as
  // written. The second and third rows resolve to nothing, so only their name keys can select
  // them: "A.md" gives "a", the old name, and "Projects/a (1)" gives "a (1)", the new one.
  const std::vector<db::LinkRow> links = {
      {"by_path.md", "a.md", "a.md"},
      {"by_old_name.md", std::nullopt, "A.md"},
      {"by_new_name.md", std::nullopt, "Projects/a (1)"},
      {"elsewhere.md", "Sub/b.md", "b"},
      {"ghost.md", "a.md", "a"},  // a row of a note that is gone still names it
  };
  // The result is an ordered set, so the list is in byte order. "elsewhere.md" is left out because
  // its stamp still matches and its link shares neither path nor key, and "Sub/b.md" because a
  // stamp without a file does not make a candidate.
  EXPECT_THAT(move_candidates(vault_.path(), stamps_, links, "a.md", "Projects/a (1).md"),
              Optional(ElementsAre("a.md", "by_new_name.md", "by_old_name.md", "by_path.md",
                                   "edited.md", "ghost.md", "new.md")));

  // Nothing known to be indexed: no limit.
  EXPECT_EQ(move_candidates(vault_.path(), {}, links, "a.md", "Projects/a (1).md"), std::nullopt);
}

TEST_F(FreshnessTest, AMoveRewritesOnlyCandidatesAndNamesItsJobs) {
  vault_.write("a.md", "[up](./b.md)\n");
  vault_.write("b.md", "[x](./a.md)\n");
  vault_.write("stale.md", "");
  index_everything();
  // Linked after indexing: the database does not know, the stamp tells.
  vault_.write("late.md", "[y](./a.md)\n");
  // Linked with a stamp as recorded and no link row: not a candidate, so
  // left as it is; this is what shows the rewrite was limited.
  vault_.write("stale.md", "[z](./a.md)\n");
  // Stamping the file again makes it look unchanged since indexing. Without this the size would
  // differ from the recorded 0 bytes, and the note would be visited like "late.md".
  stamps_["stale.md"] = *index::FileStamp::of(vault_.path() / "stale.md");

  int reads = 0;
  const LinkRowsSource link_rows = [&]() -> std::optional<std::vector<db::LinkRow>> {
    ++reads;
    // Only "b.md" is known to link here; "late.md" has to be found through its absent stamp.
    return std::vector<db::LinkRow>{{"b.md", "a.md", "a.md"}};
  };
  const auto r = move_note_incrementally(vault_.path(), stamps_, link_rows, "a.md", "Projects");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(r->relocated, vault::Relocated::new_at("Projects/a.md"));
  EXPECT_EQ(vault_.read("b.md"), "[x](./Projects/a.md)\n");
  EXPECT_EQ(vault_.read("late.md"), "[y](./Projects/a.md)\n");
  EXPECT_EQ(vault_.read("stale.md"), "[z](./a.md)\n");
  // The moved note's own relative link is rebased too: "./b.md" seen from the vault root becomes
  // "../b.md" seen from "Projects".
  EXPECT_EQ(vault_.read("Projects/a.md"), "[up](../b.md)\n");

  ASSERT_THAT(r->journal.moves(), ElementsAre(vault::PathMove{"a.md", "Projects/a.md"}));
  ASSERT_THAT(paths_of(r->journal.changes()), ElementsAre("Projects/a.md", "b.md", "late.md"));
  // The journal keeps the text from before the rewrite, which undoing the move depends on.
  EXPECT_EQ(r->journal.changes()[1].before, "[x](./a.md)\n");
  EXPECT_THAT(described(r->jobs), ElementsAre("Removed(a.md)", "Changed(Projects/a.md)",
                                              "Changed(b.md)", "Changed(late.md)"));
}

TEST_F(FreshnessTest, WithoutStampsOrLinkRowsEveryNoteIsVisited) {
  vault_.write("b.md", "[x](./a.md)\n");
  vault_.write("c.md", "[y](./a.md)\n");
  index_everything();
  struct Case {
    std::string_view name;
    bool with_stamps;
    bool rows_readable;
    int reads;
  };
  const Case cases[] = {
      {"no index open", false, true, 0},
      {"nothing indexed yet", true, true, 0},
      {"database unreadable", true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, and the previous move has rewritten both links and carried
    // "a.md" away, so the starting state is laid out afresh each time.
    vault_.write("a.md", "");
    vault_.write("b.md", "[x](./a.md)\n");
    vault_.write("c.md", "[y](./a.md)\n");
    fs::remove_all(vault_.path() / "Dest");
    int reads = 0;
    const LinkRowsSource link_rows = [&]() -> std::optional<std::vector<db::LinkRow>> {
      ++reads;
      if (!c.rows_readable) return std::nullopt;
      return std::vector<db::LinkRow>{};
    };
    std::optional<index::StampMap> stamps;
    // Readable rows go with an empty map, so the move must stop before asking for them. Unreadable
    // rows go with real stamps, so that the source is asked once and answers none.
    if (c.with_stamps) stamps.emplace(c.rows_readable ? index::StampMap{} : stamps_);
    const auto r = move_note_incrementally(vault_.path(), stamps, link_rows, "a.md", "Dest");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(reads, c.reads);
    EXPECT_THAT(described(r->jobs), ElementsAre("Removed(a.md)", "Changed(Dest/a.md)",
                                                "Changed(b.md)", "Changed(c.md)"));
    EXPECT_EQ(vault_.read("c.md"), "[y](./Dest/a.md)\n");
    fs::remove(vault_.path() / "Dest/a.md");
  }
}

TEST_F(FreshnessTest, NothingMovesIntoItsOwnFolderAndRefusalsPassThrough) {
  vault_.write("Notes/a.md", "x\n");
  index_everything();
  // One counter spans all four calls below: neither a move that changes nothing nor a refused one
  // may reach the database.
  int reads = 0;
  const LinkRowsSource link_rows = [&]() -> std::optional<std::vector<db::LinkRow>> {
    ++reads;
    return std::vector<db::LinkRow>{};
  };
  // The second spelling names the same file with a doubled slash. It must also count as already in
  // place, and come back exactly as it was given.
  for (std::string_view path : {"Notes/a.md", "Notes//a.md"}) {
    const auto r = move_note_incrementally(vault_.path(), stamps_, link_rows, path, "Notes");
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->relocated, vault::Relocated::new_at(std::string(path)));
    EXPECT_TRUE(r->journal.moves().empty());
    EXPECT_TRUE(r->journal.changes().empty());
    EXPECT_THAT(r->jobs, IsEmpty());
  }
  const auto hidden =
      move_note_incrementally(vault_.path(), stamps_, link_rows, "Notes/a.md", "Projects/.hidden");
  ASSERT_FALSE(hidden.has_value());
  EXPECT_EQ(hidden.error().message(),
            "Invalid path: notes can't be moved into hidden folders: Projects/.hidden");
  const auto missing =
      move_note_incrementally(vault_.path(), stamps_, link_rows, "Notes/b.md", "Projects");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Note not found: Notes/b.md");
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(vault_.read("Notes/a.md"), "x\n");
}

}  // namespace
}  // namespace velmo::search::freshness
