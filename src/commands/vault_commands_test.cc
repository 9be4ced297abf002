// The vault commands through their handlers: what each answers, what it
// leaves in AppState, and what becomes of the indexer and the database.
#include "commands/vault_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/frame.h"
#include "db/database.h"
#include "db/sql.h"
#include "db/sqlite.h"
#include "runtime/fake/recording_event_sink.h"
#include "search/index/indexer.h"
#include "search/index/indexer_task.h"
#include "testing/scratch_folder.h"
#include "vault/vault.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using runtime::CommandHandler;
using ::testing::HasSubstr;

// An upper bound, not a delay: each wait that uses it returns as soon as its condition holds, so
// only a failing test takes the full minute.
constexpr auto kPatience = std::chrono::seconds(60);
constexpr std::string_view kCommitted = search::index::kCommittedEvent;

// Polls the condition every 10 ms, testing it before the clock: a condition that already holds
// returns true without a sleep, and one that turns true during the last sleep still counts even if
// the deadline has just passed.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A home folder holding the vaults "Notes" and "Other", the app's data and
// configuration folders, and the app's services around one AppState.
class VaultCommandsTest : public ::testing::Test {
 protected:
  // The folders come first because the path service and the notes below rely on them. AppState has
  // to be managed here, since the handlers fetch it with `call.state<AppState>()`.
  VaultCommandsTest() {
    for (const char* folder : {"home/Notes", "home/Other", "data", "config"}) {
      fs::create_directories(scratch_.path() / folder);
    }
    write(notes_, "a.md", "# A\n\nSee [[b]].\n");
    write(notes_, "Projects/b.md", "# B\n- [ ] a task\n");
    write(other_, "c.md", "# C\n");
    states_.manage<AppState>();
  }
  ~VaultCommandsTest() override {
    // Every indexer task ends before its folders go.
    indexer();
    // The call above has recorded the running indexer's future in `tasks_`; close_vault empties
    // the slot, after which that future could no longer be reached.
    run(close_vault);
    for (auto& ended : tasks_) ended.wait_for(kPatience);
  }

