/*
 * Exercises the folder-backed directory against real files in a temporary folder, comparing what
 * its calls return with what the file system and the process's memory map show. Reads go through
 * shared maps, so these tests compare data pointers, count live maps and measure resident memory
 * while handles are held and then dropped. Writes are checked by reading the folder directly,
 * including the failure path that has to leave no temporary file. Locks are taken through the same
 * handle, a clone and another thread, because exclusion has to hold inside one process. Each test
 * has its own folder, declared before the directory that uses it and so destroyed after it.
 */
#include "skelvan/directory/mmap_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "skelvan/directory/test_util.h"

namespace skelvan::directory {
namespace {

using testing::as_text;
using testing::eventually;
using testing::resident_kb_of_mapping;
using testing::TempFolder;

// Uses a check rather than ASSERT because gtest's fatal assertions only compile in functions
// returning void. The folder has to outlive the returned handle's use.
MmapDirectory open_dir(const TempFolder& folder) {
  auto dir = MmapDirectory::open(folder.path());
  SKELVAN_CHECK(dir.has_value(), "open failed");
  return std::move(*dir);
}

// Reads the full length, so on a mapped file it also faults in the pages, which the
// resident-memory tests rely on.
std::string read_handle(const common::FileHandle& handle) {
  auto bytes = handle.read_bytes(0, handle.len());
  SKELVAN_CHECK(bytes.has_value(), "read failed");
  return as_text(bytes->as_slice());
}

TEST(MmapDirectoryTest, OpeningReportsThePathAsGiven) {
  TempFolder folder;
  folder.write("plain", "x");
  std::filesystem::create_directory(folder.path() / "real");
  std::filesystem::create_directory_symlink(folder.path() / "real", folder.path() / "link");

  auto missing = MmapDirectory::open(folder.path() / "missing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), OpenDirectoryError::Kind::kDoesNotExist);
  EXPECT_EQ(missing.error().path(), folder.path() / "missing");
  EXPECT_EQ(missing.error().to_string(),
            "Directory does not exist: '" + (folder.path() / "missing").string() + "'.");

  auto file = MmapDirectory::open(folder.path() / "plain");
  // The path exists and resolves, so this gets past the stat and canonical steps and is refused
  // only by the folder check.
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind(), OpenDirectoryError::Kind::kNotADirectory);
  EXPECT_EQ(file.error().path(), folder.path() / "plain");

  auto linked = MmapDirectory::open(folder.path() / "link");
  ASSERT_TRUE(linked.has_value());
  // The root is stored in canonical form, so the link's name is gone. The comparison also needs
  // the temporary folder's own path to be free of links.
  EXPECT_EQ(linked->root_path(), folder.path() / "real");
  EXPECT_EQ(linked->debug_string(), "MmapDirectory(\"" + (folder.path() / "real").string() + "\")");
  EXPECT_EQ(linked->box_clone()->debug_string(), linked->debug_string());
  // Opening touches nothing.
  EXPECT_TRUE(std::filesystem::is_empty(folder.path() / "real"));
}

TEST(MmapDirectoryTest, ReadersOfOneFileShareOneMap) {
  TempFolder folder;
  folder.write("a.idx", "hello");
  folder.write("empty.idx", "");
  MmapDirectory dir = open_dir(folder);

  auto first = dir.get_file_handle("a.idx");
  auto second = dir.get_file_handle("a.idx");
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(read_handle(**first), "hello");
  // Equal addresses prove one map: the second call found the first one's weak entry still alive
  // and wrapped the same map instead of calling mmap again.
  EXPECT_EQ((*first)->read_bytes(0, 5)->data(), (*second)->read_bytes(0, 5)->data());
  EXPECT_EQ(dir.num_mapped_files(), 1u);

  // A deleted file is still served from the map its readers hold.
  ASSERT_TRUE(dir.delete_file("a.idx").has_value());
  // The cache is consulted before the file is opened, so the unlinked name still hits while a
  // handle keeps the map alive.
  auto after_delete = dir.get_file_handle("a.idx");
  ASSERT_TRUE(after_delete.has_value());
  EXPECT_EQ(read_handle(**after_delete), "hello");

  // All three handles own the same map; only when the last one goes is it unmapped and its weak
  // cache entry expired.
  first->reset();
  second->reset();
  after_delete->reset();
  EXPECT_EQ(dir.num_mapped_files(), 0u);
  // Once every holder let go, the name is looked up again.
  auto gone = dir.get_file_handle("a.idx");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind(), OpenReadError::Kind::kFileDoesNotExist);
  // Here the error carries the root joined with the name, unlike delete_file or atomic_read, which
  // report the path as given.
  EXPECT_EQ(gone.error().filepath(), folder.path() / "a.idx");

