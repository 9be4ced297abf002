/*
 * Checks the id table and the search that inverts it, first on fixed rows and rounding cases, then
 * at each boundary, then against a linear scan. The static_asserts at the end also require both
 * functions to work at compile time.
 */
#include "skelvan/fieldnorm/field_norms_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace skelvan::fieldnorm {
namespace {

// Rows checked by hand from count(id) = 24 + (8 + (id-40) mod 8) * 2^((id-40) div 8 + 1).
TEST(FieldNormsTableTest, TellingRows) {
  struct Row {
    uint8_t id;
    uint32_t count;
  };
  const Row rows[] = {
      {0, 0},
      {1, 1},
      {39, 39},
      {40, 40},
      {41, 42},
      {47, 54},
      {48, 56},
      {49, 60},
      {56, 88},
      {64, 152},
      {128, 32'792},
      {254, 1'879'048'216},
      {255, 2'013'265'944},
  };
  for (const Row& row : rows) {
    // The cast makes the trace print a number, since a uint8_t would print as a character.
    SCOPED_TRACE(static_cast<int>(row.id));
    EXPECT_EQ(kFieldNormsTable[row.id], row.count);
    EXPECT_EQ(id_to_token_count(row.id), row.count);
    EXPECT_EQ(token_count_to_id(row.count), row.id);
  }
}

// Counts map to the largest id whose count does not exceed them.
TEST(FieldNormsTableTest, CountsRoundDownToAnId) {
  struct Case {
    uint32_t count;
    uint8_t id;
  };
  // Ids 47, 48 and 49 stand for 54, 56 and 60, so 55 falls to 47 while 57 and 59 stay at 48.
  const Case cases[] = {
      {0, 0},
      {1, 1},
      {39, 39},
      {40, 40},
      {41, 40},
      {42, 41},
      {55, 47},
      {57, 48},
      {59, 48},
      {32'791, 127},
      {32'792, 128},
      {2'013'265'943, 254},
      {2'013'265'944, 255},
      {2'013'265'945, 255},
      {std::numeric_limits<uint32_t>::max(), 255},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(token_count_to_id(c.count), c.id) << "count " << c.count;
  }
}

TEST(FieldNormsTableTest, EveryBoundaryOfTheTable) {
  // Starts at 1 because each pass also reads id - 1.
  for (uint32_t id = 1; id < 256; ++id) {
    SCOPED_TRACE(id);
    ASSERT_LT(kFieldNormsTable[id - 1], kFieldNormsTable[id]);
    EXPECT_EQ(token_count_to_id(kFieldNormsTable[id]), id);
    EXPECT_EQ(token_count_to_id(kFieldNormsTable[id] - 1), id - 1);
  }
}

// The branch-free search against a plain scan of the table.
TEST(FieldNormsTableTest, SearchAgreesWithALinearScan) {
  const auto linear = [](uint32_t count) {
    // The scan stops at 255 so that id + 1 stays inside the table.
    uint32_t id = 0;
    while (id < 255 && kFieldNormsTable[id + 1] <= count) ++id;
    return static_cast<uint8_t>(id);
  };
  std::mt19937 random(7);
  // Unshifted draws would land on id 255 about half the time, leaving small ids almost untested.
  for (int i = 0; i < 20'000; ++i) {
    // Spread the counts over every magnitude.
    const uint32_t count = random() >> (random() % 32);
    ASSERT_EQ(token_count_to_id(count), linear(count)) << "count " << count;
  }
}

static_assert(token_count_to_id(41) == 40);
static_assert(id_to_token_count(255) == 2'013'265'944);

}  // namespace
}  // namespace skelvan::fieldnorm
