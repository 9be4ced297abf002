// The inotify watcher on real folders. Every wait has a generous deadline;
// nothing depends on how fast the machine is. Where a test shows that
// something is NOT reported, it changes a sentinel file afterwards and waits
// for that: the kernel reports in order, so once the sentinel is seen, the
// earlier change would have been too.
#include "platform/linux/inotify_watcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "testing/scratch_folder.h"

namespace velmo::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::Not;

// Short, so that a batch follows its change quickly; the tests wait for events rather than for
// this time.
constexpr auto kDebounce = std::chrono::milliseconds(20);
// Bounds a wait that would otherwise hang; a passing wait ends as soon as its event or the close
// is seen.
constexpr auto kPatience = std::chrono::seconds(30);

// Runs a real watcher over a scratch tree. Whatever the waits take from it gathers in seen_ and
// errors_, which are never cleared within a test, so an event picked up while waiting for another
// still counts later.
class InotifyWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The watched root and outside_ are siblings in one scratch folder, so a rename between them
    // is a plain move that only one watched side sees.
    root_ = scratch_.path() / "vault";
    fs::create_directories(root_);
    outside_ = scratch_.path() / "outside";
    fs::create_directories(outside_);
  }

  // Call it after making whatever should exist beforehand: watch_tree lists the tree without
  // announcing it, so those entries give no created events.
  void start() {
    auto made = InotifyWatcher::open(kDebounce);
    ASSERT_TRUE(made.has_value()) << made.error();
    watcher_ = std::move(*made);
    auto watched = watcher_->watch_tree(root_);
    ASSERT_TRUE(watched.has_value()) << watched.error();
  }

  // Takes batches until one of the gathered events equals `wanted`, or the
  // service closes, or the patience runs out; answers whether it was seen.
  bool await(const FileEvent& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      // Looked up before taking more, since an earlier wait may have gathered the event already.
      if (std::find(seen_.begin(), seen_.end(), wanted) != seen_.end()) return true;
      // Waits in short slices so that the deadline is checked even when nothing arrives; a slice
      // that times out brings an empty batch.
      WatchDelivery delivery = watcher_->next(std::chrono::milliseconds(200));
      if (delivery.status == WatchDelivery::Status::kClosed) {
        closed_ = true;
        failure_ = delivery.watch_failure;
        return std::find(seen_.begin(), seen_.end(), wanted) != seen_.end();
      }
      for (auto& event : delivery.batch.events) seen_.push_back(std::move(event));
      for (auto& error : delivery.batch.errors) errors_.push_back(std::move(error));
    }
    return false;
  }

  // Waits until the service closes.
  bool await_close() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The awaited event is one the watcher never tells, so each await runs on until the service
    // closes or the patience is used up. If an earlier wait already saw the close, the loop is
    // skipped.
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
      (void)await(FileEvent::lost_track("/never"));
    }
    return closed_;
  }

  // A sentinel change, awaited: everything the kernel reported before it has
  // been gathered once this answers true.
  bool sync() {
    // Numbered afresh each time (sentinel-1, sentinel-2): seen_ keeps old events, so a reused name
    // would match at once without waiting.
    const fs::path sentinel = root_ / ("sentinel-" + std::to_string(++syncs_));
    write(sentinel, "s");
    return await(FileEvent::created(sentinel));
  }

  // Makes missing parent folders too, which a running watcher reports as well. Writing to an
  // existing file truncates it and is told as data_changed.
  static void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }

  bool saw_any_below(const fs::path& folder) const {
    return std::any_of(seen_.begin(), seen_.end(), [&](const FileEvent& e) {
      return std::any_of(e.paths.begin(), e.paths.end(), [&](const fs::path& p) {
        // The added slash leaves out the folder itself and siblings that merely share its prefix:
        // for "leaving", the path "leaving/sub" counts but "leaving" and "leaving2" do not.
        return p.native().starts_with(folder.native() + "/");
      });
    });
  }

  velmo::testing::ScratchFolder scratch_;
  fs::path root_;
  fs::path outside_;
  // Declared after scratch_, so it is destroyed first and its reading thread is joined before the
  // scratch folder object goes.
  std::unique_ptr<InotifyWatcher> watcher_;
  std::vector<FileEvent> seen_;
  std::vector<std::string> errors_;
  bool closed_ = false;
  std::optional<std::string> failure_;
  int syncs_ = 0;
};

