#include "skelvan/indexer/save_metas.h"

#include <gtest/gtest.h>

#include "skelvan/directory/managed_directory.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::indexer {
namespace {

using directory::testing::TempFolder;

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

}  // namespace
}  // namespace skelvan::indexer
