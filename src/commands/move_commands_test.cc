// The move, rename and undo commands through their handlers: their answers
// and errors, the files, the undo steps kept, the rows they re-key, and the
// jobs they queue as the committed index shows them. The indexer runs
// without its file-system watcher, so every job it takes was queued by a
// command (or is the sentinel the tests send to settle it); a note edited
// behind its back and not named by any job keeps its old document, which
// shows that no job and no scan reached it.
#include "commands/move_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_test_fixture.h"
#include "commands/frame.h"
#include "commands/vault_commands.h"
#include "db/database.h"
#include "search/index/indexer.h"
#include "search/index/indexer_testing.h"
#include "search/index/stored_hashes.h"
#include "vault/content_hash.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using runtime::CommandHandler;
using search::index::IndexJob;

// Upper bound of each wait in this file. The waits end as soon as their condition holds, so the
// full minute is spent only when a test is about to fail.
constexpr auto kPatience = std::chrono::seconds(60);
// A note no test touches: its job, committed, shows that every job queued
// before it has been committed too.
constexpr std::string_view kSentinel = "sentinel.md";

// Tests the condition first and the deadline second, so one that already holds costs no sleep.
// Polls every 10 ms on the calling thread and answers false on timeout, which leaves the failing
// to the caller's ASSERT.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Tests that call only open_vault() check answers and files. The helpers that look at rows or
// documents dereference the database or `indexer_` without a null check, so they need
// open_with_index() first.
class MoveCommandsTest : public CommandTestFixture {
 protected:
  // The sentinel is written before a vault opens, so the opening scan already covers it and
  // settle() later names a file that exists.
  MoveCommandsTest() : data_(scratch_.path() / "data") { write(kSentinel, "# Sentinel\n"); }
  // AppState belongs to the base fixture and outlives `app_`. Without this call its reference
  // would keep the indexer, which was given `app_`'s handle, alive after `app_` is gone.
  ~MoveCommandsTest() override { close_index(); }

  // Opens the vault with its notes database and an indexer without its
  // watcher, and waits for the first scan's commit.
  void open_with_index() {
    open_vault();
    // canonical() needs an existing folder; the sentinel written by the constructor has already
    // created it.
    const fs::path root = fs::canonical(root_);
    auto outcome = db::Database::open_or_recover(data_);
    ASSERT_TRUE(outcome.database.has_value());
    {
      std::lock_guard lock(state_.database_mu);
      state_.database = std::make_shared<db::Database>(std::move(*outcome.database));
    }
    auto indexer = search::Indexer::open(root, data_, app_.handle());
    ASSERT_TRUE(indexer.has_value()) << indexer.error().message();
    // Ends the watcher only: jobs passed to send() are still taken afterwards, which settle() and
    // the commands under test depend on.
    indexer->shutdown();
    indexer_ = std::make_shared<search::Indexer>(std::move(*indexer));
    {
      std::lock_guard lock(state_.indexer_mu);
      state_.indexer = indexer_;
    }
    // The opening scan's commit is event 1. Waiting for it gives the tests a known start: each
    // note written so far is indexed, and scans() stands at 1.
    ASSERT_TRUE(committed(1));
  }