TEST_F(InotifyWatcherTest, CreateModifyDeleteOfANote) {
  write(root_ / "Projects/a.md", "old");
  start();
  const fs::path note = root_ / "Projects/a.md";
  write(root_ / "Projects/b.md", "new");
  EXPECT_TRUE(await(FileEvent::created(root_ / "Projects/b.md")));
  write(note, "changed");
  EXPECT_TRUE(await(FileEvent::data_changed(note)));
  // A change of permissions alone arrives as IN_ATTRIB, with no write to the contents.
  fs::permissions(note, fs::perms::owner_read, fs::perm_options::remove);
  EXPECT_TRUE(await(FileEvent::metadata_changed(note)));
  fs::remove(note);
  EXPECT_TRUE(await(FileEvent::removed(note)));
  EXPECT_TRUE(errors_.empty());
}

TEST_F(InotifyWatcherTest, RenamesInsideAndAcrossFoldersAreOneEventWithBothPaths) {
  write(root_ / "a/one.md", "1");
  write(root_ / "a/two.md", "2");
  fs::create_directories(root_ / "b");
  start();
  fs::rename(root_ / "a/one.md", root_ / "a/One.md");
  EXPECT_TRUE(await(FileEvent::renamed(root_ / "a/one.md", root_ / "a/One.md")));
  // The two halves come from different watches, those of a and b, and are joined by their shared
  // cookie.
  fs::rename(root_ / "a/two.md", root_ / "b/two.md");
  EXPECT_TRUE(await(FileEvent::renamed(root_ / "a/two.md", root_ / "b/two.md")));
}

TEST_F(InotifyWatcherTest, ANewFolderIsWatchedAndWhatItHeldEarlyIsToldAsCreated) {
  start();
  // Made in one go: the deeper entries may come before the watches do.
  write(root_ / "new/deeper/n.md", "n");
  // The deeper entries may be told by the listing, by their own kernel events or by both; await
  // needs just one.
  EXPECT_TRUE(await(FileEvent::created(root_ / "new")));
  EXPECT_TRUE(await(FileEvent::created(root_ / "new/deeper/n.md")));
  write(root_ / "new/deeper/n.md", "edited");
  EXPECT_TRUE(await(FileEvent::data_changed(root_ / "new/deeper/n.md")));
}

TEST_F(InotifyWatcherTest, ARenamedFolderReportsUnderItsNewPath) {
  write(root_ / "old/sub/n.md", "n");
  start();
  fs::rename(root_ / "old", root_ / "new");
  EXPECT_TRUE(await(FileEvent::renamed(root_ / "old", root_ / "new")));
  // The kernel's watch stays with the moved folder, so this event is named by the table entry that
  // move_watches changed from old/sub to new/sub.
  write(root_ / "new/sub/n.md", "edited");
  EXPECT_TRUE(await(FileEvent::data_changed(root_ / "new/sub/n.md")));
  // The root, new and new/sub: the rename neither lost nor doubled a watch.
  EXPECT_EQ(watcher_->watched_folders(), 3u);
}

