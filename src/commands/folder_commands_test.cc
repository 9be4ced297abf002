// The folder commands through their handlers: their answers and errors, the
// rows they re-key, and the full scans they queue. The scans are counted on
// an indexer of a second, quiet vault: nothing changes there, so every scan
// its task runs was queued by a command, and a job queued after a command
// shows that nothing more came before it.
#include "commands/folder_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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
#include "runtime/fake/recording_event_sink.h"
#include "search/index/indexer.h"
#include "search/index/indexer_task.h"
#include "testing/scratch_folder.h"
#include "testing/trash_home.h"
#include "vault/note.h"
#include "vault/vault.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using runtime::CommandHandler;
using search::index::IndexJob;
using ::testing::ElementsAre;

// The longest any single wait lasts. A wait that polls returns as soon as its condition holds, so
// this much time is spent only when something fails to happen.
constexpr auto kPatience = std::chrono::seconds(60);
// The whole line is compared, count included: a scan that had absorbed other queued jobs would
// report a number other than 0 and fail the comparison.
constexpr std::string_view kScanLine = "full scan started (0 queued jobs folded in)";

// Polls `condition` every 10 ms and answers false once kPatience has passed. The condition is
// tested before the clock, so one that already holds returns at once, without sleeping.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The "[indexer]" lines of the quiet vault's indexer.
class RecordingApp {
 public:
  // The handle points at events_ and its second callback captures `this`, so this object must
  // outlive every indexer opened with it. The lock is there because lines are written by the
  // indexer's task while the test reads them.
  search::index::AppHandle handle() {
    return {&events_, [](std::string_view) {},
            [this](std::string_view line) {
              std::lock_guard lock(mu_);
              lines_.emplace_back(line);
            }};
  }
  // Answers a copy, so callers can go through the lines without the lock while the task appends
  // more.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;           // guards lines_
  std::vector<std::string> lines_;  // without "[indexer] "
  runtime::fake::RecordingEventSink events_;
};

// A fixture with two vaults. The commands work on root_ through state().vault_root and the
// database, while the indexer slot holds the quiet vault's indexer. enqueue_index sends to
// whatever indexer is in the slot, without comparing roots, so the jobs the commands queue for
// root_ end up there and can be counted.
class FolderCommandsTest : public ::testing::Test {
 protected:
  FolderCommandsTest() {
    velmo::testing::use_private_trash();
    // state() looks AppState up by its type, so it has to be registered before the first use, even
    // in a test that opens no vault: the destructor asks for it too.
    states_.manage<AppState>();
  }
  ~FolderCommandsTest() override {
    // The future has to be taken before stop_indexer, which empties the slot. It stays empty when
    // the test never opened a vault.
    std::optional<std::shared_future<void>> ended;
    if (state().indexer) ended = state().indexer->task_ended();
    stop_indexer(state());
    // stop_indexer waits no longer than kIndexerHandOver (30 s). This gives a slow task up to
    // kPatience more, since the task still writes to app_, which is destroyed right after.
    if (ended) ended->wait_for(kPatience);
  }

  AppState& state() { return states_.get<AppState>(); }
  void write(std::string_view rel, std::string_view text) const {
    fs::create_directories((root_ / rel).parent_path());
    // Binary mode writes the bytes as given. The temporary stream closes at the end of the
    // statement, so the file is complete when write() returns.
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }

  // The vault open with its notes' rows, and the quiet vault's indexer.
  void open_vault() {
    ASSERT_TRUE(vault::Vault::open(root_).has_value());
    // vault_service reads the root from here; until it is set, the commands answer "No vault
    // open".
    state().vault_root = root_;
    auto database = db::Database::open_or_recover(scratch_.path() / "data");
    ASSERT_TRUE(database.database.has_value());
    state().database = std::make_shared<db::Database>(std::move(*database.database));
    // The rows are written directly because the indexer watches the other vault and never records
    // these notes. Without them the re-keying tests would have nothing to move.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().extension() != ".md") continue;
      // Rows are keyed by the path relative to the root with "/" separators, such as
      // "Projects/b.md", which is the form has_row is asked for.
      auto note = vault::Note::read(root_, fs::relative(entry.path(), root_).generic_string());
      ASSERT_TRUE(note.has_value());
      upsert_in_db(state(), *note);
    }
    fs::create_directories(scratch_.path() / "quiet");
    auto indexer = search::Indexer::open(fs::canonical(scratch_.path() / "quiet"),
                                         scratch_.path() / "quiet-data", app_.handle());
    ASSERT_TRUE(indexer.has_value()) << indexer.error().message();
    state().indexer = std::make_shared<search::Indexer>(std::move(*indexer));
    // Opening an indexer runs one scan of its own. Waiting for it gives every test the same start:
    // a total of 1 later means the commands queued nothing, and 2 means they queued one scan.
    ASSERT_TRUE(eventually([&] { return scans() == 1; }));
  }

  // Calls the handler directly on the test's thread. A failure comes back as its parsed JSON, so
  // answers and errors are compared the same way; a command that answers null gives Json(). `name`
  // matters only where an error quotes the command's name.
  Json run(CommandHandler handler, const Json& args = Json::object(), std::string name = "cmd") {
    runtime::CommandCall call(std::move(name), args, "main", services_);
    auto outcome = handler(call);
    if (outcome) return *outcome;
    return Json::parse(outcome.error().json());
  }

  bool has_row(std::string_view path) {
    return state().database->note_row_exists(path).value_or(false);
  }
  // Counts scans that have started, whether or not they have committed yet.
  size_t scans() {
    auto lines = app_.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& l) {
      return l.starts_with("full scan started");
    }));
  }
  size_t lines_starting(std::string_view prefix) {
    auto lines = app_.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                             [&](const auto& l) { return l.starts_with(prefix); }));
  }
  // Waits for `expected` scans to have run, then queues a job behind
  // whatever the commands queued and waits until the task has reached it
  // (or has started another scan); answers every scan line written.
  std::vector<std::string> scans_after_settling(size_t expected) {
    // As many commits as starts means no counted scan is still running when the sentinel is
    // queued.
    EXPECT_TRUE(eventually(
        [&] { return scans() >= expected && lines_starting("full scan committed") >= scans(); }));
    // The number grows with each call in the process, so a line left by an earlier sentinel cannot
    // be taken for this one.
    static int sentinels = 0;
    const std::string sentinel = "sentinel-" + std::to_string(++sentinels) + ".md";
    // The path is an ordinary note path, so enqueue_index lets it through. No such file exists in
    // the quiet vault, so the task logs a failed upsert, and that line shows the task has got past
    // everything queued before it.
    enqueue_index(state(), IndexJob::changed(sentinel));
    EXPECT_TRUE(eventually([&] {
      // One scan too many already settles the outcome, so the wait ends there instead of depending
      // on the sentinel's own line.
      return lines_starting("upsert " + sentinel + " failed") > 0 || scans() > expected;
    }));
    std::vector<std::string> out;
    for (const auto& line : app_.lines()) {
      if (line.starts_with("full scan started")) out.push_back(line);
    }
    return out;
  }

  velmo::testing::ScratchFolder scratch_;
  // The folder must exist before fs::canonical can resolve it, hence the lambda. It reads
  // scratch_, which therefore has to be declared first.
  fs::path root_ = [this] {
    fs::create_directories(scratch_.path() / "vault");
    return fs::canonical(scratch_.path() / "vault");
  }();
  // Declared before states_, so it is destroyed after the AppState whose indexer writes to it.
  RecordingApp app_;
  runtime::fake::RecordingEventSink events_;
  runtime::PathService paths_{runtime::PathEnvironment{(scratch_.path() / "home").string(), "",
                                                       (scratch_.path() / "data").string()}};
  runtime::BlockingPool blocking_{"test-blocking", 1};
  runtime::ManagedStates states_;
  // Built from the four members above it, so it comes last.
  runtime::CommandServices services_{events_, paths_, blocking_, states_};
};

TEST_F(FolderCommandsTest, EveryCommandNeedsAnOpenVault) {
  // The arguments are complete for every command, because a missing key is refused with a
  // different answer, as the next test shows.
  const std::vector<std::pair<CommandHandler, Json>> calls = {
      {list_folders, Json::object()},
      {create_folder, {{"parent", ""}, {"name", "A"}}},
      {create_folder_path, {{"path", "A/B"}}},
      {rename_folder, {{"path", "A"}, {"newName", "B"}}},
      {move_folder, {{"path", "A"}, {"destParent", ""}}},
      {delete_folder, {{"path", "A"}}},
      {set_folder_color, {{"path", "A"}, {"color", nullptr}}},
      {folder_colors, Json::object()},
      {set_folder_order, {{"parent", ""}, {"children", Json::array()}}},
  };
  for (const auto& [handler, args] : calls) {
    SCOPED_TRACE(args.dump());
    const Json answer = run(handler, args);
    EXPECT_EQ(answer.value("code", ""), "GENERIC_ERROR");
    EXPECT_EQ(answer.value("message", ""), "Generic error: No vault open");
  }
}