  // Drops AppState's references first, each under its own lock and never both at once, so that
  // `indexer_` is the reference left to release.
  void close_index() {
    {
      std::lock_guard lock(state_.indexer_mu);
      state_.indexer.reset();
    }
    {
      std::lock_guard lock(state_.database_mu);
      state_.database.reset();
    }
    if (!indexer_) return;
    // The future has to be fetched while the indexer still exists. It stays valid after the reset,
    // and waiting on it proves that the background task ended before the fixture's members and
    // scratch folder go away.
    auto ended = indexer_->task_ended();
    indexer_.reset();
    EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready);
  }

  // The handler's result, or its failure as JSON.
  Json run(CommandHandler handler, std::string_view command, Json args) {
    // Success and failure both come back as JSON, so one EXPECT_EQ can compare either with
    // relocated(), step() or error_object().
    auto outcome = invoke(handler, command, std::move(args));
    if (outcome) return *outcome;
    return Json::parse(outcome.error().json());
  }

  // `count` is the total since the fixture was built, not the number of new commits: a caller
  // waiting for one more has to add it to the events seen so far.
  bool committed(size_t count) {
    return app_.events().wait_for(search::index::kCommittedEvent, count, kPatience);
  }
  // Waits until every job queued so far is committed.
  void settle() {
    // Counted before the sentinel is sent. Counted afterwards, its commit could already be
    // included and the wait would be for one that never comes. With only the opening commit seen,
    // this is 1 and the wait is for 2.
    const size_t commits = app_.events().named(search::index::kCommittedEvent).size();
    ASSERT_TRUE(indexer_->send(IndexJob::changed(std::string(kSentinel))));
    ASSERT_TRUE(committed(commits + 1));
  }
  size_t lines_starting(std::string_view prefix) {
    auto lines = app_.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const auto& l) { return l.starts_with(prefix); }));
  }
  // Includes the opening scan, so after open_with_index() a count of 1 means that no command asked
  // for a scan.
  size_t scans() { return lines_starting("full scan started"); }

  // The content hash of the committed document at `path`; none: no document.
  std::optional<std::string> indexed_hash(const std::string& path) {
    // Reads what is committed at this moment; call settle() first when a command has just queued
    // jobs. A failed read also answers none, but the expectation below has failed the test by
    // then, so it can't pass for a missing document.
    auto hashes = search::index::read_existing_hashes(indexer_->index(), indexer_->schema());
    EXPECT_TRUE(hashes.has_value());
    if (!hashes) return std::nullopt;
    auto it = hashes->find(path);
    if (it == hashes->end()) return std::nullopt;
    return it->second;
  }
  // The hash of the note as it is on disk.
  std::string hash_on_disk(std::string_view rel) { return vault::content_hash(read(rel)); }

  // Reads the database directly, so a row re-keyed by the command shows without settle(). A query
  // that fails counts as no row.
  bool has_row(std::string_view path) {
    std::lock_guard lock(state_.database_mu);
    return state_.database->note_row_exists(path).value_or(false);
  }
  std::vector<std::string> filed_paths() {
    std::lock_guard lock(state_.database_mu);
    std::vector<std::string> paths;
    // value_or answers a vector by value, which the loop keeps alive although the result it was
    // taken from is a temporary.
    for (const auto& row :
         state_.database->filing_history().value_or(std::vector<db::FilingRow>{})) {
      paths.push_back(row.path);
    }
    return paths;
  }

  // Goes straight to the disk and through no command, so neither the rows nor the index hear of
  // it. The tests use this to make a note stale.
  void write(std::string_view rel, std::string_view text) {
    scratch_.write("vault/" + std::string(rel), text);
  }
  std::string read(std::string_view rel) { return scratch_.read("vault/" + std::string(rel)); }
  bool exists(std::string_view rel) { return fs::exists(root_ / rel); }

  // The empty linkFailures is part of the comparison: a link that could not be rewritten fails the
  // test even when the path is right.
  static Json relocated(std::string path) {
    return Json{{"path", std::move(path)}, {"linkFailures", Json::array()}};
  }
  static Json step(std::string path, uint64_t id) {
    return Json{{"path", std::move(path)}, {"linkFailures", Json::array()}, {"journal", id}};
  }
  static Json undo_args(uint64_t id) { return Json{{"journal", id}}; }
  // The answer for a step of one move, in the direction of the undo: after a.md went to Done,
  // `from` is Done/a.md and `to` is a.md.
  static Json restored(std::string from, std::string to) {
    return Json::array({Json{{"from", std::move(from)}, {"to", std::move(to)}}});
  }
  // Spells out the text of kUndoGone behind its "Generic error: " prefix, so changing the constant
  // makes the tests fail.
  static Json gone() {
    return error_object("GENERIC_ERROR", "Generic error: That move can't be undone any more");
  }

  fs::path data_;
  // Declared before `indexer_`: members are destroyed in reverse order, so the recorder outlives
  // the indexer that reports to it.
  search::index::testing::RecordingApp app_;  // the indexer's lines and events
  std::shared_ptr<search::Indexer> indexer_;  // the one in AppState, kept to watch its task
};

