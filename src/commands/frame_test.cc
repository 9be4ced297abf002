// The helpers of the command frame: the slots they read, the data folder's
// name, the rows they write and the jobs they queue or drop.
#include "commands/frame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/database.h"
#include "runtime/fake/recording_event_sink.h"
#include "runtime/paths.h"
#include "search/index/indexer.h"
#include "search/index/indexer_task.h"
#include "testing/scratch_folder.h"
#include "vault/note.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using search::index::IndexJob;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr auto kPatience = std::chrono::seconds(60);

// The events, "[indexer] ..." lines and timing marks of the indexers opened.
class RecordingApp {
 public:
  search::index::AppHandle handle() {
    return {&events_, [](std::string_view) {},
            [this](std::string_view line) {
              std::lock_guard lock(mu_);
              lines_.emplace_back(line);
            }};
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  runtime::fake::RecordingEventSink& events() { return events_; }

 private:
  mutable std::mutex mu_;           // guards lines_
  std::vector<std::string> lines_;  // without "[indexer] "
  runtime::fake::RecordingEventSink events_;
};

// A home folder, an XDG data home and a vault inside the home.
class FrameTest : public ::testing::Test {
 protected:
  FrameTest() {
    fs::create_directories(scratch_.path() / "home");
    fs::create_directories(scratch_.path() / "data");
    fs::create_directories(root_);
  }
  ~FrameTest() override {
    // Let every indexer task end before its folders go.
    std::vector<std::shared_future<void>> ended;
    if (state_.indexer) ended.push_back(state_.indexer->task_ended());
    stop_indexer(state_);
    for (auto& task : ended) task.wait_for(kPatience);
  }

  runtime::PathService paths() const {
    return runtime::PathService(runtime::PathEnvironment{(scratch_.path() / "home").string(), "",
                                                         (scratch_.path() / "data").string()});
  }
  void write(const fs::path& root, std::string_view rel, std::string_view text) const {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << text;
  }
  fs::path data_dir() { return *vault_data_dir(paths(), root_); }
  void open_database() {
    auto outcome = db::Database::open_or_recover(data_dir());
    ASSERT_TRUE(outcome.database.has_value());
    state_.database = std::make_shared<db::Database>(std::move(*outcome.database));
  }
  bool has_row(std::string_view path) {
    auto exists = state_.database->note_row_exists(path);
    EXPECT_TRUE(exists.has_value());
    return exists.value_or(false);
  }
  vault::Note note(std::string path) {
    vault::Note n;
    n.path = std::move(path);
    n.title = "T";
    n.hash = "ab";
    return n;
  }

  testing::ScratchFolder scratch_;
  fs::path root_ = scratch_.path() / "home" / "Vault";
  AppState state_;
  RecordingApp app_;
};

TEST_F(FrameTest, VaultServiceCopiesTheRootOrSaysNoVaultOpen) {
  auto none = vault_service(state_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code(), "GENERIC_ERROR");
  EXPECT_EQ(none.error().message(), "Generic error: No vault open");

  state_.vault_root = root_;
  auto root = vault_service(state_);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, root_);
}

TEST_F(FrameTest, ASlotWhoseHolderThrewIsUsableAgain) {
  try {
    auto lock = lock_or_recover(state_.vault_mu);
    throw std::runtime_error("failed while holding the slot");
  } catch (const std::runtime_error&) {
  }
  auto lock = lock_or_recover(state_.vault_mu);
  EXPECT_TRUE(lock.owns_lock());
}

TEST_F(FrameTest, TheDataFolderIsNamedByTheHashOfTheRootsBytesAndCreated) {
  const fs::path vaults = scratch_.path() / "data" / "velmo" / "vaults";
  // Hand-checked with XXH64(seed 0): the text of a root, and one whose hash
  // needs a leading zero.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/ada/Notes", "b868c0231bdc1232"},
      {"/v/6", "0cfce1c531b764d4"},
      // Not UTF-8: the raw bytes, never the text with U+FFFD (whose hash is
      // 7ed0064e84090fd2 for both), so two such vaults keep apart.
      {"/v/a\xff", "1d25198a4acf7e8a"},
      {"/v/a\xfe", "657199da331c420d"},
  };
  for (const auto& [root, name] : cases) {
    auto folder = vault_data_dir(paths(), fs::path(root));
    ASSERT_TRUE(folder.has_value()) << folder.error().message();
    EXPECT_EQ(*folder, vaults / name);
    EXPECT_TRUE(fs::is_directory(*folder));
  }
  // Made again: an existing folder is fine.
  EXPECT_TRUE(vault_data_dir(paths(), fs::path("/v/6")).has_value());
}

