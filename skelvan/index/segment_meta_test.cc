/*
 * Checks segment metas handed out by an inventory: the files a meta lists, the flags and counts
 * its copies carry, the limit on deletes, the metas still listed, and the debug text. Each test
 * has an inventory of its own and gets its first meta from track, mostly through new_segment,
 * which gives a random id, no documents and the temporary store flag set. Copying a handle shares
 * its record, while with_max_doc and with_delete_meta make a new one.
 */
#include "skelvan/index/segment_meta.h"

#include <gtest/gtest.h>

namespace skelvan::index {
namespace {

SegmentMeta new_segment(const SegmentMetaInventory& inventory) {
  return inventory.track(
      InnerSegmentMeta::make(SegmentId::generate_random(), 0, std::nullopt, true));
}

TEST(SegmentMetaTest, ListFilesFollowsTheTemporaryStoreFlag) {
  SegmentMetaInventory inventory;
  const SegmentMeta meta = new_segment(inventory);
  const std::string id = meta.id().uuid_string();
  auto files = meta.list_files();
  EXPECT_EQ(files.size(), 8u);
  EXPECT_TRUE(files.contains(id + ".store.temp"));
  // With no deletes, the delete file is still listed, under stamp 0.
  EXPECT_TRUE(files.contains(id + ".0.del"));
  const SegmentMeta other_handle = meta;
  // The flag is cleared through the second handle and read through the first, whose list drops
  // from 8 files to 7.
  other_handle.untrack_temp_docstore();
  files = meta.list_files();
  EXPECT_EQ(files.size(), 7u);
  EXPECT_FALSE(files.contains(id + ".store.temp"));
}

TEST(SegmentMetaTest, CopiesHaveFlagsOfTheirOwn) {
  SegmentMetaInventory inventory;
  const SegmentMeta meta = new_segment(inventory);
  const SegmentMeta counted = meta.with_max_doc(5);
  // Clearing the flag after the copy was made must not reach it: counted still lists 8 files.
  meta.untrack_temp_docstore();
  EXPECT_EQ(counted.max_doc(), 5u);
  EXPECT_EQ(counted.list_files().size(), 8u);

  const SegmentMeta deleted = counted.with_delete_meta(3, 17);
  EXPECT_EQ(deleted.num_deleted_docs(), 3u);
  EXPECT_EQ(deleted.delete_opstamp(), 17u);
  EXPECT_TRUE(deleted.list_files().contains(deleted.id().uuid_string() + ".17.del"));
  EXPECT_EQ(counted.with_delete_meta(5, 18).num_deleted_docs(), 5u);  // all deleted is fine
  EXPECT_EQ(meta.num_deleted_docs(), 0u);
  EXPECT_EQ(meta.delete_opstamp(), std::nullopt);
}

TEST(SegmentMetaDeathTest, MoreDeletesThanDocumentsStops) {
  SegmentMetaInventory inventory;
  const SegmentMeta meta = new_segment(inventory).with_max_doc(2);
  // Three deletes for two documents is just past the limit; 5 of 5 passes in the test above.
  EXPECT_DEATH(meta.with_delete_meta(3, 1),
               "There cannot be more deleted docs than there are docs.");
}

TEST(SegmentMetaInventoryTest, ListsExactlyTheLiveMetas) {
  SegmentMetaInventory inventory;
  const SegmentMeta kept = new_segment(inventory);
  std::optional<SegmentMeta> dropped = new_segment(inventory);
  const SegmentMeta copy = kept.with_max_doc(4);  // tracked by the same inventory
  EXPECT_EQ(inventory.all().size(), 3u);
  // This was the record's only handle, so the inventory goes from 3 metas to 2.
  dropped.reset();
  const auto all = inventory.all();
  ASSERT_EQ(all.size(), 2u);
  for (const SegmentMeta& meta : all) {
    EXPECT_TRUE(meta.same_record(kept) || meta.same_record(copy));
  }
}

TEST(SegmentMetaTest, DebugForms) {
  const SegmentId id =
      SegmentId::from_bytes({0x1a, 0x2b, 0x3c, 0x4d, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0});
  SegmentMetaInventory inventory;
  const SegmentMeta meta = inventory.track(InnerSegmentMeta::make(id, 7, DeleteMeta{2, 9}, false));
  EXPECT_EQ(meta.debug_string(),
            "Tracked(InnerSegmentMeta { segment_id: Seg(\"1a2b3c4d\"), max_doc: 7, deletes: "
            "Some(DeleteMeta { num_deleted_docs: 2, opstamp: 9 }), include_temp_doc_store: "
            "false })");
}

}  // namespace
}  // namespace skelvan::index