TEST_F(MoveCommandsTest, EveryCommandNeedsAVaultAndThePlainOnesRefuseTheOneOffFile) {
  const struct {
    CommandHandler handler;
    std::string_view command;
    Json args;
  } cases[] = {
      {move_note, "move_note", {{"path", "a.md"}, {"destFolder", "A"}}},
      {rename_note_file, "rename_note_file", {{"oldPath", "a.md"}, {"newFilename", "b"}}},
      {journal_move, "journal_move", {{"path", "a.md"}, {"destFolder", "A"}}},
      {journal_rename, "journal_rename", {{"path", "a.md"}, {"newFilename", "b"}}},
      {journal_undo, "journal_undo", undo_args(1)},
      // Only the plain commands refuse the one-off file: these need a vault.
      {journal_move, "journal_move", {{"path", "AGENTS.md"}, {"destFolder", "A"}}},
      {journal_rename, "journal_rename", {{"path", "AGENTS.md"}, {"newFilename", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(run(c.handler, c.command, c.args),
              error_object("GENERIC_ERROR", "Generic error: No vault open"));
  }

  const Json refusal = error_object(
      "MESSAGE", "AGENTS.md isn't a note, so Velmo doesn't rename, move, tag or delete it.");
  write("AGENTS.md", "Be brief.\n");
  // The refusal comes before the look for a vault, so both rounds expect the same answer.
  for (bool with_vault : {false, true}) {
    if (with_vault) open_vault();
    EXPECT_EQ(run(move_note, "move_note", {{"path", "AGENTS.md"}, {"destFolder", "A"}}), refusal);
    // The path is normalised before it is judged, so the leading slash doesn't get round the
    // refusal, and the message shows the bare name.
    EXPECT_EQ(run(rename_note_file, "rename_note_file",
                  {{"oldPath", "/AGENTS.md"}, {"newFilename", "b"}}),
              refusal);
  }
  EXPECT_EQ(read("AGENTS.md"), "Be brief.\n");
  EXPECT_FALSE(exists("A"));
}

TEST_F(MoveCommandsTest, MoveNoteReKeysTheRowsAndQueuesOnlyTheJobsOfWhatItTouched) {
  write("Notes/a.md", "# A\n");
  write("b.md", "See [it](Notes/a.md).\n");
  write("c.md", "# C\n");
  open_with_index();
  {
    std::lock_guard lock(state_.database_mu);
    ASSERT_TRUE(state_.database->record_filing("Notes/a.md", "Inbox", 1).has_value());
  }
  // Edited behind the index's back: the move visits it (its stamp is
  // stale) but, holding no link, it is neither rewritten nor queued.
  const std::optional<std::string> c_indexed = indexed_hash("c.md");
  // Without this check a missing document would make the later comparison one of none with none,
  // which passes and proves nothing.
  ASSERT_TRUE(c_indexed.has_value());
  write("c.md", "# C, edited\n");

  EXPECT_EQ(run(move_note, "move_note", {{"path", "Notes/a.md"}, {"destFolder", "Done"}}),
            relocated("Done/a.md"));
  // Read before settle(): the link rewrite is finished when the command answers, and only the
  // index follows later.
  EXPECT_EQ(read("b.md"), "See [it](Done/a.md).\n");
  EXPECT_FALSE(exists("Notes/a.md"));
  // The filing entry is re-keyed by the command alone: no index job does.
  EXPECT_THAT(filed_paths(), ::testing::ElementsAre("Done/a.md"));

  settle();
  EXPECT_EQ(indexed_hash("Notes/a.md"), std::nullopt);
  EXPECT_EQ(indexed_hash("Done/a.md"), hash_on_disk("Done/a.md"));
  EXPECT_EQ(indexed_hash("b.md"), hash_on_disk("b.md"));
  // Still the hash from before the edit. Had a job or a scan reached c.md, this would be the hash
  // of the edited text.
  EXPECT_EQ(indexed_hash("c.md"), c_indexed);
  EXPECT_EQ(scans(), 1u) << "no scan beyond the opening one";
  EXPECT_TRUE(has_row("Done/a.md"));
  EXPECT_FALSE(has_row("Notes/a.md"));
}

TEST_F(MoveCommandsTest, AHiddenDestinationIsRefusedAndNothingMoves) {
  write("a.md", "# A\n");
  open_vault();
  const struct {
    CommandHandler handler;
    std::string_view command;
    std::string destination;
    std::string shown;
  } cases[] = {
      {move_note, "move_note", "Projects/.hidden", "Projects/.hidden"},
      {move_note, "move_note", ".stash", ".stash"},
      {journal_move, "journal_move", "Projects/.hidden/deeper", "Projects/.hidden/deeper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    EXPECT_EQ(run(c.handler, c.command, {{"path", "a.md"}, {"destFolder", c.destination}}),
              error_object("INVALID_PATH",
                           "Invalid path: notes can't be moved into hidden folders: " + c.shown));
  }
  EXPECT_EQ(read("a.md"), "# A\n");
  // The visible part of the refused path was not created either, so the refusal comes before any
  // folder is made.
  EXPECT_FALSE(exists("Projects"));
  EXPECT_FALSE(exists(".stash"));
  // The refused journal_move returned before keep_step, so not even id 1 was given.
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)), gone()) << "nothing was kept";
}