  auto empty = dir.get_file_handle("empty.idx");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ((*empty)->len(), 0u);
  // A zero-length mmap is an error, so an empty file gets an empty handle with no map and no cache
  // entry.
  EXPECT_EQ(dir.num_mapped_files(), 0u);

  auto slice = dir.open_read("empty.idx");
  ASSERT_TRUE(slice.has_value());
  EXPECT_EQ(slice->len(), 0u);
}

TEST(MmapDirectoryTest, ReleasedPagesLeaveResidentMemoryAndReadBackUnchanged) {
  TempFolder folder;
  std::string content;
  // Counting numbers make the pages differ, so a zeroed or misplaced page would show up when the
  // content is compared. The loop stops once the text reaches 524288 bytes.
  for (int i = 0; content.size() < 512 * 1024; ++i) content += std::to_string(i) + ",";
  folder.write("big.pos", content);
  MmapDirectory dir = open_dir(folder);

  auto handle = dir.get_file_handle("big.pos");
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(read_handle(**handle), content);  // touches every page
  // The pointer outlives the temporary bytes because the handle still owns the map.
  const uint8_t* mapped = (*handle)->read_bytes(0, 1)->data();
  ASSERT_GE(resident_kb_of_mapping(mapped), 256);

  dir.release_resident_pages("big.pos");
  EXPECT_EQ(resident_kb_of_mapping(mapped), 0);
  EXPECT_EQ(read_handle(**handle), content) << "pages read back from the file";
  EXPECT_GE(resident_kb_of_mapping(mapped), 256);

  // Deleted but still held: the map is still found by its name.
  ASSERT_TRUE(dir.delete_file("big.pos").has_value());
  dir.release_resident_pages("big.pos");
  // Unlinking removes only the name; the map keeps the file's data alive, so dropped pages can
  // still be read back.
  EXPECT_EQ(resident_kb_of_mapping(mapped), 0);
  EXPECT_EQ(read_handle(**handle), content);

  // Names without a live map are ignored.
  dir.release_resident_pages("never-opened.idx");
  handle->reset();
  // The expired entry is still in the cache at this point; locking it yields null and the call
  // does nothing.
  dir.release_resident_pages("big.pos");
  EXPECT_EQ(dir.num_mapped_files(), 0u);
}

TEST(MmapDirectoryTest, ReleasedRangeDropsOnlyItsPagesOfTheFilesMap) {
  TempFolder folder;
  std::string content;
  for (int i = 0; content.size() < 512 * 1024; ++i) content += std::to_string(i) + ",";
  folder.write("big.store", content);
  folder.write("other.store", content);
  MmapDirectory dir = open_dir(folder);

  auto handle = dir.get_file_handle("big.store");
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(read_handle(**handle), content);  // touches every page
  const auto whole = (*handle)->read_bytes(0, content.size());
  ASSERT_TRUE(whole.has_value());
  const std::span<const uint8_t> bytes = whole->as_slice();
  const int64_t resident = resident_kb_of_mapping(bytes.data());
  ASSERT_GE(resident, 500);

  // The first half, from an offset inside a page: its pages go, rounded out.
  dir.release_resident_range("big.store", bytes.subspan(100, 256 * 1024));
  // With 4 KiB pages, bytes 100 to 262244 round out to 0 to 266240, which is 65 pages or 260 KiB.
  // That lies between the 256 and 264 KiB allowed below.
  const int64_t after_half = resident_kb_of_mapping(bytes.data());
  EXPECT_LE(after_half, resident - 256);
  EXPECT_GE(after_half, resident - 264);
  EXPECT_EQ(read_handle(**handle), content) << "pages read back from the file";
  EXPECT_GE(resident_kb_of_mapping(bytes.data()), 500);

  // Bytes not of that file's map are left alone: another file's map, the
  // heap, a range running past the map, another name.
  auto other = dir.get_file_handle("other.store");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(read_handle(**other), content);
  const auto other_bytes = (*other)->read_bytes(0, content.size());
  ASSERT_TRUE(other_bytes.has_value());
  dir.release_resident_range("big.store", other_bytes->as_slice());
  EXPECT_GE(resident_kb_of_mapping(other_bytes->data()), 500);
  // Filled with 7 because dropping private heap pages would bring them back as zeros, which the
  // comparison would catch.
  const std::vector<uint8_t> heap(64 * 1024, 7);
  dir.release_resident_range("big.store", heap);
  EXPECT_EQ(heap, std::vector<uint8_t>(64 * 1024, 7));
  // Starts one 4 KiB page in but keeps the full length, so it ends 4096 bytes past the map. Such a
  // range is refused whole, not clipped to the part inside.
  dir.release_resident_range("big.store", std::span(bytes.data() + 4096, bytes.size()));
  dir.release_resident_range("never-opened.store", bytes);
  EXPECT_GE(resident_kb_of_mapping(bytes.data()), 500);

  // Empty ranges release nothing; the map's last byte is a valid range.
  dir.release_resident_range("big.store", bytes.subspan(0, 0));
  // Offset length - 1 with size 1 just passes the bounds test, and the end is rounded up to the
  // end of the last page.
  dir.release_resident_range("big.store", bytes.last(1));
  EXPECT_EQ(read_handle(**handle), content);
}

TEST(MmapDirectoryTest, OpenWriteCreatesOnlyNewFiles) {
  TempFolder folder;
  folder.write("taken", "old");
  MmapDirectory dir = open_dir(folder);

  auto refused = dir.open_write("taken");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), OpenWriteError::Kind::kFileAlreadyExists);
  EXPECT_EQ(refused.error().filepath(), "taken");
  EXPECT_EQ(folder.read("taken"), "old");

  auto writer = dir.open_write("new.idx");
  ASSERT_TRUE(writer.has_value());
  const std::string big(20'000, 'q');
  ASSERT_TRUE(writer->write_all(common::as_byte_span("head:")).has_value());
  ASSERT_TRUE(writer->write_all(common::as_byte_span(big)).has_value());
  ASSERT_TRUE(common::TerminatingWrite::terminate(std::move(*writer)).has_value());
  // This need not wait for the background sync: written bytes are visible to other readers of the
  // file at once.
  EXPECT_EQ(folder.read("new.idx"), "head:" + big);

  // Dropped without terminating: what was buffered still reaches the file.
  {
    auto dropped = dir.open_write("dropped.idx");
    ASSERT_TRUE(dropped.has_value());
    ASSERT_TRUE(dropped->write_all(common::as_byte_span("partial")).has_value());
  }
  EXPECT_EQ(folder.read("dropped.idx"), "partial");
}

