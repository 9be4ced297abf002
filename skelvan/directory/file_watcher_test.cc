/*
 * Tests change detection by polling: a checksum over a file's lines decides whether its content
 * changed, a callback list broadcasts to its live subscribers, and the watcher joins the two on a
 * thread of its own. Most watcher cases rewrite meta.json in a temporary folder, wait with
 * eventually for the expected call, then sleep through several polls to show that no surplus call
 * follows. Counters are atomic because callbacks run off the test thread. A subscription has to be
 * kept in a variable, since dropping it ends its calls.
 */
#include "skelvan/directory/file_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/directory/watch_callback_list.h"

namespace skelvan::directory {
namespace {

using std::chrono::milliseconds;
using testing::eventually;
using testing::TempFolder;

// Short enough that the sleeps of kFastPoll * 10, 100 ms, leave room for several polls while the
// tests stay quick.
constexpr milliseconds kFastPoll{10};

// Starts from zlib's initial value 0, so the expected numbers come straight from text that already
// has its terminators removed.
uint32_t crc_of(std::string_view text) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Replaces `name` in `folder` the way commits do.
void replace(const TempFolder& folder, std::string_view name, std::string_view content) {
  // Opens a directory of its own for each call, so a test can still replace the file after it has
  // dropped the directory under test. A failed ASSERT here returns from this helper only; the
  // calling test runs on with the failure recorded.
  auto dir = MmapDirectory::open(folder.path());
  ASSERT_TRUE(dir.has_value());
  ASSERT_TRUE(dir->atomic_write(std::string(name), common::as_byte_span(content)).has_value());
}

TEST(LinesChecksumTest, LineTerminatorsAreLeftOut) {
  TempFolder folder;
  const auto path = folder.path() / "meta.json";
  // An absent file has no checksum, which is distinct from the checksum of an empty text.
  EXPECT_EQ(lines_checksum(path), std::nullopt);

  folder.write("meta.json", "ab\r\ncd\n");
  EXPECT_EQ(lines_checksum(path), crc_of("abcd"));
  // The last line needs no terminator: "ab\ncd" and "ab\r\ncd\n" both reduce to "abcd".
  folder.write("meta.json", "ab\ncd");
  EXPECT_EQ(lines_checksum(path), crc_of("abcd"));
  folder.write("meta.json", "a\rb\n\n");  // a lone carriage return is text
  EXPECT_EQ(lines_checksum(path), crc_of("a\rb"));
  // C3 A9 is one valid two-byte UTF-8 character, and its bytes enter the checksum unchanged.
  folder.write("meta.json", "caf\xC3\xA9\n");
  EXPECT_EQ(lines_checksum(path), crc_of("caf\xC3\xA9"));
  // FF can't occur in UTF-8, so the whole file yields no checksum rather than one over the
  // readable part.
  folder.write("meta.json", "bad \xFF byte\n");
  EXPECT_EQ(lines_checksum(path), std::nullopt);
}

TEST(WatchCallbackListTest, BroadcastCallsLiveCallbacksAndPrunesDeadOnes) {
  WatchCallbackList list;
  std::vector<int> calls;
  std::mutex calls_mutex;
  auto record = [&](int id) {
    // id is copied because the parameter is gone once record returns; calls and its mutex are
    // locals of the test and outlive the list's broadcasts.
    return [&, id] {
      std::lock_guard lock(calls_mutex);
      calls.push_back(id);
    };
  };
  WatchSubscription first = list.subscribe(record(1));
  std::optional<WatchSubscription> second = list.subscribe(record(2));
  WatchSubscription third = list.subscribe(record(3));
  // wait returns once the broadcast is over, which is why calls can be read below without taking
  // the mutex.
  ASSERT_TRUE(list.broadcast().wait().has_value());
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));

  second.reset();
  // Dropping a subscription does not shrink the list at once: the dead entry is still counted
  // until the next broadcast prunes it.
  EXPECT_EQ(list.num_entries(), 3u);
  calls.clear();
  ASSERT_TRUE(list.broadcast().wait().has_value());
  // The dead entry's place went to the last one.
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  EXPECT_EQ(list.num_entries(), 2u);
}