TEST_F(MoveCommandsTest, APlainRenameScansOnceWhereAJournalledOneQueuesExactJobs) {
  write("Notes/a.md", "# A\n");
  write("b.md", "[x](Notes/a.md)\n");
  write("c.md", "# C\n");
  open_with_index();
  const std::optional<std::string> c_indexed = indexed_hash("c.md");
  write("c.md", "# C, edited\n");

  // The new name is given without an extension: "b1" becomes Notes/b1.md.
  EXPECT_EQ(run(journal_rename, "journal_rename", {{"path", "Notes/a.md"}, {"newFilename", "b1"}}),
            step("Notes/b1.md", 1));
  EXPECT_EQ(read("b.md"), "[x](Notes/b1.md)\n");
  settle();
  EXPECT_EQ(scans(), 1u);
  EXPECT_EQ(indexed_hash("Notes/a.md"), std::nullopt);
  EXPECT_EQ(indexed_hash("Notes/b1.md"), hash_on_disk("Notes/b1.md"));
  EXPECT_EQ(indexed_hash("b.md"), hash_on_disk("b.md"));
  EXPECT_EQ(indexed_hash("c.md"), c_indexed) << "no job for a note the rename did not touch";
  EXPECT_TRUE(has_row("Notes/b1.md"));
  EXPECT_FALSE(has_row("Notes/a.md"));

  EXPECT_EQ(run(rename_note_file, "rename_note_file",
                {{"oldPath", "Notes/b1.md"}, {"newFilename", "b2"}}),
            relocated("Notes/b2.md"));
  EXPECT_EQ(read("b.md"), "[x](Notes/b2.md)\n");
  EXPECT_TRUE(has_row("Notes/b2.md")) << "re-keyed before the scan";
  // The opening scan wrote the first such line, so the second belongs to the rename. Waiting for
  // it makes sure that the scan has finished before the documents are compared.
  ASSERT_TRUE(eventually([&] { return lines_starting("full scan committed") >= 2; }));
  settle();
  EXPECT_EQ(scans(), 2u) << "exactly one scan";
  EXPECT_EQ(indexed_hash("Notes/b1.md"), std::nullopt);
  EXPECT_EQ(indexed_hash("Notes/b2.md"), hash_on_disk("Notes/b2.md"));
  EXPECT_EQ(indexed_hash("c.md"), hash_on_disk("c.md")) << "the scan reaches every note";
}