TEST(MmapDirectoryTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  TempFolder folder;
  MmapDirectory dir = open_dir(folder);

  auto absent = dir.atomic_read("meta.json");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().kind(), OpenReadError::Kind::kFileDoesNotExist);
  EXPECT_EQ(absent.error().filepath(), "meta.json");

  ASSERT_TRUE(dir.atomic_write("meta.json", common::as_byte_span("first version")).has_value());
  // Shorter than the first content, so overwriting in place without truncation would leave a tail
  // of the old text.
  ASSERT_TRUE(dir.atomic_write("meta.json", common::as_byte_span("second")).has_value());
  auto content = dir.atomic_read("meta.json");
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(as_text(*content), "second");

  struct stat info;
  ASSERT_EQ(::stat((folder.path() / "meta.json").c_str(), &info), 0);
  // The mode comes from the temporary file, created with 0600, and the rename carries it over.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_EQ(entry.path().filename(), "meta.json");
  }

  // A failed write removes its temporary file: here the rename fails because
  // the target is a non-empty folder.
  std::filesystem::create_directories(folder.path() / "busy" / "inside");
  ASSERT_FALSE(dir.atomic_write("busy", common::as_byte_span("x")).has_value());
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp"));
    ++entries;
  }
  // Just meta.json and busy; the iterator does not descend into busy.
  EXPECT_EQ(entries, 2u);
  EXPECT_TRUE(dir.sync_directory().has_value());
}

