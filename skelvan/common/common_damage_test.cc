// Damaged bytes for the basic readers: a run of every encoding of
// binary_serializable.h, VInts, and a serialized bit set. Each damaged
// variant reads to an error or to some values, never outside the bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/bit_set.h"
#include "skelvan/common/damage_test_util.h"
#include "skelvan/common/vint.h"
#include "skelvan/common/write.h"

namespace skelvan::common {
namespace {

// One value of each encoding, in the order read_record reads them.
std::vector<uint8_t> record_bytes() {
  VecWriter out;
  EXPECT_TRUE(serialize(uint8_t{0xAB}, out));
  EXPECT_TRUE(serialize(uint32_t{0xDEADBEEF}, out));
  EXPECT_TRUE(serialize(uint64_t{0x0123456789ABCDEF}, out));
  EXPECT_TRUE(serialize(VInt{~uint64_t{0}}, out));
  EXPECT_TRUE(serialize(VInt{300}, out));
  EXPECT_TRUE(serialize(VIntU128{~uint128{0}}, out));
  EXPECT_TRUE(serialize(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}, out));
  // The text is "café €" in UTF-8, with a two-byte and a three-byte sequence that a changed byte
  // can break.
  EXPECT_TRUE(serialize(std::string("caf\xc3\xa9 \xe2\x82\xac"), out));
  EXPECT_TRUE(serialize(std::vector<VInt>{{0}, {127}, {128}, {1u << 31}, {~uint64_t{0}}}, out));
  std::vector<uint8_t> vints;
  // These three go in as bare VInts, and read_record takes them back with read_u32_vint,
  // VInt::deserialize_u64 and read_u32_vint. All three values fit in 32 bits, as the first and
  // last reader need.
  for (const uint64_t v : {uint64_t{5}, uint64_t{1} << 20, uint64_t{70000}}) {
    VInt::serialize_into_vec(v, vints);
  }
  EXPECT_TRUE(out.write_all(vints));
  return out.take();
}

// Reads the record's values until the first error.
void read_record(std::span<const uint8_t> bytes) {
  std::span<const uint8_t> cursor = bytes;
  // The && chain stops at the first reader that fails, so no later reader runs on a cursor left
  // behind by an error. The order must stay that of record_bytes, or the undamaged parts would be
  // read as the wrong types.
  const bool sound = deserialize<uint8_t>(cursor) && deserialize<uint32_t>(cursor) &&
                     deserialize<uint64_t>(cursor) && deserialize<VInt>(cursor) &&
                     deserialize<VInt>(cursor) && deserialize<VIntU128>(cursor) &&
                     deserialize<std::vector<uint8_t>>(cursor) &&
                     deserialize<std::string>(cursor) && deserialize<std::vector<VInt>>(cursor) &&
                     read_u32_vint(cursor) && VInt::deserialize_u64(cursor) &&
                     read_u32_vint(cursor);
  (void)sound;
  // A reader may only shrink the span; a larger size would mean that the cursor was moved past the
  // end and its length wrapped.
  EXPECT_LE(cursor.size(), bytes.size());
  // Whatever is left, read as VInts to its end.
  OwnedBytes rest = OwnedBytes::copy_from(cursor);
  while (!rest.is_empty()) (void)VInt::deserialize_u64(rest);
}

TEST(CommonDamageTest, DamagedEncodingsAreErrorsOrValues) {
  const std::vector<uint8_t> good = record_bytes();
  skelvan::testing::DamagePlan plan;
  plan.flips = 2000;
  plan.overwrites = 1000;
  skelvan::testing::for_each_damage(good, plan, [](std::span<const uint8_t> bytes,
                                                   const std::string& what) {
    SCOPED_TRACE(what);
    read_record(bytes);
  });
}

TEST(CommonDamageTest, DamagedBitSetsAreErrorsOrSets) {
  BitSet set = BitSet::with_max_value(300);
  // The ids 63 and 64 lie on the two sides of a 64-bit word edge, and 299 is the last id below the
  // maximum of 300.
  for (const uint32_t id : {0u, 1u, 63u, 64u, 200u, 255u, 299u}) set.insert(id);
  VecWriter out;
  ASSERT_TRUE(set.serialize(out));
  const std::vector<uint8_t> good = out.take();
  skelvan::testing::DamagePlan plan;
  // A seed other than the default 1 gives this test its own sequence of damage.
  plan.seed = 2;
  plan.flips = 2000;
  plan.overwrites = 1000;
  skelvan::testing::for_each_damage(good, plan, [](std::span<const uint8_t> bytes,
                                                   const std::string& what) {
    SCOPED_TRACE(what);
    auto opened = ReadOnlyBitSet::open(OwnedBytes::copy_from(bytes));
    // An error is an accepted outcome, so the variant ends here.
    if (!opened) return;
    // Damage may change which ids the set holds, so nothing is compared with the original. The
    // opened set must only agree with itself: iteration, contains, max_value and len.
    uint64_t seen = 0;
    for (const uint32_t id : opened->iter()) {
      EXPECT_LT(id, opened->max_value());
      EXPECT_TRUE(opened->contains(id));
      ++seen;
    }
    EXPECT_EQ(seen, opened->len());
    // The probe runs one word past the stored ones, so that ids beyond the end are asked for too:
    // with 5 words it covers ids 0 to 383.
    for (uint32_t id = 0; id < 64 * (opened->num_words() + 1); ++id) (void)opened->contains(id);
    for (const uint64_t word : opened->iter_tinysets()) (void)word;
  });
}

}  // namespace
}  // namespace skelvan::common