TEST_F(MoveCommandsTest, JournalMoveTakesTheRootAgentsFileAlongAsANote) {
  write("AGENTS.md", "Be brief.\n");
  open_with_index();
  EXPECT_EQ(run(journal_move, "journal_move", {{"path", "AGENTS.md"}, {"destFolder", "Guides"}}),
            step("Guides/AGENTS.md", 1));
  EXPECT_FALSE(exists("AGENTS.md"));
  settle();
  EXPECT_EQ(indexed_hash("Guides/AGENTS.md"), hash_on_disk("Guides/AGENTS.md"));
  EXPECT_TRUE(has_row("Guides/AGENTS.md"));

  EXPECT_EQ(run(journal_rename, "journal_rename",
                {{"path", "Guides/AGENTS.md"}, {"newFilename", "Agents guide"}}),
            step("Guides/Agents guide.md", 2));
  // Step 2 has to go first: step 1 moves Guides/AGENTS.md back, and the file bears that name again
  // only after this undo.
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(2)),
            restored("Guides/Agents guide.md", "Guides/AGENTS.md"));
  // Back at the root it is the one-off file again: no document, no row.
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)),
            restored("Guides/AGENTS.md", "AGENTS.md"));
  EXPECT_EQ(read("AGENTS.md"), "Be brief.\n");
  settle();
  EXPECT_EQ(indexed_hash("Guides/AGENTS.md"), std::nullopt);
  EXPECT_EQ(indexed_hash("AGENTS.md"), std::nullopt);
  EXPECT_FALSE(has_row("Guides/AGENTS.md"));
  EXPECT_FALSE(has_row("AGENTS.md"));
}

TEST_F(MoveCommandsTest, TheFiftyFirstStepPushesOutTheFirst) {
  for (int i = 1; i <= 51; ++i) write("n" + std::to_string(i) + ".md", "# N\n");
  open_vault();
  for (uint64_t id = 1; id <= 51; ++id) {
    const std::string note = "n" + std::to_string(id) + ".md";
    ASSERT_EQ(run(journal_move, "journal_move", {{"path", note}, {"destFolder", "Done"}}),
              step("Done/" + note, id));
  }
  // Fifty steps are kept, so keeping step 51 dropped step 1. Its move stays done; only the way
  // back is lost.
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)), gone());
  EXPECT_TRUE(exists("Done/n1.md"));
  // Newest to oldest, ending at 2: exactly the fifty steps still kept.
  for (uint64_t id = 51; id >= 2; --id) {
    const std::string note = "n" + std::to_string(id) + ".md";
    EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(id)), restored("Done/" + note, note));
  }
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(51)), gone()) << "undone once only";
  // Ids go on counting: none is given twice.
  EXPECT_EQ(run(journal_move, "journal_move", {{"path", "n2.md"}, {"destFolder", "Done"}}),
            step("Done/n2.md", 52));
}

TEST_F(MoveCommandsTest, AStepIntoItsOwnFolderIsKeptEmptyAndUndoesToNothing) {
  write("A/a.md", "# A\n");
  open_vault();
  EXPECT_EQ(run(journal_move, "journal_move", {{"path", "A/a.md"}, {"destFolder", "A"}}),
            step("A/a.md", 1));
  // An empty array, not the error of gone(): the step was found, and its journal held no moves.
  // The unknown id 99 below gets the error.
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)), Json::array());
  EXPECT_EQ(read("A/a.md"), "# A\n");
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(99)), gone());
}

TEST_F(MoveCommandsTest, IdsStartOverWhenTheVaultIsOpenedAgain) {
  write("a.md", "# A\n");
  write("b.md", "# B\n");
  const Json open_args = {{"path", fs::canonical(root_).string()}};
  // Qualified because the fixture's own open_vault() would hide the command. A failure object has
  // no noteCount, so finding the key shows that the vault opened.
  ASSERT_TRUE(run(commands::open_vault, "open_vault", open_args).contains("noteCount"));
  EXPECT_EQ(run(journal_move, "journal_move", {{"path", "a.md"}, {"destFolder", "A"}}),
            step("A/a.md", 1));
  EXPECT_EQ(run(journal_move, "journal_move", {{"path", "b.md"}, {"destFolder", "A"}}),
            step("A/b.md", 2));
  ASSERT_EQ(run(commands::close_vault, "close_vault", Json::object()), Json());
  ASSERT_TRUE(run(commands::open_vault, "open_vault", open_args).contains("noteCount"));

  // Asked before any new step is kept, so the id can't match one given since the reopening.
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(2)), gone());
  EXPECT_EQ(run(journal_move, "journal_move", {{"path", "A/a.md"}, {"destFolder", ""}}),
            step("a.md", 1));
  // Id 1 now means the move to the root. The first vault's step 1 would have answered from A/a.md
  // to a.md instead.
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)), restored("a.md", "A/a.md"));
  EXPECT_TRUE(exists("A/b.md")) << "the first vault's step 2 stays done";
  ASSERT_EQ(run(commands::close_vault, "close_vault", Json::object()), Json());
}

