/*
 * Tests alive sets read from hand-written payload bytes, refused when damaged, and intersected.
 * The helpers give two ways in: open_payload takes raw little-endian bytes, while alive_of builds
 * a bit set from document numbers and goes through from_bit_set. alive_docs lists a set's
 * documents so that whole sets can be compared.
 */
#include "skelvan/fastfield/alive_bitset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skelvan::fastfield {
namespace {

AliveBitSet open_payload(std::vector<uint8_t> bytes) {
  auto set = AliveBitSet::open(ownedbytes::OwnedBytes::from_vec(std::move(bytes)));
  EXPECT_TRUE(set) << set.error().text();
  return std::move(*set);
}

std::vector<uint32_t> alive_docs(const AliveBitSet& set) {
  std::vector<uint32_t> docs;
  for (uint32_t doc : set.iter_alive()) docs.push_back(doc);
  return docs;
}

AliveBitSet alive_of(uint32_t max_doc, const std::vector<uint32_t>& alive) {
  common::BitSet bits = common::BitSet::with_max_value(max_doc);
  for (uint32_t doc : alive) bits.insert(doc);
  return AliveBitSet::from_bit_set(bits);
}

TEST(AliveBitSetTest, PayloadOfSeventyDocuments) {
  // max value 70; word 0 has documents 0, 2 and 63 live; word 1 has bits 0
  // to 5 set, documents 64 to 69.
  const AliveBitSet set = open_payload({
      0x46, 0x00, 0x00, 0x00,                          //
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,  //
      0x3f, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  //
  });
  EXPECT_EQ(set.max_doc(), 70u);
  // Word 0 gives three documents (0x05 sets bits 0 and 2, the 0x80 in its last byte sets bit 63)
  // and word 1 gives six (0x3f), nine in all.
  EXPECT_EQ(set.num_alive_docs(), 9u);
  EXPECT_EQ(alive_docs(set), (std::vector<uint32_t>{0, 2, 63, 64, 65, 66, 67, 68, 69}));
  EXPECT_TRUE(set.is_alive(69));
  EXPECT_TRUE(set.is_deleted(1));
  EXPECT_TRUE(set.is_deleted(70));  // past the covered documents
  EXPECT_TRUE(set.is_deleted(5000));
}

TEST(AliveBitSetTest, DamagedPayloadsAreInvalidData) {
  const std::vector<std::vector<uint8_t>> cases = {
      {},                                  // no header
      {0x01, 0x00, 0x00},                  // a short header
      {0x01, 0x00, 0x00, 0x00, 0x01},      // a partial word
      {0x46, 0x00, 0x00, 0x00},            // 70 documents, no word
      {0x46, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},  // one word short
      {0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},  // one word too many
  };
  for (const auto& bytes : cases) {
    auto set = AliveBitSet::open(ownedbytes::OwnedBytes::copy_from(bytes));
    ASSERT_FALSE(set) << bytes.size() << " bytes";
    EXPECT_EQ(set.error().kind(), IoErrorKind::kInvalidData);
  }
  // No document, no word: an empty set.
  EXPECT_EQ(open_payload({0, 0, 0, 0}).num_alive_docs(), 0u);
}

TEST(AliveBitSetTest, Intersections) {
  // 130 documents need ceil(130 / 64) = 3 words, and these documents touch each of them: 0 and 5
  // in word 0, 64 in word 1, 129 in word 2.
  const AliveBitSet some = alive_of(130, {0, 5, 64, 129});
  const AliveBitSet all = alive_of(130, [] {
    std::vector<uint32_t> docs;
    for (uint32_t doc = 0; doc < 130; ++doc) docs.push_back(doc);
    return docs;
  }());
  EXPECT_EQ(all.num_alive_docs(), 130u);

  // The sets are passed by value, so the named ones are copied and stay usable in the checks
  // below.
  const AliveBitSet with_itself = intersect_alive_bitsets(some, some);
  EXPECT_EQ(alive_docs(with_itself), alive_docs(some));
  EXPECT_EQ(with_itself.num_alive_docs(), 4u);

  const AliveBitSet with_all = intersect_alive_bitsets(some, all);
  EXPECT_EQ(alive_docs(with_all), alive_docs(some));

  // Documents 0 and 64 are live only on the left and 6 only on the right, so just 5 and 129
  // remain.
  const AliveBitSet both = intersect_alive_bitsets(some, alive_of(130, {5, 6, 129}));
  EXPECT_EQ(alive_docs(both), (std::vector<uint32_t>{5, 129}));
  EXPECT_EQ(both.num_alive_docs(), 2u);
  EXPECT_EQ(both.max_doc(), 130u);
}

TEST(AliveBitSetDeathTest, IntersectingSetsOfDifferentSizesStops) {
  // Sets of 10 and 11 documents both fit in one word, so only a comparison of document counts, not
  // of word counts, can tell them apart.
  EXPECT_DEATH(intersect_alive_bitsets(alive_of(10, {}), alive_of(11, {})), "documents");
}

}  // namespace
}  // namespace skelvan::fastfield