TEST_F(FolderCommandsTest, AMissingKeyIsRefusedBeforeAnythingRuns) {
  write("Projects/b.md", "# B\n");
  open_vault();
  const Json answer = run(delete_folder, Json::object(), "delete_folder");
  // An argument error is a plain string naming the command and the key, not an object with a code
  // and a message.
  ASSERT_TRUE(answer.is_string()) << answer.dump();
  EXPECT_THAT(answer.get<std::string>(), ::testing::HasSubstr("delete_folder"));
  EXPECT_THAT(answer.get<std::string>(), ::testing::HasSubstr("path"));
  EXPECT_TRUE(fs::exists(root_ / "Projects"));
}

TEST_F(FolderCommandsTest, ARenamedFolderKeepsItsLinksRowsAndIsScannedOnce) {
  write("Projects/b.md", "# B\n");
  // A note one level deeper shows that the whole subtree is re-keyed, not just the folder's direct
  // notes.
  write("Projects/deep/c.md", "# C\n");
  write("a.md", "See [[Projects/b]].\n");
  open_vault();
  const Json answer = run(rename_folder, {{"path", "Projects"}, {"newName", "Work"}});
  EXPECT_EQ(answer, (Json{{"path", "Work"}, {"linkFailures", Json::array()}}));
  std::ifstream linking(root_ / "a.md");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(linking), {}), "See [[Work/b]].\n");
  EXPECT_FALSE(has_row("Projects/b.md"));
  EXPECT_TRUE(has_row("Work/b.md"));
  EXPECT_TRUE(has_row("Work/deep/c.md"));
  EXPECT_TRUE(has_row("a.md"));
  // One line is from the opening and one from the rename.
  EXPECT_THAT(scans_after_settling(2), ElementsAre(kScanLine, kScanLine));
}

TEST_F(FolderCommandsTest, AMovedFolderIsReKeyedAndScannedOnce) {
  write("Projects/b.md", "# B\n");
  write("Areas/x.md", "# X\n");
  open_vault();
  const Json answer = run(move_folder, {{"path", "Projects"}, {"destParent", "Areas"}});
  EXPECT_EQ(answer.value("path", ""), "Areas/Projects") << answer.dump();
  EXPECT_TRUE(fs::exists(root_ / "Areas/Projects/b.md"));
  EXPECT_TRUE(has_row("Areas/Projects/b.md"));
  EXPECT_FALSE(has_row("Projects/b.md"));
  EXPECT_THAT(scans_after_settling(2), ElementsAre(kScanLine, kScanLine));
}

TEST_F(FolderCommandsTest, RefusedOperationsReKeyAndQueueNothing) {
  write("Inbox/i.md", "# I\n");
  write("Projects/b.md", "# B\n");
  write("Projects/sub/c.md", "# C\n");
  open_vault();
  struct Refusal {
    CommandHandler handler;
    Json args;
    std::string code;
    // Empty when only the code is compared.
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {rename_folder, {{"path", "Inbox"}, {"newName", "Mail"}}, "SYSTEM_FOLDER_PROTECTED", ""},
      {rename_folder, {{"path", "archive"}, {"newName", "Old"}}, "SYSTEM_FOLDER_PROTECTED", ""},
      {move_folder,
       {{"path", "Projects"}, {"destParent", "Projects/sub"}},
       "INVALID_PATH",
       "Invalid path: a folder cannot move into itself"},
      {move_folder, {{"path", "Inbox"}, {"destParent", "Projects"}}, "SYSTEM_FOLDER_PROTECTED", ""},
      {delete_folder, {{"path", "Archive"}}, "SYSTEM_FOLDER_PROTECTED", ""},
      {delete_folder, {{"path", "Projects/b.md"}}, "INVALID_PATH", ""},
  };
  // All the refusals run against the same vault in turn, which works because each must leave it as
  // it was.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.args.dump());
    const Json answer = run(r.handler, r.args);
    EXPECT_EQ(answer.value("code", ""), r.code) << answer.dump();
    if (!r.message.empty()) {
      EXPECT_EQ(answer.value("message", ""), r.message);
    }
  }
  EXPECT_TRUE(has_row("Inbox/i.md"));
  EXPECT_TRUE(has_row("Projects/b.md"));
  // Only the opening's scan: six refusals queued none.
  EXPECT_THAT(scans_after_settling(1), ElementsAre(kScanLine));
}