TEST_F(FrameTest, TheDataFolderFailsWithoutAnAppDataFolderOrWhenItCannotBeMade) {
  auto nowhere = vault_data_dir(runtime::PathService(runtime::PathEnvironment{}), root_);
  ASSERT_FALSE(nowhere.has_value());
  EXPECT_EQ(nowhere.error().code(), "GENERIC_ERROR");
  EXPECT_THAT(nowhere.error().message(), HasSubstr("Generic error: app data folder: "));

  write(scratch_.path(), "data/velmo/vaults", "a file where the folder goes");
  auto blocked = vault_data_dir(paths(), root_);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), "IO_ERROR");
  EXPECT_THAT(blocked.error().message(), HasSubstr("IO error: "));
}

TEST_F(FrameTest, TheHomeFolderIsResolvedWhenItCanBe) {
  fs::create_directory_symlink(scratch_.path() / "home", scratch_.path() / "link");
  const auto home_at = [&](fs::path home) {
    return home_dir(runtime::PathService(runtime::PathEnvironment{home.string(), "", ""}));
  };
  EXPECT_EQ(home_at(scratch_.path() / "link").value(), scratch_.path() / "home");
  EXPECT_EQ(home_at(scratch_.path() / "gone").value(), scratch_.path() / "gone");

  auto unknown = home_at("");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_THAT(unknown.error().message(), HasSubstr("Generic error: home folder: "));
}

TEST_F(FrameTest, RowsAreWrittenForIndexedNotesOnlyAndNotAtAllWithoutADatabase) {
  // No database: nothing happens, nothing fails.
  upsert_in_db(state_, note("a.md"));
  rename_in_db(state_, "a.md", "b.md");
  rekey_folder_in_db(state_, "A", "B");

  open_database();
  for (const char* path : {"a.md", "Projects/p.md", "Archive/x.md"})
    upsert_in_db(state_, note(path));
  for (const char* path : {"AGENTS.md", ".velmo/x.md", "Projects/.drafts/d.md"}) {
    upsert_in_db(state_, note(path));
    EXPECT_FALSE(has_row(path)) << path;
  }
  rename_in_db(state_, "a.md", "Done/a.md");
  rekey_folder_in_db(state_, "Projects", "Work");
  EXPECT_FALSE(has_row("a.md"));
  EXPECT_TRUE(has_row("Done/a.md"));
  EXPECT_FALSE(has_row("Projects/p.md"));
  EXPECT_TRUE(has_row("Work/p.md"));
  EXPECT_TRUE(has_row("Archive/x.md"));

  // A note recorded again gets its other columns replaced.
  vault::Note changed = note("Work/p.md");
  changed.title = "New";
  upsert_in_db(state_, changed);
  auto rows = state_.database->paths_with_rows();
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(rows->size(), 3u);
}

TEST_F(FrameTest, ANoteRenamedOutOfTheNotesLosesItsRowsInsteadOfCarryingThem) {
  open_database();
  // Each renamed away from a note path: an upper-case ending, the root
  // one-off file, a hidden folder.
  for (const auto& [from, to] : {std::pair{"a.md", "a.MD"}, std::pair{"b.md", "AGENTS.md"},
                                 std::pair{"c.md", ".drafts/c.md"}}) {
    SCOPED_TRACE(to);
    upsert_in_db(state_, note(from));
    ASSERT_TRUE(state_.database->record_filing(from, "Projects", 1).has_value());
    rename_in_db(state_, from, to);
    EXPECT_FALSE(has_row(from));
    EXPECT_FALSE(has_row(to));
  }
  auto filed = state_.database->filing_history();
  ASSERT_TRUE(filed.has_value());
  EXPECT_TRUE(filed->empty()) << filed->front().path;

  // Renamed back into the notes, a file without rows gets none from here:
  // the index job that follows records it.
  rename_in_db(state_, "a.MD", "a.md");
  EXPECT_FALSE(has_row("a.md"));
  // The same path twice is no rename, whatever the path.
  upsert_in_db(state_, note("d.md"));
  rename_in_db(state_, "d.md", "d.md");
  EXPECT_TRUE(has_row("d.md"));
}

