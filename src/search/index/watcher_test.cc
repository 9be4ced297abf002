// The watcher's loop on a scripted service, then on real inotify events of a
// temporary vault, alone and under an open Indexer. Every wait polls with a
// generous deadline; nothing depends on the machine's speed.
#include "search/index/watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/fake/scripted_watcher.h"
#include "search/index/indexer.h"
#include "search/index/indexer_testing.h"

namespace velmo::search::index {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using platform::FileEvent;
using platform::WatchBatch;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An upper bound, not a delay: the waits return as soon as their condition holds, so only a
// failing test spends the full minute.
constexpr auto kPatience = std::chrono::seconds(60);

// A watcher thread over a test vault, with the receiving end of its jobs.
class WatcherRun {
 public:
  // Makes both channels and splits them: the job receiver and the stop sender stay with the test,
  // while the job sender and the stop receiver move to the thread. Since no job sender is kept
  // here, the job channel closes when the thread lets go of its own.
  WatcherRun(const fs::path& root, platform::FileWatcherFactory service) {
    auto [jobs, receiver] = make_job_channel();
    auto [stop, stop_receiver] = make_stop_signal();
    receiver_.emplace(std::move(receiver));
    stop_.emplace(std::move(stop));
    WatcherParts parts{root,
                       std::move(jobs),
                       std::move(stop_receiver),
                       app_.handle(),
                       [this](std::string_view line) {
                         // Runs on the watcher's thread while the test may be reading through
                         // watcher_lines(), hence the lock on both sides.
                         std::lock_guard lock(mu_);
                         watcher_lines_.emplace_back(line);
                       },
                       std::move(service)};
    std::promise<void> ended;
    ended_ = ended.get_future();
    thread_ = std::jthread([parts = std::move(parts), ended = std::move(ended)]() mutable {
      // The parts go in by value, so the job sender is destroyed by the end of this statement.
      // Only then is the promise fulfilled, which is why ended() can stand for the sender's
      // release.
      watcher_thread(std::move(parts));
      ended.set_value();
    });
  }

  ~WatcherRun() {
    // The thread's body takes no std::stop_token, so the stop request that std::jthread makes on
    // destruction would not end it. The signal has to go out here, before the members are
    // destroyed, or the join would block. After drop_stop_sender() there is nothing left to send
    // on.
    if (stop_) stop_->send(true);
  }

  // Must not follow drop_stop_sender(), which leaves stop_ empty.
  void stop() { stop_->send(true); }
  // Destroys the sender without raising the signal, to reach the watcher's other way of stopping:
  // every sender gone.
  void drop_stop_sender() { stop_.reset(); }
  // Whether the thread ended (its job sender released) within the patience.
  bool ended() { return ended_.wait_for(kPatience) == std::future_status::ready; }

  // Receives jobs until `done` holds for all received so far, or `patience`
  // runs out; answers the jobs received.
  std::vector<IndexJob> jobs_until(const std::function<bool(const std::vector<IndexJob>&)>& done,
                                   std::chrono::milliseconds patience = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The condition is tested before receiving, so jobs kept from an earlier call count and may
    // satisfy it without any wait.
    while (!done(jobs_) && std::chrono::steady_clock::now() < deadline) {
      // Waits in slices of 100 ms so that the deadline is looked at again between them; a call can
      // overrun its patience by about one slice.
      if (auto job = receiver_->recv_until(std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(100))) {
        jobs_.push_back(std::move(*job));
      } else if (receiver_->closed()) {
        // No job came and the channel is closed, so none can follow; waiting out the deadline
        // would gain nothing.
        break;
      }
    }
    // A copy: the jobs stay in jobs_ for later calls until take_jobs() clears them.
    return jobs_;
  }
  // Waits until `job` has been received.
  bool await(const IndexJob& job) {
    // Looks for the job anywhere among those kept, so order and extra jobs do not matter. A job
    // left from an earlier step satisfies it at once; call take_jobs() between steps that expect
    // equal jobs.
    auto got = jobs_until([&](const std::vector<IndexJob>& jobs) {
      return std::find(jobs.begin(), jobs.end(), job) != jobs.end();
    });
    // Searched again because jobs_until also returns when the patience runs out or the channel
    // closes.
    return std::find(got.begin(), got.end(), job) != got.end();
  }
  std::vector<IndexJob> take_jobs() { return std::exchange(jobs_, {}); }

