#include "skelvan/index/save_metas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skelvan/directory/managed_directory.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::index {
namespace {

using directory::testing::TempFolder;

// A directory over a real folder that records its folder syncs and atomic
// writes in `calls`, in order, and fails the folder sync of number
// `failing_sync` (from 1; 0 fails none); everything else passes through.
class SyncRecordingDirectory final : public directory::Directory {
 public:
  SyncRecordingDirectory(directory::MmapDirectory inner, int failing_sync)
      : inner_(std::move(inner)), failing_sync_(failing_sync) {}

  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<SyncRecordingDirectory>(inner_, failing_sync_);
  }
  std::string debug_string() const override { return "SyncRecordingDirectory"; }
  std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override {
    return inner_.get_file_handle(path);
  }
  std::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override {
    return inner_.delete_file(path);
  }
  std::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override {
    return inner_.exists(path);
  }
  std::expected<directory::FileWriter, OpenWriteError> open_write(
      const std::filesystem::path& path) const override {
    return inner_.open_write(path);
  }
  std::expected<std::vector<uint8_t>, OpenReadError> atomic_read(
      const std::filesystem::path& path) const override {
    return inner_.atomic_read(path);
  }
  IoResult<void> atomic_write(const std::filesystem::path& path,
                              std::span<const uint8_t> content) const override {
    calls.push_back("write " + path.string());
    return inner_.atomic_write(path, content);
  }
  IoResult<void> sync_directory() const override {
    calls.push_back("sync");
    if (++syncs_ == failing_sync_) return std::unexpected(IoError::from_errno(EIO));
    return inner_.sync_directory();
  }
  std::expected<directory::DirectoryLock, LockError> acquire_lock(
      const directory::Lock& lock) const override {
    return inner_.acquire_lock(lock);
  }
  SkelvanResult<directory::WatchSubscription> watch(
      directory::WatchCallback callback) const override {
    return inner_.watch(std::move(callback));
  }

  mutable std::vector<std::string> calls;  // "sync" and "write <path>", in order

 private:
  directory::MmapDirectory inner_;
  int failing_sync_;       // the folder sync that fails, from 1; 0 for none
  mutable int syncs_ = 0;  // folder syncs so far
};

TEST(SaveMetasTest, ReplacesMetaJsonWithItsTextAndRegistersIt) {
  TempFolder folder;
  auto mmap = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  auto managed =
      directory::ManagedDirectory::wrap(std::make_unique<directory::MmapDirectory>(*mmap));
  ASSERT_TRUE(managed.has_value());
  folder.write("meta.json", "old");

  index::IndexMeta meta = index::IndexMeta::for_new_index(schema::Schema(), {});
  meta.opstamp = 42;
  meta.payload = "commit";
  ASSERT_TRUE(save_metas(meta, *managed).has_value());
  EXPECT_EQ(folder.read("meta.json"),
            "{\n"
            "  \"index_settings\": {\n"
            "    \"docstore_compression\": \"lz4\",\n"
            "    \"docstore_blocksize\": 16384\n"
            "  },\n"
            "  \"segments\": [],\n"
            "  \"schema\": [],\n"
            "  \"opstamp\": 42,\n"
            "  \"payload\": \"commit\"\n"
            "}\n");
  EXPECT_EQ(managed->managed_paths(), std::vector<std::string>{"meta.json"});
  EXPECT_EQ(folder.read(".managed.json"), "[\"meta.json\"]\n");
}

TEST(SaveMetasTest, AFailedWriteIsAnIoError) {
  TempFolder folder;
  auto mmap = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  // A folder in the way of the file makes the replacing rename fail.
  std::filesystem::create_directory(folder.path() / "meta.json");
  std::filesystem::create_directory(folder.path() / "meta.json" / "inside");
  const auto saved = save_metas(index::IndexMeta::for_new_index(schema::Schema(), {}), *mmap);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SkelvanError::Kind::kIoError);
}

TEST(SaveMetasTest, AFailedFolderSyncLeavesMetaJsonUntouched) {
  TempFolder folder;
  auto mmap = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  folder.write("meta.json", "old");
  const SyncRecordingDirectory failing(std::move(*mmap), 1);
  const auto saved = save_metas(index::IndexMeta::for_new_index(schema::Schema(), {}), failing);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SkelvanError::Kind::kIoError);
  EXPECT_EQ(folder.read("meta.json"), "old");
}

// The rename that puts the new meta.json in place is itself synced before the
// commit returns: garbage collection deletes the old segments' files next,
// and a crash must not leave the old meta.json naming them.
TEST(SaveMetasTest, TheFolderIsSyncedAgainOnceMetaJsonIsInPlace) {
  TempFolder folder;
  auto mmap = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  const SyncRecordingDirectory recording(*mmap, 0);
  ASSERT_TRUE(save_metas(index::IndexMeta::for_new_index(schema::Schema(), {}), recording));
  EXPECT_EQ(recording.calls, (std::vector<std::string>{"sync", "write meta.json", "sync"}));

  // A commit whose rename could not be made durable is not reported done.
  const SyncRecordingDirectory failing(std::move(*mmap), 2);
  const auto saved = save_metas(index::IndexMeta::for_new_index(schema::Schema(), {}), failing);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SkelvanError::Kind::kIoError);
}

}  // namespace
}  // namespace skelvan::index