TEST_F(MoveCommandsTest, AnUndoRefusedForAnEditedRewriteChangesNothingAndCanBeRetried) {
  write("Notes/a.md", "# A\n");
  write("b.md", "[x](Notes/a.md)\n");
  open_with_index();
  ASSERT_EQ(run(journal_move, "journal_move", {{"path", "Notes/a.md"}, {"destFolder", "Done"}}),
            step("Done/a.md", 1));
  ASSERT_EQ(read("b.md"), "[x](Done/a.md)\n");
  settle();

  write("b.md", "[x](Done/a.md) and more\n");
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)),
            error_object("GENERIC_ERROR",
                         "Generic error: b.md changed since then, so it was left as it is; "
                         "nothing was undone"));
  // The edited note is found before any file is moved; otherwise a.md would be back in Notes while
  // b.md still linked to Done.
  EXPECT_TRUE(exists("Done/a.md"));
  EXPECT_EQ(read("b.md"), "[x](Done/a.md) and more\n");

  // With the edit reverted the same step goes back, rows and index with it.
  write("b.md", "[x](Done/a.md)\n");
  // The failed undo put the step back under its own id, so the same number works again. b.md is
  // written back too but isn't listed, as the answer names moves only.
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)), restored("Done/a.md", "Notes/a.md"));
  EXPECT_EQ(read("b.md"), "[x](Notes/a.md)\n");
  EXPECT_EQ(read("Notes/a.md"), "# A\n");
  EXPECT_TRUE(has_row("Notes/a.md"));
  settle();
  EXPECT_EQ(scans(), 1u);
  EXPECT_EQ(indexed_hash("Done/a.md"), std::nullopt);
  EXPECT_EQ(indexed_hash("Notes/a.md"), hash_on_disk("Notes/a.md"));
  EXPECT_EQ(indexed_hash("b.md"), hash_on_disk("b.md"));
  EXPECT_FALSE(has_row("Done/a.md"));
}

TEST_F(MoveCommandsTest, AMovedNoteGoesBackWithItsEditsUnlessItsOldPlaceIsTaken) {
  write("a.md", "# A\n");
  open_vault();
  ASSERT_EQ(run(journal_move, "journal_move", {{"path", "a.md"}, {"destFolder", "Done"}}),
            step("Done/a.md", 1));
  // An edit to the moved note itself doesn't block the undo, unlike one to a note whose links were
  // rewritten: the file is moved back as it is, not restored from a saved text.
  write("Done/a.md", "# A, edited where it went\n");
  write("a.md", "# Another a\n");
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)),
            error_object("NAME_COLLISION", "A file named 'a.md' already exists in 'vault root'"));
  EXPECT_EQ(read("a.md"), "# Another a\n");
  EXPECT_TRUE(exists("Done/a.md"));

  // Frees the old name. The refused undo kept its step, so the retry needs no new id.
  fs::remove(root_ / "a.md");
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)), restored("Done/a.md", "a.md"));
  EXPECT_EQ(read("a.md"), "# A, edited where it went\n");
}

TEST_F(MoveCommandsTest, ARenameOfTheLetterCaseOnlyIsUndone) {
  write("plan.md", "# Plan\n");
  write("b.md", "[p](plan.md)\n");
  open_vault();
  // The two names differ only in the case of one letter, so the undo must not take the note itself
  // for another file in the way.
  ASSERT_EQ(run(journal_rename, "journal_rename", {{"path", "plan.md"}, {"newFilename", "Plan"}}),
            step("Plan.md", 1));
  EXPECT_EQ(run(journal_undo, "journal_undo", undo_args(1)), restored("Plan.md", "plan.md"));
  EXPECT_EQ(read("plan.md"), "# Plan\n");
  EXPECT_EQ(read("b.md"), "[p](plan.md)\n");
  EXPECT_FALSE(exists("Plan.md"));
}

}  // namespace
}  // namespace velmo::commands