TEST(WatchCallbackListTest, AFailingCallbackFailsOnlyItsBroadcast) {
  WatchCallbackList list;
  std::atomic<bool> fail = true;
  std::atomic<int> after = 0;
  // Subscribed ahead of the counting callback, so that a count of 0 after the failure shows that
  // the broadcast stopped at the throw.
  WatchSubscription failing = list.subscribe([&] {
    if (fail) throw std::runtime_error("boom");
  });
  WatchSubscription counting = list.subscribe([&] { ++after; });

  // The exception does not leave the broadcast as an exception; it arrives as an error in the
  // waited result.
  auto outcome = list.broadcast().wait();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), SkelvanError::Kind::kSystemError);
  EXPECT_EQ(outcome.error().text(), "One of the callback panicked.");
  EXPECT_EQ(after.load(), 0);

  // The callback that threw is still subscribed and the list still usable, so the next broadcast
  // runs through to the counter.
  fail = false;
  EXPECT_TRUE(list.broadcast().wait().has_value());
  EXPECT_EQ(after.load(), 1);

  // A broadcast with nobody subscribed still completes, and counts as a success.
  WatchCallbackList empty;
  EXPECT_TRUE(empty.broadcast().wait().has_value());
}

TEST(FileWatcherTest, CallsOnTheFirstReadThenOncePerContentChange) {
  TempFolder folder;
  replace(folder, "meta.json", "{\"opstamp\":1}\n");
  FileWatcher watcher(folder.path() / "meta.json", kFastPoll);
  std::atomic<int> calls = 0;
  WatchSubscription subscription = watcher.watch([&] { ++calls; });

  // The first successful read counts as a change, so a file that was there before the watcher
  // gives one call without being touched.
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  std::this_thread::sleep_for(kFastPoll * 10);
  EXPECT_EQ(calls.load(), 1);

  // Identical content (and line terminators alone) are no change.
  replace(folder, "meta.json", "{\"opstamp\":1}\n");
  replace(folder, "meta.json", "{\"opstamp\":1}\r\n");
  std::this_thread::sleep_for(kFastPoll * 10);
  EXPECT_EQ(calls.load(), 1);

  replace(folder, "meta.json", "{\"opstamp\":2}\n");
  ASSERT_TRUE(eventually([&] { return calls.load() == 2; }));
  std::this_thread::sleep_for(kFastPoll * 10);
  EXPECT_EQ(calls.load(), 2);

  // A later subscriber is called at the next change only.
  std::atomic<int> late_calls = 0;
  // Subscribed after the content with opstamp 2 was already reported, so nothing is due to it
  // until opstamp 3 is written.
  WatchSubscription late = watcher.watch([&] { ++late_calls; });
  std::this_thread::sleep_for(kFastPoll * 10);
  EXPECT_EQ(late_calls.load(), 0);
  replace(folder, "meta.json", "{\"opstamp\":3}\n");
  ASSERT_TRUE(eventually([&] { return calls.load() == 3 && late_calls.load() == 1; }));
}

TEST(FileWatcherTest, AnAbsentFileIsWaitedFor) {
  TempFolder folder;
  FileWatcher watcher(folder.path() / "meta.json", kFastPoll);
  std::atomic<int> calls = 0;
  std::atomic<int> dropped_calls = 0;
  WatchSubscription subscription = watcher.watch([&] { ++calls; });
  std::optional<WatchSubscription> dropped = watcher.watch([&] { ++dropped_calls; });
  std::this_thread::sleep_for(kFastPoll * 10);
  // Polls that find no file are not reported; the first call comes when the file appears.
  EXPECT_EQ(calls.load(), 0);

  // Dropped before the file exists, so the very first broadcast already has to skip this callback.
  dropped.reset();
  replace(folder, "meta.json", "{}");
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  EXPECT_EQ(dropped_calls.load(), 0);
}

TEST(FileWatcherTest, TheDirectoryWatchesItsMetaFileEvery500Ms) {
  TempFolder folder;
  replace(folder, "meta.json", "{\"v\":1}\n");
  std::atomic<int> calls = 0;
  // Held in an optional so that the test can destroy the directory partway through. No poll
  // interval is passed, so the directory's default applies.
  std::optional<MmapDirectory> dir = std::move(*MmapDirectory::open(folder.path()));
  auto subscription = dir->watch([&] { ++calls; });
  ASSERT_TRUE(subscription.has_value());
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }, milliseconds(10000)));

  ASSERT_TRUE(dir->atomic_write("meta.json", common::as_byte_span("{\"v\":1}\n")).has_value());
  // 700 ms is longer than one 500 ms interval, so a poll falls due within the sleep and would
  // reveal a call for the unchanged content.
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(calls.load(), 1);
  ASSERT_TRUE(dir->atomic_write("meta.json", common::as_byte_span("{\"v\":2}\n")).has_value());
  ASSERT_TRUE(eventually([&] { return calls.load() == 2; }, milliseconds(10000)));

  // Dropping the last copy stops the watcher; the subscription may outlive
  // the directory.
  dir.reset();
  // This write goes through the helper's own directory, so the file does change; the count stays
  // at 2 because nobody is polling any more.
  replace(folder, "meta.json", "{\"v\":3}\n");
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(calls.load(), 2);
}

