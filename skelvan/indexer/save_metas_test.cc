/*
 * Checks what save_metas leaves on disk and what it returns, in success and in two kinds of
 * failure. Each test works in its own temporary folder through a real memory-mapped directory,
 * used bare, wrapped in a managed directory, or wrapped in a double whose folder sync fails. The
 * outcome is then read straight from the folder, past the directory layer, so the checks see the
 * actual file contents.
 */
#include "skelvan/indexer/save_metas.h"

#include <gtest/gtest.h>

#include "skelvan/directory/managed_directory.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::indexer {
namespace {

using directory::testing::TempFolder;

// A directory over a real folder whose folder sync fails; everything else
// passes through.
class FailingSyncDirectory final : public directory::Directory {
 public:
  explicit FailingSyncDirectory(directory::MmapDirectory inner) : inner_(std::move(inner)) {}

  // The clone wraps a copy of the same inner directory, so its folder sync fails as well.
  std::unique_ptr<Directory> box_clone() const override {
    return std::make_unique<FailingSyncDirectory>(inner_);
  }
  std::string debug_string() const override { return "FailingSyncDirectory"; }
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
    return inner_.atomic_write(path, content);
  }
  // The one call that doesn't reach the inner directory. It returns the error as a value, so the
  // caller has to check the result to notice the failure.
  IoResult<void> sync_directory() const override {
    return std::unexpected(IoError::from_errno(EIO));
  }
  std::expected<directory::DirectoryLock, LockError> acquire_lock(
      const directory::Lock& lock) const override {
    return inner_.acquire_lock(lock);
  }
  SkelvanResult<directory::WatchSubscription> watch(
      directory::WatchCallback callback) const override {
    return inner_.watch(std::move(callback));
  }

 private:
  directory::MmapDirectory inner_;
};

TEST(SaveMetasTest, ReplacesMetaJsonWithItsTextAndRegistersIt) {
  TempFolder folder;
  auto mmap = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  // The wrapper gets its own copy of the directory object, over the same folder.
  auto managed =
      directory::ManagedDirectory::wrap(std::make_unique<directory::MmapDirectory>(*mmap));
  ASSERT_TRUE(managed.has_value());
  // Existing content makes this a replacement rather than a first write.
  folder.write("meta.json", "old");

  index::IndexMeta meta = index::IndexMeta::for_new_index(schema::Schema(), {});
  meta.opstamp = 42;
  meta.payload = "commit";
  ASSERT_TRUE(save_metas(meta, *managed).has_value());
  // The comparison is byte for byte: key order, two-space indentation and the final newline all
  // count, so any change to the serialised form of the metas must be matched here.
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
  // Going through the managed directory also records the file, both in memory and in .managed.json
  // on disk. A bare directory, as in the next test, keeps no such list.
  EXPECT_EQ(managed->managed_paths(), std::vector<std::string>{"meta.json"});
  EXPECT_EQ(folder.read(".managed.json"), "[\"meta.json\"]\n");
}

TEST(SaveMetasTest, AFailedWriteIsAnIoError) {
  TempFolder folder;
  auto mmap = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  // A folder in the way of the file makes the replacing rename fail.
  std::filesystem::create_directory(folder.path() / "meta.json");
  // The child keeps meta.json from being an empty folder, which could otherwise be removed or
  // replaced more easily.
  std::filesystem::create_directory(folder.path() / "meta.json" / "inside");
  const auto saved = save_metas(index::IndexMeta::for_new_index(schema::Schema(), {}), *mmap);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SkelvanError::Kind::kIoError);
}

// Pins the order of steps inside save_metas: the folder sync comes first, and its failure ends the
// save before meta.json is replaced. Since atomic_write passes through to the real folder,
// reaching it would have overwritten "old".
TEST(SaveMetasTest, AFailedFolderSyncLeavesMetaJsonUntouched) {
  TempFolder folder;
  auto mmap = directory::MmapDirectory::open(folder.path());
  ASSERT_TRUE(mmap.has_value());
  folder.write("meta.json", "old");
  const FailingSyncDirectory failing(std::move(*mmap));
  const auto saved = save_metas(index::IndexMeta::for_new_index(schema::Schema(), {}), failing);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), SkelvanError::Kind::kIoError);
  EXPECT_EQ(folder.read("meta.json"), "old");
}

}  // namespace
}  // namespace skelvan::indexer
