/*
 * Drives FileSyncer with a fake sync whose gate the tests close to hold a file in flight while
 * they hand over, forget or wait, and then open to let it finish. wait_entered tells a test that a
 * sync has begun, so it can act at a known point. The fake identifies files by descriptor number
 * and records the order and the threads of their syncs. The last test leaves the fake aside and
 * calls full_sync on a real file.
 */
#include "skelvan/directory/file_syncer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skelvan/directory/test_util.h"

namespace skelvan::directory {
namespace {

using namespace std::chrono_literals;

// A sync that records the descriptors it is given, fails those listed, and
// holds every caller while closed.
class FakeDisk {
 public:
  // The function captures this, so the disk must outlive the syncer, whose destructor may still
  // run syncs; the tests declare the disk first.
  FileSyncer::Sync sync() {
    return [this](int fd) -> IoResult<void> {
      std::unique_lock lock(mu_);
      entered_.push_back(fd);
      changed_.notify_all();
      // Waiting releases mu_, so open() can get in, and the syncer's thread and a caller can be
      // held here together.
      changed_.wait(lock, [&] { return open_; });
      synced_.push_back(fd);
      synced_on_.insert(std::this_thread::get_id());
      // A failing descriptor is already in synced_ by now, so that list holds finished calls and
      // not successes.
      if (failing_.contains(fd)) return std::unexpected(IoError::from_errno(EIO));
      return {};
    };
  }
  void close() { set_open(false); }
  void open() { set_open(true); }
  void fail(int fd) {
    std::lock_guard lock(mu_);
    failing_.insert(fd);
  }
  // Waits until `count` syncs have begun.
  void wait_entered(size_t count) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return entered_.size() >= count; });
  }
  std::vector<int> synced() {
    std::lock_guard lock(mu_);
    return synced_;
  }
  bool synced_on(std::thread::id id) {
    std::lock_guard lock(mu_);
    return synced_on_.contains(id);
  }

 private:
  void set_open(bool open) {
    {
      std::lock_guard lock(mu_);
      open_ = open;
    }
    changed_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = true;
  // Filled before the gate, whereas synced_ is filled behind it; a sync being held is in this list
  // alone.
  std::vector<int> entered_;
  std::vector<int> synced_;
  std::set<int> failing_;
  std::set<std::thread::id> synced_on_;
};

// Most tests sync each file as soon as the thread gets to it.
constexpr std::chrono::milliseconds kNoDelay{0};
// Long enough that a sync seen in a test came from hurrying and not from the due time.
constexpr std::chrono::milliseconds kForAnHour{3'600'000};

// A descriptor the syncer may close: /dev/null opened anew.
int new_fd() {
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  return fd;
}

TEST(FileSyncerConcurrencyTest, WaitSyncedWaitsForEveryFileHandedOverBefore) {
  FakeDisk disk;
  disk.close();
  FileSyncer syncer(disk.sync(), kNoDelay);
  const int a = new_fd();
  const int b = new_fd();
  ASSERT_TRUE(syncer.hand_over("/i/a", a).has_value());
  ASSERT_TRUE(syncer.hand_over("/i/b", b).has_value());
  // Runs on another thread, since this one has to open the gate that the wait depends on.
  auto waited = std::async(std::launch::async, [&] { return syncer.wait_synced(); });
  disk.wait_entered(1);
  EXPECT_EQ(waited.wait_for(50ms), std::future_status::timeout);
  disk.open();
  EXPECT_TRUE(waited.get().has_value());
  EXPECT_EQ(disk.synced(), (std::vector<int>{a, b}));
  EXPECT_FALSE(disk.synced_on(std::this_thread::get_id()));
}

TEST(FileSyncerConcurrencyTest, AFailedSyncFailsEveryWaitUntilItsFileIsDeleted) {
  FakeDisk disk;
  FileSyncer syncer(disk.sync(), kNoDelay);
  const int bad = new_fd();
  disk.fail(bad);
  ASSERT_TRUE(syncer.hand_over("/i/bad", bad).has_value());
  ASSERT_TRUE(syncer.hand_over("/i/good", new_fd()).has_value());
  // The second round shows that reporting a failure does not clear it.
  for (int round = 0; round < 2; ++round) {
    const IoResult<void> waited = syncer.wait_synced();
    ASSERT_FALSE(waited.has_value());
    EXPECT_EQ(waited.error().os_code(), EIO);
  }
  syncer.forget("/i/good");  // another file's deletion changes nothing
  EXPECT_FALSE(syncer.wait_synced().has_value());
  syncer.forget("/i/bad");
  EXPECT_TRUE(syncer.wait_synced().has_value());
}

TEST(FileSyncerConcurrencyTest, AFileDeletedBeforeItsTurnIsNotSynced) {
  FakeDisk disk;
  disk.close();
  FileSyncer syncer(disk.sync(), kNoDelay);
  const int first = new_fd();
  const int deleted = new_fd();
  const int last = new_fd();
  ASSERT_TRUE(syncer.hand_over("/i/first", first).has_value());
  disk.wait_entered(1);  // the thread holds `first`
  // With the gate closed the thread stays on the first file, so this one and the next are still
  // waiting when forget runs.
  ASSERT_TRUE(syncer.hand_over("/i/deleted", deleted).has_value());
  ASSERT_TRUE(syncer.hand_over("/i/last", last).has_value());
  syncer.forget("/i/deleted");
  EXPECT_EQ(::fcntl(deleted, F_GETFD), -1);  // closed by forget
  disk.open();
  EXPECT_TRUE(syncer.wait_synced().has_value());
  EXPECT_EQ(disk.synced(), (std::vector<int>{first, last}));
}