TEST_F(InotifyWatcherTest, ATreeMovedInIsWatchedAndATreeMovedOutIsNot) {
  write(outside_ / "tree/sub/n.md", "n");
  write(root_ / "leaving/sub/m.md", "m");
  start();
  // The source is not watched, so only IN_MOVED_TO arrives and the event is a lone "to" half.
  fs::rename(outside_ / "tree", root_ / "tree");
  EXPECT_TRUE(await(FileEvent::renamed_to(root_ / "tree")));
  // The watches below tree are in place by now: the reading thread adds them while handling the
  // move, before it can hand over the batch just awaited.
  write(root_ / "tree/sub/n.md", "edited");
  EXPECT_TRUE(await(FileEvent::data_changed(root_ / "tree/sub/n.md")));

  fs::rename(root_ / "leaving", outside_ / "left");
  EXPECT_TRUE(await(FileEvent::renamed_from(root_ / "leaving")));
  // Likewise, the watches were dropped before the renamed_from batch was delivered, so this write
  // should go unreported.
  write(outside_ / "left/sub/m.md", "edited outside");
  ASSERT_TRUE(sync());
  EXPECT_FALSE(saw_any_below(root_ / "leaving"));
  EXPECT_FALSE(saw_any_below(outside_));
}

TEST_F(InotifyWatcherTest, SymbolicLinksAreNeverFollowed) {
  write(outside_ / "target/n.md", "n");
  fs::create_directory_symlink(outside_ / "target", root_ / "linked-before");
  start();
  fs::create_directory_symlink(outside_ / "target", root_ / "linked-after");
  EXPECT_TRUE(await(FileEvent::created(root_ / "linked-after")));
  write(outside_ / "target/n.md", "edited");
  ASSERT_TRUE(sync());
  EXPECT_FALSE(saw_any_below(root_ / "linked-before"));
  EXPECT_FALSE(saw_any_below(root_ / "linked-after"));
  // Only the root: neither the link found by the first listing nor the one made later added a
  // watch.
  EXPECT_EQ(watcher_->watched_folders(), 1u);
}

TEST_F(InotifyWatcherTest, DeletingTheRootDeliversWhatCameBeforeAndCloses) {
  write(root_ / "a/n.md", "n");
  start();
  // Removes the contents before the root itself, so the note's removal is queued ahead of the
  // event that closes the service.
  fs::remove_all(root_);
  ASSERT_TRUE(await_close());
  // A vanished root closes without a text; one is given only when the limit of watches stops the
  // service.
  EXPECT_FALSE(failure_.has_value());
  EXPECT_THAT(seen_, Contains(FileEvent::removed(root_ / "a/n.md")));
  // Closed for good.
  EXPECT_EQ(watcher_->next(std::chrono::milliseconds(0)).status, WatchDelivery::Status::kClosed);
}

TEST_F(InotifyWatcherTest, MovingTheRootAwayCloses) {
  start();
  fs::rename(root_, scratch_.path() / "moved");
  EXPECT_TRUE(await_close());
  EXPECT_FALSE(failure_.has_value());
}

TEST_F(InotifyWatcherTest, ARootThatCannotBeWatchedIsTheSystemsText) {
  auto made = InotifyWatcher::open(kDebounce);
  ASSERT_TRUE(made.has_value()) << made.error();
  // Called directly because start() asserts success. The first add_folder fails, so no reading
  // thread is started.
  auto watched = (*made)->watch_tree(root_ / "missing");
  ASSERT_FALSE(watched.has_value());
  EXPECT_EQ(watched.error(), "No such file or directory");
}

TEST_F(InotifyWatcherTest, TheSystemFactoryMakesAWorkingWatcher) {
  auto made = system_file_watchers()(kDebounce);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE((*made)->watch_tree(root_).has_value());
  write(root_ / "n.md", "n");
  bool seen = false;
  // The factory gives a plain FileWatcher, which await cannot use, so this loop looks through each
  // batch itself.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    WatchDelivery delivery = (*made)->next(std::chrono::milliseconds(200));
    seen = std::find(delivery.batch.events.begin(), delivery.batch.events.end(),
                     FileEvent::created(root_ / "n.md")) != delivery.batch.events.end();
  }
  EXPECT_TRUE(seen);
}

}  // namespace
}  // namespace velmo::platform