TEST_F(FrameTest, TheIndexerIsOpenedOnceForARootAndReplacedForAnother) {
  write(root_, "a.md", "# A\n");
  ensure_indexer(state_, root_, data_dir(), app_.handle());
  ASSERT_NE(state_.indexer, nullptr);
  auto first = state_.indexer;
  ensure_indexer(state_, fs::path(root_.string() + "/"), data_dir(), app_.handle());
  EXPECT_EQ(state_.indexer, first) << "the same root keeps its indexer";

  const fs::path other = scratch_.path() / "home" / "Other";
  fs::create_directories(other);
  auto ended = first->task_ended();
  first.reset();
  ensure_indexer(state_, other, *vault_data_dir(paths(), other), app_.handle());
  ASSERT_NE(state_.indexer, nullptr);
  EXPECT_EQ(state_.indexer->vault_root(), other);
  // The first indexer was stopped and dropped: its task ends by itself.
  EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready);
}

TEST_F(FrameTest, AnIndexThatCannotOpenLeavesTheSlotEmptyAndSaysTheVaultIsNotWatched) {
  write(data_dir(), "skelvan", "a file where the index folder goes");
  ensure_indexer(state_, root_, data_dir(), app_.handle());
  EXPECT_EQ(state_.indexer, nullptr);

  auto lines = app_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], HasSubstr("failed to spawn: IO error: "));
  auto status = app_.events().named("velmo:watcher-status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].target, runtime::EventTarget::all());
  EXPECT_EQ(
      status[0].payload.dump(),
      nlohmann::ordered_json({{"watching", false},
                              {"error", lines[0].substr(std::string("failed to spawn: ").size())}})
          .dump());
  // Jobs are dropped while no indexer runs.
  enqueue_index(state_, IndexJob::full_scan());
}

TEST_F(FrameTest, JobsForPathsOutsideTheIndexAreDroppedAndTheRestReachTheTask) {
  write(root_, "a.md", "# A\n");
  open_database();
  ensure_indexer(state_, root_, data_dir(), app_.handle());
  ASSERT_NE(state_.indexer, nullptr);
  ASSERT_TRUE(app_.events().wait_for(search::index::kCommittedEvent, 1, kPatience));
  ASSERT_TRUE(has_row("a.md"));

  // The task itself would index any path it is sent; only the queue keeps
  // the one-off file and hidden notes out.
  write(root_, "AGENTS.md", "# Agents\n");
  write(root_, ".velmo/x.md", "# Hidden\n");
  write(root_, "b.md", "# B\n");
  enqueue_index(state_, IndexJob::changed("AGENTS.md"));
  enqueue_index(state_, IndexJob::changed(".velmo/x.md"));
  enqueue_index(state_, IndexJob::changed("/AGENTS.md"));
  enqueue_index(state_, IndexJob::removed("a.md"));
  write(root_, "c.MD", "# Not a note\n");
  enqueue_index(state_, IndexJob::changed("c.MD"));
  enqueue_index(state_, IndexJob::changed("b.md"));
  ASSERT_TRUE(app_.events().wait_for(search::index::kCommittedEvent, 2, kPatience));
  EXPECT_FALSE(has_row("c.MD")) << "only notes reach the task";
  EXPECT_FALSE(has_row("AGENTS.md"));
  EXPECT_FALSE(has_row(".velmo/x.md"));
  EXPECT_FALSE(has_row("a.md"));
  EXPECT_TRUE(has_row("b.md"));
}

TEST_F(FrameTest, AJournalMovesRowsThenQueuesRemovalsAndChanges) {
  write(root_, "a.md", "# A\n");
  write(root_, "c.md", "[[a]]\n");
  open_database();
  ensure_indexer(state_, root_, data_dir(), app_.handle());
  ASSERT_NE(state_.indexer, nullptr);
  ASSERT_TRUE(app_.events().wait_for(search::index::kCommittedEvent, 1, kPatience));

  // a.md was renamed to Done/b.md and c.md's link rewritten.
  fs::create_directories(root_ / "Done");
  fs::rename(root_ / "a.md", root_ / "Done" / "b.md");
  write(root_, "c.md", "[[Done/b]]\n");
  const std::vector<vault::PathMove> renames = {{"a.md", "Done/b.md"}};
  const std::vector<vault::FileChange> changes = {{"c.md", "[[a]]\n", "[[Done/b]]\n"}};
  apply_journal_to_index(state_, renames, changes);
  EXPECT_FALSE(has_row("a.md")) << "the row moved before any job ran";
  EXPECT_TRUE(has_row("Done/b.md"));

  ASSERT_TRUE(app_.events().wait_for(search::index::kCommittedEvent, 2, kPatience));
  auto links = state_.database->link_rows();
  ASSERT_TRUE(links.has_value());
  ASSERT_EQ(links->size(), 1u);
  EXPECT_EQ((*links)[0].target_path, std::optional<std::string>("Done/b.md"));
}

}  // namespace
}  // namespace velmo::commands