TEST(MmapDirectoryTest, DeleteAndExists) {
  TempFolder folder;
  folder.write("a", "1");
  MmapDirectory dir = open_dir(folder);
  // Comparing the expected with a bool is true only when it holds that value, so an error fails
  // these checks too.
  EXPECT_EQ(dir.exists("a"), true);
  EXPECT_EQ(dir.exists("b"), false);
  ASSERT_TRUE(dir.delete_file("a").has_value());
  EXPECT_EQ(dir.exists("a"), false);
  auto again = dir.delete_file("a");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), DeleteError::Kind::kFileDoesNotExist);
  EXPECT_EQ(again.error().filepath(), "a");
}

TEST(MmapDirectoryTest, ASecondWriterLockInTheSameProcessIsBusy) {
  TempFolder folder;
  MmapDirectory dir = open_dir(folder);
  std::unique_ptr<Directory> clone = dir.box_clone();

  auto first = dir.acquire_lock(kIndexWriterLock);
  ASSERT_TRUE(first.has_value());
  // The clone shares the directory's state, yet is refused: each acquire_lock opens the lock file
  // anew, and flock sets those open files against each other.
  auto second = clone->acquire_lock(kIndexWriterLock);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), LockError::Kind::kLockBusy);
  EXPECT_EQ(second.error().debug_string(), "LockBusy");
  // Also from another thread, and the first guard still holds.
  std::jthread other([&] {
    EXPECT_EQ(dir.acquire_lock(kIndexWriterLock).error().kind(), LockError::Kind::kLockBusy);
  });
  other.join();
  // The refused attempts closed their own descriptors, which leaves the first guard's lock in
  // place because it belongs to a different open file.
  EXPECT_EQ(dir.acquire_lock(kIndexWriterLock).error().kind(), LockError::Kind::kLockBusy);

  { auto released = std::move(*first); }
  // Releasing only closes the descriptor. The file's presence therefore says nothing about whether
  // the lock is held.
  EXPECT_TRUE(folder.has(".skelvan-writer.lock"));
  auto retaken = clone->acquire_lock(kIndexWriterLock);
  EXPECT_TRUE(retaken.has_value());
}

TEST(MmapDirectoryTest, TheBlockingMetaLockWaitsForItsHolder) {
  TempFolder folder;
  folder.write(".skelvan-meta.lock", "");  // a lock file left by an earlier run
  MmapDirectory dir = open_dir(folder);

  auto held = dir.acquire_lock(kMetaLock);
  ASSERT_TRUE(held.has_value());
  std::atomic<bool> acquired = false;
  std::jthread waiter([&] {
    auto lock = dir.acquire_lock(kMetaLock);
    EXPECT_TRUE(lock.has_value());
    acquired = true;
  });
  // Gives the waiter time to reach flock. A slow start cannot make the next check fail, since the
  // lock is still held here.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(acquired.load());
  { auto released = std::move(*held); }
  // Closing the holder's descriptor wakes the blocked flock; polling allows for the time the
  // waiter needs to run.
  EXPECT_TRUE(eventually([&] { return acquired.load(); }));
  waiter.join();
  EXPECT_TRUE(folder.has(".skelvan-meta.lock"));
}

}  // namespace
}  // namespace skelvan::directory
