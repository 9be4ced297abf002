// suggest_for_note through its handler: without an index, with a refused
// argument, and on hand-made vaults whose AppState holds a real notes
// database and a real indexer task.
#include "commands/filing_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/app_state.h"
#include "db/database.h"
#include "runtime/blocking_pool.h"
#include "runtime/fake/recording_event_sink.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "search/index/indexer.h"
#include "testing/scratch_folder.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Upper limit for waiting on the indexer's task; a wait returns as soon as its event comes, so
// only a hang uses it up.
constexpr auto kPatience = std::chrono::seconds(60);

// Holds its own handle to the indexer beside the one in AppState, so a test can wait for the first
// commit and close_vault() can wait for the task to end. A test writes its notes first and then
// calls open_vault(), since nothing watches for later changes. The scratch folder is declared
// first and so is destroyed last, after everything that uses paths inside it.
class FilingCommandsTest : public ::testing::Test {
 protected:
  FilingCommandsTest()
      : paths_(runtime::PathEnvironment{scratch_.path().string(), "", ""}),
        blocking_("test-blocking", 1),
        services_{events_, paths_, blocking_, states_},
        state_(states_.manage<AppState>()),
        root_(scratch_.path() / "vault"),
        data_(scratch_.path() / "data") {
    // Creates the vault root along with the Inbox; fs::canonical in open_vault() throws for a path
    // that does not exist.
    fs::create_directories(root_ / "Inbox");
  }

  // Runs before any member is destroyed, so the indexer's task is waited for while index_events_,
  // to which it reports, is still alive.
  ~FilingCommandsTest() override { close_vault(); }

  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // scan can read it.
    std::ofstream(root_ / rel) << text;
  }

  // Fills AppState as opening the vault does (the database only when
  // `with_database`), waits for the first scan and reloads the reader.
  void open_vault(bool with_database = true) {
    // Resolves symbolic links once, so AppState and the indexer are given the same spelling of the
    // root.
    root_ = fs::canonical(root_);
    {
      std::lock_guard lock(state_.vault_mu);
      state_.vault_root = root_;
    }
    if (with_database) {
      auto outcome = db::Database::open_or_recover(data_);
      // A failed ASSERT leaves only this method, not the test that called it.
      ASSERT_TRUE(outcome.database.has_value());
      std::lock_guard lock(state_.database_mu);
      state_.database = std::make_shared<db::Database>(std::move(*outcome.database));
    }
    // The indexer has a sink of its own, so the wait below sees no events from the command
    // services.
    auto indexer = search::Indexer::open(root_, data_, search::index::AppHandle::of(index_events_));
    ASSERT_TRUE(indexer.has_value()) << indexer.error().message();
    indexer->shutdown();  // no watcher: the notes do not change
    indexer_ = std::make_shared<search::Indexer>(std::move(*indexer));
    {
      std::lock_guard lock(state_.indexer_mu);
      state_.indexer = indexer_;
    }
    // The commit must come before the reload: a reader reloaded earlier would still show the index
    // without the notes.
    ASSERT_TRUE(index_events_.wait_for(search::index::kCommittedEvent, 1, kPatience));
    ASSERT_TRUE(indexer_->reader().reload().has_value());
  }

  // Empties the slots in AppState first, so that indexer_ is the last handle held here. The future
  // has to be taken through that handle before it is dropped, and the wait comes after, since the
  // task ends only once the handles are gone.
  void close_vault() {
    {
      std::lock_guard lock(state_.indexer_mu);
      state_.indexer.reset();
    }
    {
      std::lock_guard lock(state_.database_mu);
      state_.database.reset();
    }
    // Tests that never opened a vault have no task to wait for.
    if (!indexer_) return;
    auto ended = indexer_->task_ended();
    indexer_.reset();
    EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready);
  }

  runtime::CommandOutcome suggest(Json args) {
    // No callback for a later answer is passed: this handler always returns its answer directly.
    runtime::CommandCall call("suggest_for_note", std::move(args), "main", services_);
    return suggest_for_note(call);
  }

  // The answer for the note at `path`, as JSON text.
  std::string suggestions_for(const std::string& path) {
    auto answer = suggest(Json{{"path", path}});
    EXPECT_TRUE(answer.has_value());
    // On failure the check above has already reported; the empty text avoids reading a missing
    // value and matches no expected answer.
    return answer ? answer->dump() : "";
  }

  velmo::testing::ScratchFolder scratch_;
  runtime::fake::RecordingEventSink events_;
  runtime::fake::RecordingEventSink index_events_;
  runtime::PathService paths_;
  runtime::BlockingPool blocking_;
  runtime::ManagedStates states_;
  runtime::CommandServices services_;
  AppState& state_;
  fs::path root_;
  fs::path data_;
  std::shared_ptr<search::Indexer> indexer_;
};