TEST_F(FolderCommandsTest, ADeletedFolderGoesToTheTrashAndOnlyTheScanFollows) {
  write("Projects/b.md", "# B\n");
  open_vault();
  // The folder gets a colour before it is deleted, so that the empty colour map below shows the
  // entry went with it.
  ASSERT_EQ(run(set_folder_color, {{"path", "Projects"}, {"color", "sea-green"}}), Json());
  ASSERT_EQ(run(set_folder_order, {{"parent", ""}, {"children", {"Projects"}}}), Json());
  EXPECT_EQ(run(delete_folder, {{"path", "Projects"}}), Json());
  EXPECT_FALSE(fs::exists(root_ / "Projects"));
  EXPECT_TRUE(fs::exists(velmo::testing::use_private_trash() / "files" / "Projects" / "b.md"));
  EXPECT_EQ(run(folder_colors), Json::object());
  // The command deletes no rows itself: the scan drops them.
  EXPECT_TRUE(has_row("Projects/b.md"));
  EXPECT_THAT(scans_after_settling(2), ElementsAre(kScanLine, kScanLine));
}

TEST_F(FolderCommandsTest, ColoursAreSetClearedByNullOrAbsenceAndListed) {
  write("Projects/b.md", "# B\n");
  write("Areas/x.md", "# X\n");
  open_vault();
  EXPECT_EQ(run(folder_colors), Json::object());
  EXPECT_EQ(run(set_folder_color, {{"path", "Projects"}, {"color", "sea-green"}}), Json());
  EXPECT_EQ(run(set_folder_color, {{"path", "Areas"}, {"color", "#a1b2c3"}}), Json());
  // ordered_json compares objects in key order, so this also checks that the map lists Areas first
  // although Projects was coloured first.
  EXPECT_EQ(run(folder_colors), (Json{{"Areas", "#a1b2c3"}, {"Projects", "sea-green"}}));
  // An explicit null clears the colour here; on the next line the missing key does the same.
  EXPECT_EQ(run(set_folder_color, {{"path", "Projects"}, {"color", nullptr}}), Json());
  EXPECT_EQ(run(set_folder_color, {{"path", "Areas"}}), Json());
  EXPECT_EQ(run(folder_colors), Json::object());
  const Json bad = run(set_folder_color, {{"path", "Areas"}, {"color", "Sea Green"}});
  EXPECT_EQ(bad.value("message", ""), "Invalid path: invalid colour id: Sea Green");
}

TEST_F(FolderCommandsTest, FoldersAreMadeListedAndOrdered) {
  write("Projects/b.md", "# B\n");
  open_vault();
  EXPECT_EQ(run(create_folder, {{"parent", ""}, {"name", "Areas"}}), Json());
  const Json taken = run(create_folder, {{"parent", ""}, {"name", "Areas"}});
  EXPECT_EQ(taken.value("code", ""), "NAME_COLLISION");
  const Json dotted = run(create_folder, {{"parent", ""}, {"name", ".hidden"}});
  EXPECT_EQ(dotted.value("message", ""),
            "Invalid path: folder names can't start with a dot: .hidden");
  // The existing folder's spelling wins; only the missing ones are made.
  EXPECT_EQ(run(create_folder_path, {{"path", "projects/2026/Q1"}}), Json("Projects/2026/Q1"));
  EXPECT_TRUE(fs::is_directory(root_ / "Projects/2026/Q1"));
  EXPECT_FALSE(fs::exists(root_ / "projects"));

  // Projects before Areas is the reverse of alphabetical order, so the comparison at the end
  // cannot pass through plain sorting by name.
  EXPECT_EQ(run(set_folder_order, {{"parent", ""}, {"children", {"Projects", "Areas"}}}), Json());
  const Json tree = run(list_folders);
  ASSERT_TRUE(tree.is_array()) << tree.dump();
  std::vector<std::string> names;
  for (const auto& node : tree) names.push_back(node.value("name", ""));
  // Inbox comes first although the stored order does not mention it.
  EXPECT_EQ(names.front(), "Inbox");
  const auto projects = std::find(names.begin(), names.end(), "Projects");
  const auto areas = std::find(names.begin(), names.end(), "Areas");
  ASSERT_NE(projects, names.end());
  ASSERT_NE(areas, names.end());
  EXPECT_LT(projects, areas);
  // Making folders queues nothing.
  EXPECT_THAT(scans_after_settling(1), ElementsAre(kScanLine));
}

}  // namespace
}  // namespace velmo::commands