  testing::RecordingApp& app() { return app_; }
  std::vector<std::string> watcher_lines() const {
    std::lock_guard lock(mu_);
    return watcher_lines_;
  }
  std::vector<ordered_json> payloads(std::string_view event) {
    std::vector<ordered_json> out;
    for (const auto& e : app_.events().named(event)) out.push_back(e.payload);
    return out;
  }

 private:
  testing::RecordingApp app_;
  mutable std::mutex mu_;                   // guards watcher_lines_
  std::vector<std::string> watcher_lines_;  // "[watcher]" messages
  std::optional<JobReceiver> receiver_;
  std::optional<StopSender> stop_;
  std::vector<IndexJob> jobs_;
  std::future<void> ended_;
  std::jthread thread_;  // last: joined before the rest goes
};

// The payload a test expects. Both arrays are present even when empty, and "paths" comes before
// "moved" because ordered_json compares its keys in order.
ordered_json paths_changed(std::vector<std::string> paths, std::vector<MovedNote> moved = {}) {
  ordered_json payload{{"paths", ordered_json::array()}, {"moved", ordered_json::array()}};
  for (auto& p : paths) payload["paths"].push_back(p);
  for (auto& m : moved) payload["moved"].push_back(to_json(m));
  return payload;
}

// ---- The loop, on a scripted service --------------------------------------------

TEST(ScriptedWatcherTest, BatchesBecomeAnEventThenTheirJobsUntilTheVaultCloses) {
  testing::TestVault vault;
  vault.write("Projects/a.md", "a");
  platform::fake::WatcherScript script;
  // A root spelled with a needless "." is canonicalised first.
  WatcherRun run(vault.root() / ".", script.factory());
  const fs::path root = vault.root();

  // A batch with only an error in it: it is logged as a "[watcher] " line and the watcher goes on,
  // without a job or an event.
  script.deliver(WatchBatch{{}, {"cannot watch /x: Permission denied"}});
  script.deliver(WatchBatch{
      {FileEvent::data_changed(root / "Projects/a.md"),
       FileEvent::data_changed(root / "Projects/a.md"), FileEvent::removed(root / "b.md")},
      {}});
  // The repeated edit is not merged here: three events give three jobs in the order of the batch,
  // while the event checked next names Projects/a.md once.
  EXPECT_EQ(run.jobs_until([](const auto& jobs) { return jobs.size() >= 3; }),
            (std::vector<IndexJob>{IndexJob::changed("Projects/a.md"),
                                   IndexJob::changed("Projects/a.md"), IndexJob::removed("b.md")}));
  // Read without waiting, which relies on the event going out before the jobs of its batch: once
  // the third job is here, the event must be too.
  EXPECT_THAT(run.payloads(kPathsChangedEvent),
              ElementsAre(paths_changed({"Projects/a.md", "b.md"})));
  EXPECT_THAT(run.watcher_lines(), ElementsAre("cannot watch /x: Permission denied"));
  EXPECT_EQ(script.watched_roots(), std::vector<fs::path>{root});
  EXPECT_EQ(script.debounce(), kWatchDebounce);

  // A batch that only asks for a full scan tells the windows nothing.
  script.deliver(WatchBatch{{FileEvent::created(root / "Made")}, {}});
  fs::create_directory(root / "Made");
  EXPECT_TRUE(run.await(IndexJob::full_scan()));
  // Still the one event of the batch before.
  EXPECT_EQ(run.payloads(kPathsChangedEvent).size(), 1u);

  run.stop();
  EXPECT_TRUE(run.ended());
  // The watching service must be gone by the time the thread has ended, not merely idle.
  EXPECT_FALSE(script.watcher_alive());
  EXPECT_THAT(run.app().events().named(kWatcherStatusEvent), IsEmpty());
  EXPECT_THAT(run.app().lines(), IsEmpty());
}

TEST(ScriptedWatcherTest, AfterTheStopSignalNothingIsMappedOrReported) {
  testing::TestVault vault;
  platform::fake::WatcherScript script;
  WatcherRun run(vault.root(), script.factory());
  run.stop();
  script.deliver(WatchBatch{{FileEvent::removed(vault.root() / "b.md")}, {}});
  // Without the stop signal this close would be the failure "file watcher stopped". With the
  // signal raised first, the ending must stay silent: no event and no line.
  script.close();
  EXPECT_TRUE(run.ended());
  EXPECT_THAT(run.take_jobs(), IsEmpty());
  EXPECT_THAT(run.app().events().events(), IsEmpty());
  EXPECT_THAT(run.app().lines(), IsEmpty());
}

TEST(ScriptedWatcherTest, TheLastIndexerGoneStopsItToo) {
  testing::TestVault vault;
  platform::fake::WatcherScript script;
  WatcherRun run(vault.root(), script.factory());
  run.drop_stop_sender();
  EXPECT_TRUE(run.ended());
  EXPECT_THAT(run.app().events().events(), IsEmpty());
}

TEST(ScriptedWatcherTest, EachFailureEndsItWithOneLineAndOneStatus) {
  struct Case {
    std::string name;
    std::function<void(platform::fake::WatcherScript&)> script;
    std::string message;
  };
  // Each message has the "Generic error: " prefix that the error's message() adds to the text
  // given by run_watcher. Closing without a reason gives "file watcher stopped", closing with one
  // gives "watch: " and that reason.
  const std::vector<Case> cases = {
      {"no service", [](auto& s) { s.refuse_creation("Too many open files"); },
       "Generic error: debouncer: Too many open files"},
      {"the root cannot be watched", [](auto& s) { s.refuse_watch("No such file or directory"); },
       "Generic error: watch: No such file or directory"},
      {"the service stopped", [](auto& s) { s.close(); }, "Generic error: file watcher stopped"},
      {"a later folder at the watch limit", [](auto& s) { s.close("No space left on device"); },
       "Generic error: watch: No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestVault vault;
    platform::fake::WatcherScript script;
    // Runs before the thread starts, so the refusal or the close is in place when the watcher
    // first opens its service.
    c.script(script);
    WatcherRun run(vault.root(), script.factory());
    ASSERT_TRUE(run.ended());
    // ElementsAre demands exactly one line and one status event, both with the same message.
    EXPECT_THAT(run.app().lines(), ElementsAre("watcher exited: " + c.message));
    EXPECT_THAT(run.payloads(kWatcherStatusEvent),
                ElementsAre(ordered_json{{"watching", false}, {"error", c.message}}));
  }
}

TEST(ScriptedWatcherTest, ANoteDroppedIntoTheLegacyArchiveJoinsTheVisibleOne) {
  testing::TestVault vault;
  vault.write(".archive/old.md", "old");
  platform::fake::WatcherScript script;
  WatcherRun run(vault.root(), script.factory());
  // The created event comes out as a removal of the old path, because the merge has moved the note
  // away by then.
  script.deliver(WatchBatch{{FileEvent::created(vault.root() / ".archive/old.md")}, {}});
  // The merge runs before the batch's jobs are sent.
  ASSERT_TRUE(run.await(IndexJob::removed(".archive/old.md")));
  EXPECT_TRUE(fs::exists(vault.root() / "Archive/old.md"));
  EXPECT_FALSE(fs::exists(vault.root() / ".archive"));
}

// ---- Real events --------------------------------------------------------------------

class InotifyVaultTest : public ::testing::Test {
 protected:
  testing::TestVault vault_;
  fs::path root() const { return vault_.root(); }
};

TEST_F(InotifyVaultTest, OutsideChangesBecomeJobsAndEvents) {
  vault_.write("Projects/a.md", "a");
  vault_.write("Projects/b.md", "b");
  vault_.write("Old/n.md", "n");
  vault_.write("Doomed/d.md", "d");
  WatcherRun run(root(), platform::system_file_watchers());
  // Waits for the wanted jobs in whatever order they come, then drops all those received, so that
  // a job of one step, such as a full scan, cannot pass for that of the next.
  auto has = [&](std::initializer_list<IndexJob> wanted) {
    for (const IndexJob& job : wanted) {
      if (!run.await(job)) return false;
    }
    run.take_jobs();
    return true;
  };

  // The watch is in place once a first change comes through.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool through = false;
  for (int i = 0; !through && std::chrono::steady_clock::now() < deadline; ++i) {
    vault_.write("probe.md", std::to_string(i));
    // Two seconds leave room for the 500 ms debounce, so an edit that was seen normally comes
    // through before the next is written.
    through =
        !run.jobs_until([](const auto& jobs) { return !jobs.empty(); }, std::chrono::seconds(2))
             .empty();
  }
  ASSERT_TRUE(through);
  run.take_jobs();

  vault_.write("Projects/new.md", "new");
  EXPECT_TRUE(has({IndexJob::changed("Projects/new.md")}));
  vault_.write("Projects/a.md", "edited");
  EXPECT_TRUE(has({IndexJob::changed("Projects/a.md")}));
  vault_.remove("Projects/new.md");
  EXPECT_TRUE(has({IndexJob::removed("Projects/new.md")}));

  fs::rename(root() / "Projects/a.md", root() / "Projects/renamed.md");
  // A rename reaches the indexer as two jobs, a removal under the old name and a change under the
  // new one.
  EXPECT_TRUE(has({IndexJob::removed("Projects/a.md"), IndexJob::changed("Projects/renamed.md")}));
  fs::rename(root() / "Projects/b.md", root() / "Old/b.md");
  EXPECT_TRUE(has({IndexJob::removed("Projects/b.md"), IndexJob::changed("Old/b.md")}));
  // The payloads gather since the watcher started, so the move is looked for among them. Its event
  // lists both paths and also pairs them in "moved".
  EXPECT_THAT(
      run.payloads(kPathsChangedEvent),
      Contains(paths_changed({"Projects/b.md", "Old/b.md"}, {{"Projects/b.md", "Old/b.md"}})));

  // A new folder with notes in it at once: a full scan finds them; later
  // edits inside come as jobs.
  vault_.write("Fresh/deep/er/x.md", "x");
  EXPECT_TRUE(has({IndexJob::full_scan()}));
  // An inotify watch covers one folder, not those below it. This edit is seen only if Fresh, deep
  // and er were all being watched by the time the full scan was received.
  vault_.write("Fresh/deep/er/x.md", "edited");
  EXPECT_TRUE(has({IndexJob::changed("Fresh/deep/er/x.md")}));

  fs::remove_all(root() / "Doomed");
  EXPECT_TRUE(has({IndexJob::full_scan()}));

  fs::rename(root() / "Old", root() / "Renamed");
  EXPECT_TRUE(has({IndexJob::full_scan()}));
  // An inotify watch stays with a folder when it is renamed, so the watcher has to report what
  // happens in it under the new name: Renamed/n.md, not Old/n.md.
  vault_.write("Renamed/n.md", "edited after the rename");
  EXPECT_TRUE(has({IndexJob::changed("Renamed/n.md")}));

  // A tree moved in from outside the vault: watched down to its leaves.
  const fs::path outside = root().parent_path() / "outside";
  // Beside the vault root, so building the tree causes no events in the vault, and the rename
  // brings it in whole, with no events for the folders and notes inside.
  fs::create_directories(outside / "tree/sub");
  // The temporary stream closes at the end of the statement, so the note is complete before the
  // tree moves.
  std::ofstream(outside / "tree/sub/t.md") << "t";
  fs::rename(outside / "tree", root() / "tree");
  EXPECT_TRUE(has({IndexJob::full_scan()}));
  vault_.write("tree/sub/t.md", "edited");
  EXPECT_TRUE(has({IndexJob::changed("tree/sub/t.md")}));

  // Closing the vault: the watcher ends without a word.
  run.stop();
  EXPECT_TRUE(run.ended());
  EXPECT_THAT(run.app().events().named(kWatcherStatusEvent), IsEmpty());
  EXPECT_THAT(run.app().lines(), IsEmpty());
}

// ---- Under an open Indexer ------------------------------------------------------------

TEST_F(InotifyVaultTest, AnIndexerFollowsAnOutsideEditAndEndsItsWatcherOnClose) {
  vault_.write("a.md", "alpha");
  testing::RecordingApp app;
  auto opened = Indexer::open(root(), vault_.data(), app.handle());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  // Held in an optional so that the test can destroy the Indexer and then still wait for its task.
  std::optional<Indexer> indexer(std::move(*opened));
  ASSERT_TRUE(app.events().wait_for(kCommittedEvent, 1, kPatience));

  // Until the watch is in place an edit may pass unseen: edit until one is
  // seen.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool seen = false;
  for (int i = 0; !seen && std::chrono::steady_clock::now() < deadline; ++i) {
    vault_.write("b.md", "beta " + std::to_string(i));
    seen = app.events().wait_for(kPathsChangedEvent, 1, std::chrono::seconds(2));
  }
  ASSERT_TRUE(seen);
  // Only the first event is compared, since the loop may have written b.md more than once.
  EXPECT_EQ(app.events().named(kPathsChangedEvent).front().payload, paths_changed({"b.md"}));
  // The job it queued is indexed and committed.
  const auto committed = app.events().named(kCommittedEvent).size();
  ASSERT_TRUE(app.events().wait_for(kCommittedEvent, committed + 1, kPatience));
  // The wait above counts commits without looking at what they hold, so the index itself is asked
  // until b.md appears or the deadline set before the edits passes.
  while (testing::count_path(indexer->index(), indexer->schema(), "b.md") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Exactly one entry, however often b.md was written: indexing a note again must replace its
  // entry, not add another.
  EXPECT_EQ(testing::count_path(indexer->index(), indexer->schema(), "b.md"), 1u);

  indexer->shutdown();
  // Taken while the Indexer exists; the future remains usable after reset().
  auto ended = indexer->task_ended();
  indexer.reset();
  // The task ends only once the watcher has released its job sender.
  ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
  EXPECT_THAT(app.events().named(kWatcherStatusEvent), IsEmpty());
}

TEST_F(InotifyVaultTest, DeletingTheVaultRootEndsTheWatcherWithItsLineAndStatus) {
  vault_.write("a.md", "alpha");
  testing::RecordingApp app;
  auto opened = Indexer::open(root(), vault_.data(), app.handle());
  ASSERT_TRUE(opened.has_value()) << opened.error().message();
  std::optional<Indexer> indexer(std::move(*opened));
  ASSERT_TRUE(app.events().wait_for(kCommittedEvent, 1, kPatience));

  fs::remove_all(root());
  ASSERT_TRUE(app.events().wait_for(kWatcherStatusEvent, 1, kPatience));
  EXPECT_EQ(app.events().named(kWatcherStatusEvent).front().payload,
            (ordered_json{{"watching", false}, {"error", "Generic error: file watcher stopped"}}));
  // The line can be checked right after the status arrives because the watcher writes it first.
  // Other lines may stand beside it.
  EXPECT_THAT(app.lines(), Contains("watcher exited: Generic error: file watcher stopped"));

  indexer->shutdown();
  auto ended = indexer->task_ended();
  indexer.reset();
  ASSERT_EQ(ended.wait_for(kPatience), std::future_status::ready);
  // Shutting down after the failure must not add a second status.
  EXPECT_EQ(app.events().named(kWatcherStatusEvent).size(), 1u);
}

}  // namespace
}  // namespace velmo::search::index