  AppState& state() { return states_.get<AppState>(); }
  // Creates missing parent folders and replaces a file that is already there. The stream is a
  // temporary, closed at the end of the statement, so the text is on its way to the file before
  // the next step of a test reads it.
  static void write(const fs::path& root, std::string_view rel, std::string_view text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  // The same lookup the commands make, so a test can damage, lock or block the very files that
  // open_vault will use. It dereferences the result unchecked and so requires the lookup to
  // succeed.
  fs::path data_dir(const fs::path& root) { return *vault_data_dir(paths_, root); }

  // The handler's answer: its JSON result, or the JSON of its failure.
  Json run(CommandHandler handler, const Json& args = Json::object(), std::string name = "cmd") {
    // Success and failure both come back as plain JSON, so a test tells them apart by content:
    // null or a result object on one side, a code and message, or a bare string for bad arguments,
    // on the other.
    runtime::CommandCall call(std::move(name), args, "main", services_);
    auto outcome = handler(call);
    if (outcome) return *outcome;
    return Json::parse(outcome.error().json());
  }
  Json open(const fs::path& path) { return run(open_vault, {{"path", path.string()}}); }

  // The running indexer, kept so the test waits for its task at the end.
  std::shared_ptr<search::Indexer> indexer() {
    auto lock = lock_or_recover(state().indexer_mu);
    // Each call while an indexer runs adds its future again. Duplicates cost nothing at the end,
    // as waiting on a finished future returns at once.
    if (state().indexer) tasks_.push_back(state().indexer->task_ended());
    return state().indexer;
  }
  // The copy outlives the lock and keeps that Database, with its connection, open even after a
  // command has put another one into the slot.
  std::shared_ptr<db::Database> database() {
    auto lock = lock_or_recover(state().database_mu);
    return state().database;
  }
  // False stands for three cases: no such row, the database off, or a failed query. That lets
  // `eventually` call it while the slot is still changing. The slot's lock is held for the whole
  // query.
  bool has_row(std::string_view path) {
    auto lock = lock_or_recover(state().database_mu);
    if (!state().database) return false;
    return state().database->note_row_exists(path).value_or(false);
  }
  // Whether the database holds every secondary index: a first scan builds
  // them after its commit on a thread of its own, writing as it goes.
  bool indexes_built() {
    // Works on its own reference instead of holding the slot's lock during the query, so a change
    // of the slot meanwhile cannot close this connection.
    const std::shared_ptr<db::Database> db = database();
    if (!db) return false;
    // The name pattern leaves out the indexes SQLite makes by itself for keys, which are named
    // `sqlite_autoindex_...`, so the count can be compared with the size of kSecondaryIndexes.
    auto count = db->connection().prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'");
    return count && count->step().value_or(false) &&
           count->int64(0) == static_cast<int64_t>(std::size(db::sql::kSecondaryIndexes));
  }
  size_t commits() { return events_.named(kCommitted).size(); }
  bool committed(size_t count) { return events_.wait_for(kCommitted, count, kPatience); }

  // Declared first, so it is built before the paths derived from it and destroyed last, after the
  // states and services that work inside the folder.
  testing::ScratchFolder scratch_;
  fs::path home_ = scratch_.path() / "home";
  fs::path notes_ = home_ / "Notes";
  fs::path other_ = home_ / "Other";
  runtime::fake::RecordingEventSink events_;
  // Home, configuration and data all point into the scratch folder, so the commands resolve their
  // folders there and not in the real user's home.
  runtime::PathService paths_{runtime::PathEnvironment{
      home_.string(), (scratch_.path() / "config").string(), (scratch_.path() / "data").string()}};
  runtime::BlockingPool blocking_{"test-blocking", 1};
  runtime::ManagedStates states_;
  runtime::CommandServices services_{events_, paths_, blocking_, states_};
  std::vector<std::shared_future<void>> tasks_;  // every indexer task seen
};

TEST_F(VaultCommandsTest, OpeningAnswersTheVaultAndFillsEverySlot) {
  Json info = open(notes_);
  ASSERT_EQ(info.value("path", ""), notes_.string()) << info.dump();
  // The expected count is read from the vault afterwards rather than written as a number, because
  // open_vault seeds AGENTS.md before it takes its own count.
  EXPECT_EQ(info["noteCount"], vault::Vault::at(notes_).get_info()->note_count);
  EXPECT_TRUE(info["folders"].is_array());
  EXPECT_FALSE(info.contains("indexNotice"));
  EXPECT_TRUE(fs::exists(notes_ / "AGENTS.md"));
  EXPECT_TRUE(fs::is_directory(notes_ / ".velmo"));

  EXPECT_EQ(vault_service(state()).value(), notes_);
  ASSERT_NE(database(), nullptr);
  ASSERT_NE(indexer(), nullptr);
  EXPECT_EQ(indexer()->vault_root(), notes_);
  // The notes' rows are written by the indexer's task, not by open_vault, so they can be looked
  // for only after its first commit.
  ASSERT_TRUE(committed(1));
  EXPECT_TRUE(has_row("a.md"));
  EXPECT_TRUE(has_row("Projects/b.md"));
  EXPECT_FALSE(has_row("AGENTS.md"));
}

TEST_F(VaultCommandsTest, ReopeningKeepsTheIndexerAndASecondVaultStopsTheFirst) {
  open(notes_);
  auto first = indexer();
  // Holding this reference also makes the comparison below sound: while the old Database is alive,
  // a new one cannot be allocated at the same address.
  auto first_database = database();
  ASSERT_NE(first, nullptr);

  Json again = open(notes_);
  EXPECT_EQ(again["path"], notes_.string());
  EXPECT_EQ(indexer(), first) << "the running indexer of the same root is kept";
  EXPECT_NE(database(), first_database) << "the connection is a new one";

  // The future is taken first, then the test's own references go, so that nothing here keeps the
  // first indexer or its database alive while the second vault opens.
  auto first_ended = first->task_ended();
  first.reset();
  first_database.reset();
  Json other = open(other_);
  EXPECT_EQ(other["path"], other_.string());
  EXPECT_EQ(vault_service(state()).value(), other_);
  ASSERT_NE(indexer(), nullptr);
  EXPECT_EQ(indexer()->vault_root(), other_);
  EXPECT_EQ(first_ended.wait_for(kPatience), std::future_status::ready)
      << "the first vault's indexer task ends";
}

TEST_F(VaultCommandsTest, ClosingEmptiesEverySlotAndStopsTheIndexerTwiceOver) {
  open(notes_);
  // Taken before closing, since afterwards the slot holds no indexer to ask.
  auto ended = indexer()->task_ended();
  EXPECT_EQ(run(close_vault), Json(nullptr));
  EXPECT_FALSE(vault_service(state()).has_value());
  EXPECT_EQ(database(), nullptr);
  EXPECT_EQ(indexer(), nullptr);
  EXPECT_TRUE(state().journals.empty());
  EXPECT_EQ(state().journals.last_id(), 0u);
  // Closed means the task has let go of the index and sends nothing more:
  // the same vault reopens at once and the app may go.
  EXPECT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(run(close_vault), Json(nullptr));
}

TEST_F(VaultCommandsTest, ADamagedDatabaseIsRebuiltAndANewIndexerFillsIt) {
  open(notes_);
  auto first_ended = indexer()->task_ended();
  ASSERT_TRUE(committed(1));
  ASSERT_TRUE(has_row("a.md"));

  // Damage the file under both open connections, with every page written
  // back from the write-ahead log first, so the damage is what a new
  // connection reads: once the scan's index build is done, which would
  // otherwise write pages to the log after the damage.
  ASSERT_TRUE(eventually([&] { return indexes_built(); }));
  ASSERT_TRUE(
      database()->connection().execute_batch("PRAGMA wal_checkpoint(TRUNCATE)").has_value());
  {
    // Opening for both reading and writing keeps the file's contents; writing alone would truncate
    // it, and SQLite takes an empty file for a new database, not a damaged one. The 100 bytes
    // overwritten are exactly SQLite's file header. The enclosing block closes the stream, and so
    // flushes it, before the vault is reopened.
    std::fstream file(data_dir(notes_) / "db.sqlite",
                      std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(0);
    file << std::string(100, 'x');
  }
  Json info = open(notes_);
  EXPECT_EQ(info["indexNotice"], Json({{"kind", "rebuilt"}})) << info.dump();
  // The old indexer's connection writes into the file set aside: a new one
  // must scan the notes into the fresh database.
  EXPECT_EQ(first_ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_NE(indexer(), nullptr);
  // Looks for the rows themselves, because the old indexer's commit is already among the recorded
  // events. `has_row` reads the slot, which now holds the fresh database.
  EXPECT_TRUE(eventually([&] { return has_row("a.md") && has_row("Projects/b.md"); }));
}

TEST_F(VaultCommandsTest, ALockedDatabaseIsOffUntilARescanFindsItFree) {
  const fs::path file = data_dir(notes_) / "db.sqlite";
  // Creates the file with its schema; the temporary Database closes at the end of the statement,
  // leaving the holder below as the only connection.
  ASSERT_TRUE(db::Database::open_at(file).has_value());
  auto holder = db::Connection::open(file, db::Connection::Mode::kReadWriteCreate);
  ASSERT_TRUE(holder.has_value());
  // Takes the write lock. `open_at` sets the user version inside a transaction, which needs that
  // lock too, so it waits out its busy timeout and fails.
  ASSERT_TRUE(holder->execute_batch("BEGIN EXCLUSIVE").has_value());

  Json info = open(notes_);
  EXPECT_EQ(
      info["indexNotice"],
      Json({{"kind", "off"}, {"reason", "another copy of Velmo or another app is using it"}}));
  EXPECT_EQ(database(), nullptr);
  ASSERT_NE(indexer(), nullptr) << "the vault is searched without rows";
  // A bare address, only compared and never dereferenced, so the test does not keep the indexer
  // alive itself.
  const search::Indexer* running = indexer().get();
  auto running_ended = indexer()->task_ended();

  // Still locked: nothing changes and no scan is queued.
  Json still = run(rescan_vault);
  EXPECT_EQ(still, Json({{"code", "MESSAGE"},
                         {"message",
                          "Velmo still can't use its index for this vault (another copy of Velmo "
                          "or another app is using it). Your notes are fine."}}));
  EXPECT_EQ(database(), nullptr);
  EXPECT_EQ(indexer().get(), running);

  ASSERT_TRUE(holder->execute_batch("ROLLBACK").has_value());
  // With the database off, rescan_vault opens it, stores it and restarts the indexer; the zero
  // wait below checks that the old task had ended before the command returned.
  EXPECT_EQ(run(rescan_vault), Json(nullptr));
  ASSERT_NE(database(), nullptr);
  EXPECT_EQ(running_ended.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "indexing restarts on the database";
  ASSERT_NE(indexer(), nullptr);
  EXPECT_TRUE(eventually([&] { return has_row("a.md"); }));
}

TEST_F(VaultCommandsTest, RescanningNeedsAVaultAndWithADatabaseOnlyQueuesAFullScan) {
  // Asked before any vault is open: the command fails at `vault_service`, ahead of the database
  // and the indexer.
  EXPECT_EQ(run(rescan_vault),
            Json({{"code", "GENERIC_ERROR"}, {"message", "Generic error: No vault open"}}));

  open(notes_);
  auto running = indexer();
  auto connection = database();
  ASSERT_TRUE(committed(1));
  write(notes_, "new.md", "# New\n");
  EXPECT_EQ(run(rescan_vault), Json(nullptr));
  EXPECT_EQ(indexer(), running);
  EXPECT_EQ(database(), connection);
  // The scan finds the note that no job announced.
  ASSERT_TRUE(committed(2));
  // Polled rather than read once, so the test does not depend on which commit brings the row.
  EXPECT_TRUE(eventually([&] { return has_row("new.md"); }));
}

TEST_F(VaultCommandsTest, AnIndexThatCannotOpenLeavesTheVaultOpenAndSaysItIsNotWatched) {
  write(data_dir(notes_), "skelvan", "a file where the index folder goes");
  Json info = open(notes_);
  EXPECT_EQ(info["path"], notes_.string());
  EXPECT_EQ(indexer(), nullptr);
  // open_vault fills the vault root and database slots before it starts the indexer, so an index
  // that fails to open undoes neither.
  EXPECT_NE(database(), nullptr);
  auto status = events_.named("velmo:watcher-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].payload["watching"], false);
  EXPECT_THAT(status[0].payload["error"].get<std::string>(), HasSubstr("IO error: "));

  // Rescanning retries it.
  fs::remove(data_dir(notes_) / "skelvan");
  // The database is on, so this goes through `ensure_indexer`, which starts an indexer because
  // none is running.
  EXPECT_EQ(run(rescan_vault), Json(nullptr));
  EXPECT_NE(indexer(), nullptr);
}

TEST_F(VaultCommandsTest, RefusedAndMissingFoldersLeaveTheOpenVaultOpen) {
  open(notes_);
  auto running = indexer();
  // The folder must exist: only a path that resolves reaches the refusal check, and a missing one
  // would answer VAULT_NOT_FOUND instead.
  fs::create_directories(home_ / "Library" / "Stuff");
  // Some of these are real system folders. The refusal comes before `Vault::open` and the seeding
  // of AGENTS.md, so nothing is written into them.
  const std::vector<std::pair<fs::path, std::string>> refused = {
      {home_, "That's your whole home folder."},
      {"/", "That folder holds your whole disk."},
      {"/usr", "or your apps rely on."},
      {home_ / "Library" / "Stuff", "That's inside your Library folder"},
  };
  for (const auto& [path, reason] : refused) {
    Json answer = open(path);
    EXPECT_EQ(answer["code"], "MESSAGE") << path;
    EXPECT_THAT(answer.value("message", ""), HasSubstr(reason)) << path;
  }
  const std::string missing = (home_ / "gone").string();
  // The second path has a NUL byte in the middle, built from a one-character string because a
  // literal would end there. The answer must repeat the path whole, including what follows the
  // byte.
  for (const std::string& path : {missing, missing + std::string(1, '\0') + "x", std::string()}) {
    EXPECT_EQ(run(open_vault, {{"path", path}}),
              Json({{"code", "VAULT_NOT_FOUND"}, {"message", "Vault not found at path: " + path}}));
  }
  EXPECT_EQ(vault_service(state()).value(), notes_);
  EXPECT_EQ(indexer(), running);

  // The command's name is passed here because it appears in the text. Bad arguments answer a bare
  // string, not an object with a code.
  EXPECT_EQ(run(open_vault, Json::object(), "open_vault"),
            Json("invalid args `path` for command `open_vault`: command open_vault missing "
                 "required key path"));
}

TEST_F(VaultCommandsTest, OpeningsRunOneAfterAnotherSoEverySlotNamesOneVault) {
  // Either vault may win a round, so the test asks only that the root and the indexer agree.
  // Without `vault_switch_mu` the two openings could interleave, since each slot is locked
  // separately, and leave one vault's root beside the other's indexer.
  for (int round = 0; round < 3; ++round) {
    std::jthread a([&] { open(notes_); });
    std::jthread b([&] { open(other_); });
    a.join();
    b.join();
    auto root = vault_service(state());
    ASSERT_TRUE(root.has_value());
    ASSERT_NE(indexer(), nullptr);
    EXPECT_EQ(indexer()->vault_root(), *root) << "round " << round;
  }
}

TEST_F(VaultCommandsTest, ANewVaultIsNamedAfterTheFirstUsableFolder) {
  const fs::path documents = home_ / "Documents";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    fs::path expected;
  };
  // The cases run in order on one tree, each starting from what the last one left. Removing
  // `.velmo` in the fifth turns "Velmo" with its n.md into an ordinary folder, so "Velmo 2" is
  // made; the sixth puts a note into that one, and the answer moves on to "Velmo 3".
  const std::vector<Case> cases = {
      {"nothing there yet", [] {}, documents / "Velmo"},
      {"an empty folder", [&] { fs::create_directories(documents / "Velmo"); },
       documents / "Velmo"},
      {"only hidden entries", [&] { write(documents, "Velmo/.DS_Store", "x"); },
       documents / "Velmo"},
      {"a vault already",
       [&] {
         write(documents, "Velmo/n.md", "x");
         fs::create_directories(documents / "Velmo/.velmo");
       },
       documents / "Velmo"},
      {"a folder of other things",
       [&] {
         fs::remove_all(documents / "Velmo/.velmo");
         write(documents, "Velmo/n.md", "x");
       },
       documents / "Velmo 2"},
      {"the next number", [&] { write(documents, "Velmo 2/n.md", "x"); }, documents / "Velmo 3"},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(run(create_vault), Json(c.expected.string())) << c.name;
    // A null parent means the same as none. The folder made by the call above is still usable, so
    // the second call answers it again instead of taking the next number.
    EXPECT_EQ(run(create_vault, {{"parent", nullptr}}), Json(c.expected.string())) << c.name;
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.name;
  }

  EXPECT_EQ(run(create_vault, {{"parent", other_.string()}}), Json((other_ / "Velmo").string()));
  const std::string gone = (home_ / "gone").string();
  EXPECT_EQ(run(create_vault, {{"parent", gone}}),
            Json({{"code", "VAULT_NOT_FOUND"}, {"message", "Vault not found at path: " + gone}}));
  // Refused where it lands: the folder made stays.
  fs::create_directories(home_ / "Library");
  Json library = run(create_vault, {{"parent", (home_ / "Library").string()}});
  EXPECT_EQ(library["code"], "MESSAGE");
  EXPECT_TRUE(fs::is_directory(home_ / "Library" / "Velmo"));
}

TEST_F(VaultCommandsTest, AFolderIsJudgedWhereItResolves) {
  EXPECT_EQ(run(check_vault_folder, {{"path", other_.string()}}), Json({{"kind", "fine"}}));
  // Opening is what turns the folder into a vault: it held only notes before, and the check now
  // answers "vault" where the unopened one above is "fine".
  open(notes_);
  EXPECT_EQ(run(check_vault_folder, {{"path", notes_.string()}}), Json({{"kind", "vault"}}));
  EXPECT_EQ(run(check_vault_folder, {{"path", home_.string()}})["kind"], "refused");
  const std::string gone = (home_ / "gone").string();
  EXPECT_EQ(run(check_vault_folder, {{"path", gone}}),
            Json({{"code", "VAULT_NOT_FOUND"}, {"message", "Vault not found at path: " + gone}}));
}

}  // namespace
}  // namespace velmo::commands