TEST(FileSyncerConcurrencyTest, AFileDeletedWhileBeingSyncedLeavesNoFailure) {
  FakeDisk disk;
  disk.close();
  FileSyncer syncer(disk.sync(), kNoDelay);
  const int fd = new_fd();
  disk.fail(fd);
  ASSERT_TRUE(syncer.hand_over("/i/merged", fd).has_value());
  disk.wait_entered(1);
  // The sync is in flight, so forget can only mark it; the failure that comes back once the gate
  // opens is then dropped.
  syncer.forget("/i/merged");
  disk.open();
  EXPECT_TRUE(syncer.wait_synced().has_value());
}

TEST(FileSyncerConcurrencyTest, AFileWaitsForItsTurnUnlessSomethingHurriesIt) {
  FakeDisk disk;
  std::vector<int> fds;
  {
    FileSyncer syncer(disk.sync(), kForAnHour);
    const int merged = new_fd();
    const int kept = new_fd();
    ASSERT_TRUE(syncer.hand_over("/i/merged", merged).has_value());
    ASSERT_TRUE(syncer.hand_over("/i/kept", kept).has_value());
    syncer.forget("/i/merged");
    EXPECT_TRUE(syncer.wait_synced().has_value());  // a commit does not wait an hour
    EXPECT_EQ(disk.synced(), std::vector<int>{kept});

    // Half the bound waiting: the oldest are synced without being asked.
    for (size_t i = 0; i < FileSyncer::kMaxWaiting / 2; ++i) {
      fds.push_back(new_fd());
      ASSERT_TRUE(syncer.hand_over("/i/" + std::to_string(i), fds.back()).has_value());
    }
    // The first entry was kept, so the second is the oldest of these 128. Taking it leaves 127,
    // below half the bound, and the rest go back to waiting out the hour until the destructor
    // hurries them.
    disk.wait_entered(2);
    fds.insert(fds.begin(), kept);
  }  // and the rest once the directory goes
  EXPECT_EQ(disk.synced(), fds);
}

TEST(FileSyncerConcurrencyTest, BeyondTheWaitingBoundTheCallerSyncsItself) {
  FakeDisk disk;
  disk.close();
  FileSyncer syncer(disk.sync(), kNoDelay);
  ASSERT_TRUE(syncer.hand_over("/i/held", new_fd()).has_value());
  disk.wait_entered(1);
  // The held file is in flight and no longer counts as waiting, so these 256 fill the queue
  // exactly and the next hand-over finds no room.
  for (size_t i = 0; i < FileSyncer::kMaxWaiting; ++i) {
    ASSERT_TRUE(syncer.hand_over("/i/" + std::to_string(i), new_fd()).has_value());
  }
  const int over = new_fd();
  disk.fail(over);
  // This hand-over blocks at the closed gate in its own caller, so it needs a thread other than
  // the one that opens the gate.
  auto inline_sync = std::async(std::launch::async, [&] {
    return std::pair(syncer.hand_over("/i/over", over), std::this_thread::get_id());
  });
  disk.wait_entered(2);
  disk.open();
  auto [result, caller] = inline_sync.get();
  EXPECT_FALSE(result.has_value());  // its own failure, at once
  EXPECT_TRUE(disk.synced_on(caller));
  EXPECT_TRUE(syncer.wait_synced().has_value());  // the caller had it
  // The held file, the 256 queued ones and the one over the bound make 258.
  EXPECT_EQ(disk.synced().size(), FileSyncer::kMaxWaiting + 2);
}

TEST(FileSyncerConcurrencyTest, DestroyedItSyncsWhatStillWaits) {
  FakeDisk disk;
  disk.close();
  std::vector<int> fds;
  {
    FileSyncer syncer(disk.sync(), kNoDelay);
    for (int i = 0; i < 3; ++i) {
      fds.push_back(new_fd());
      ASSERT_TRUE(syncer.hand_over("/i/" + std::to_string(i), fds.back()).has_value());
    }
    disk.wait_entered(1);
    // Opened before the scope ends, as the destructor joins a thread that would otherwise stay at
    // the gate.
    disk.open();
  }
  EXPECT_EQ(disk.synced(), fds);
}

TEST(FileSyncerConcurrencyTest, FullSyncFlushesARealFileAndReportsABadDescriptor) {
  testing::TempFolder folder;
  const int fd = ::open((folder.path() / "f").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  EXPECT_TRUE(full_sync(fd).has_value());
  ::close(fd);
  // No open file has descriptor -1, so fsync fails with EBADF, which is returned at once where
  // EINTR would be retried.
  const IoResult<void> bad = full_sync(-1);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().os_code(), EBADF);
}

}  // namespace
}  // namespace skelvan::directory
