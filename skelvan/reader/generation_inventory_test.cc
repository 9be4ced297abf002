/*
 * Checks that a generation is listed for exactly as long as some handle to it exists, whether that
 * handle came from track, from a copy or from an earlier listing.
 */
#include "skelvan/reader/generation_inventory.h"

#include <gtest/gtest.h>

#include <vector>

#include "skelvan/index/segment_id.h"

namespace skelvan::reader {
namespace {

std::vector<uint64_t> listed_ids(const GenerationInventory& inventory) {
  std::vector<uint64_t> ids;
  // The listing's handles end with this loop, so asking for ids keeps nothing alive afterwards.
  for (const auto& generation : inventory.list()) ids.push_back(generation->generation_id);
  return ids;
}

core::SearcherGeneration generation(uint64_t id) {
  core::SearcherGeneration out;
  out.generation_id = id;
  out.segments.emplace(index::SegmentId::generate_random(), std::nullopt);
  return out;
}

TEST(GenerationInventoryTest, ListsAGenerationExactlyWhileAHandleOfItLives) {
  GenerationInventory inventory;
  EXPECT_TRUE(inventory.list().empty());

  auto first = inventory.track(generation(0));
  auto second = inventory.track(generation(1));
  auto copy_of_first = first;
  EXPECT_EQ(listed_ids(inventory), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(first->segments.size(), 1u);

  // The copy still owns generation 0, so dropping the first handle changes nothing.
  first.reset();
  EXPECT_EQ(listed_ids(inventory), (std::vector<uint64_t>{0, 1}));
  copy_of_first.reset();
  EXPECT_EQ(listed_ids(inventory), (std::vector<uint64_t>{1}));

  auto third = inventory.track(generation(2));
  // Dies after the last track call, so list itself has to skip the expired entry.
  second.reset();
  EXPECT_EQ(listed_ids(inventory), (std::vector<uint64_t>{2}));
}

TEST(GenerationInventoryTest, ListingKeepsWhatItListedAliveUntilDropped) {
  GenerationInventory inventory;
  auto handle = inventory.track(generation(7));
  auto listed = inventory.list();
  handle.reset();
  // Only `listed` holds generation 7 now.
  EXPECT_EQ(listed_ids(inventory), (std::vector<uint64_t>{7}));
  listed.clear();
  EXPECT_TRUE(inventory.list().empty());
}

}  // namespace
}  // namespace skelvan::reader