TEST(FileWatcherTest, ACallbackMayDropTheLastCopyOfItsDirectory) {
  TempFolder folder;
  replace(folder, "meta.json", "{}");
  // The callback owns the only copy of the directory and lets it go while
  // the watcher thread waits for the broadcast.
  auto slot = std::make_shared<std::optional<MmapDirectory>>(
      std::move(*MmapDirectory::open(folder.path(), kFastPoll)));
  std::atomic<bool> dropped = false;
  // slot is captured by value, so the optional itself outlives the reset made inside it. The
  // has_value check makes a further call harmless.
  auto subscription = (*slot)->watch([slot, &dropped] {
    if (slot->has_value()) {
      // This has to return while the watcher thread waits for this very callback. If the drop
      // joined that thread, each would wait for the other. dropped is set only afterwards, so
      // seeing it true proves that the reset came back.
      slot->reset();
      dropped = true;
    }
  });
  ASSERT_TRUE(subscription.has_value());
  ASSERT_TRUE(eventually([&] { return dropped.load(); }));
  // The watcher thread ends on its own after that broadcast.
  std::this_thread::sleep_for(kFastPoll * 10);
}

// Drops the watcher in `slot` on a thread of its own: whether that returned
// while the watcher thread was still busy (a callback blocked, or an open
// that never returns), waiting far longer than a drop that waits for nothing
// needs.
bool drop_returns(std::shared_ptr<std::unique_ptr<FileWatcher>> slot) {
  // Shared with the thread and not a plain local, because a stuck dropper would still refer to it
  // after this function has returned.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread dropper([slot, returned] {
    slot->reset();
    *returned = true;
  });
  const bool in_time = eventually([&] { return returned->load(); }, milliseconds(30000));
  // Also needed when the drop was quick: destroying a std::thread that is neither joined nor
  // detached ends the process.
  dropper.detach();  // a drop that never returns would otherwise hang the test
  return in_time;
}

TEST(FileWatcherTest, DroppingNeverWaitsForARunningCallback) {
  TempFolder folder;
  replace(folder, "meta.json", "{}");
  // The callback holds until the test lets it go; its state outlives the test.
  struct Gate {
    // Guards both flags: the callback sets entered, the test sets released, and each side waits on
    // the same condition variable for the other's flag.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
  };
  auto gate = std::make_shared<Gate>();
  auto watcher = std::make_shared<std::unique_ptr<FileWatcher>>(
      std::make_unique<FileWatcher>(folder.path() / "meta.json", kFastPoll));
  WatchSubscription subscription = (*watcher)->watch([gate] {
    std::unique_lock lock(gate->mutex);
    gate->entered = true;
    gate->changed.notify_all();
    // Waiting gives up the mutex, which lets the test see entered and later set released. The
    // predicate covers spurious wakeups and a release that comes first.
    gate->changed.wait(lock, [&] { return gate->released; });
  });
  {
    // The drop proves something only while the callback is running, so the test first waits until
    // it has been entered.
    std::unique_lock lock(gate->mutex);
    gate->changed.wait(lock, [&] { return gate->entered; });
  }
  EXPECT_TRUE(drop_returns(std::move(watcher)));
  // The callback can go on only once this lock is given up at the end of the test; it then finds
  // released set.
  std::lock_guard lock(gate->mutex);
  gate->released = true;
  gate->changed.notify_all();
}

TEST(FileWatcherTest, AFifoInPlaceOfTheFileIsNeverOpenedForReading) {
  TempFolder folder;
  const std::filesystem::path fifo = folder.path() / "meta.json";
  // Opening a FIFO for reading blocks until some writer opens it, which would hold the watcher
  // thread for good.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto watcher = std::make_shared<std::unique_ptr<FileWatcher>>(
      std::make_unique<FileWatcher>(fifo, kFastPoll));
  WatchSubscription subscription = (*watcher)->watch([calls] { ++*calls; });
  std::this_thread::sleep_for(kFastPoll * 10);
  EXPECT_TRUE(drop_returns(std::move(watcher)));
  EXPECT_EQ(calls->load(), 0);
  // A reader blocked in the open would be let go by a writer.
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

}  // namespace
}  // namespace skelvan::directory