TEST_F(FilingCommandsTest, WithoutAnIndexThereAreNoDestinations) {
  // The indexer slot of a fresh AppState is empty, so the handler answers before it reaches the
  // database slot.
  EXPECT_EQ(suggestions_for("Inbox/idea.md"), R"({"destinations":[]})");
}

TEST_F(FilingCommandsTest, PathIsRequired) {
  // One call lacks the argument and one gives it as a number. Both are refused before AppState is
  // read, so no vault is needed.
  for (const Json& args : {Json::object(), Json{{"path", 3}}}) {
    auto answer = suggest(args);
    ASSERT_FALSE(answer.has_value()) << args.dump();
    EXPECT_THAT(answer.error().json(), ::testing::AllOf(::testing::HasSubstr("invalid args"),
                                                        ::testing::HasSubstr("suggest_for_note"),
                                                        ::testing::HasSubstr("path")));
  }
}

// The Inbox note's two most similar notes lie in Projects/Alpha; one lone
// similar note lies in Projects/Beta; nothing links, nothing was filed.
TEST_F(FilingCommandsTest, TwoSimilarNotesProposeTheirFolder) {
  write("Inbox/idea.md", "# Idea\n\nquantum lattice cryptography research\n");
  write("Projects/Alpha/one.md", "# One\n\nquantum lattice cryptography notes\n");
  write("Projects/Alpha/two.md", "# Two\n\nlattice cryptography and quantum keys\n");
  write("Projects/Beta/three.md", "# Three\n\nquantum physics lectures\n");
  // The Archive also holds two notes with the same words, as many as Alpha, yet the expected
  // answer leaves that folder out.
  write("Archive/old.md", "# Old\n\nquantum lattice cryptography\n");
  write("Archive/older.md", "# Older\n\nquantum lattice cryptography\n");
  // The database slot stays empty, so the computation gets a null database and must answer from
  // the index alone.
  open_vault(/*with_database=*/false);
  EXPECT_EQ(suggestions_for("Inbox/idea.md"),
            R"({"destinations":[{"folder":"Projects/Alpha","reason":"2 similar notes here"}]})");
}

TEST_F(FilingCommandsTest, LinksAndHistoryWithTheDatabase) {
  write("Inbox/health.md", "# Health\n\nsee [[Sleep]], [[Run]] and [[Eat]]\n");
  write("Inbox/own.md", "# Own\n\n[[Later]] and [[Sleep]]\n");
  write("Inbox/Later.md", "# Later\n");
  write("Inbox/reading.md", "# Reading\n\n[[Read]]\n");
  write("Inbox/plain.md", "# Plain\n\nnothing here\n");
  write("Inbox/lattice.md", "# Lattice\n\nquantum lattice cryptography research\n");
  write("Areas/Health/Sleep.md", "# Sleep\n");
  write("Areas/Health/Run.md", "# Run\n");
  write("Areas/Health/Eat.md", "# Eat\n");
  write("Notes/Read.md", "# Read\n");
  write("Projects/Alpha/one.md", "# One\n\nquantum lattice cryptography notes\n");
  write("Projects/Alpha/two.md", "# Two\n\nlattice cryptography and quantum keys\n");
  open_vault();
  {
    // The block releases the lock before suggest_for_note takes the same mutex on this thread;
    // holding it longer would block the test.
    std::lock_guard lock(state_.database_mu);
    // One recorded filing changes the reason: the same two Alpha notes gave "2 similar notes here"
    // in the test without a database.
    ASSERT_TRUE(state_.database->record_filing("Projects/Alpha/one.md", "Projects/Alpha", 1));
  }
  // health.md links to three notes in one folder, so the reason names the first, Sleep, and counts
  // the other two. missing.md was never written and still gets an empty list, not an error.
  const struct {
    std::string path;
    std::string answer;
  } cases[] = {
      {"Inbox/health.md",
       R"({"destinations":[{"folder":"Areas/Health","reason":"Links to Sleep and 2 more here"}]})"},
      // A link into the Inbox itself is no destination.
      {"Inbox/own.md",
       R"({"destinations":[{"folder":"Areas/Health","reason":"Links to Sleep, which lives here"}]})"},
      {"Inbox/reading.md",
       R"({"destinations":[{"folder":"Notes","reason":"Links to Read, which lives here"}]})"},
      {"Inbox/plain.md", R"({"destinations":[]})"},
      {"Inbox/lattice.md",
       R"({"destinations":[{"folder":"Projects/Alpha","reason":"You filed similar notes here"}]})"},
      {"Inbox/missing.md", R"({"destinations":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(suggestions_for(c.path), c.answer) << c.path;
}

}  // namespace
}  // namespace velmo::commands
