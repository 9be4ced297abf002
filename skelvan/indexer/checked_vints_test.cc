/*
 * Checks the word-at-a-time VInt readers against plain loops over read_checked_vint.
 * expect_same_run compares a run's totals and the place where reading stops, and count_one_by_one
 * does the same for whole strings. Hand-picked bytes pin down the edges with known results, and
 * seeded random bytes then compare both readers over many mixes. The loops share read_checked_vint
 * with the code under test, so the fixed expected values are what checks that function itself.
 */
#include "skelvan/indexer/checked_vints.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

namespace skelvan::indexer {
namespace {

using Bytes = std::vector<uint8_t>;

// The runs and counts read one VInt at a time, as the writer's form is
// defined.
std::optional<CheckedVIntRun> run_one_by_one(std::span<const uint8_t>& bytes, uint32_t count) {
  CheckedVIntRun run;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t before = bytes.size();
    const std::optional<uint32_t> value = read_checked_vint(bytes);
    if (!value) return std::nullopt;
    if (i == 0) {
      run.first = *value;
      // The reader moves the span past the value, so the shrinkage is the value's length.
      run.first_bytes = static_cast<uint32_t>(before - bytes.size());
    } else if (*value == 0) {
      run.zero_after_first = true;
    }
    run.sum += *value;
  }
  return run;
}

// An empty string counts 0; one refused VInt, or a string that ends inside one, refuses the whole.
std::optional<uint32_t> count_one_by_one(std::span<const uint8_t> bytes) {
  uint32_t count = 0;
  while (!bytes.empty()) {
    if (!read_checked_vint(bytes)) return std::nullopt;
    ++count;
  }
  return count;
}

void expect_same_run(const Bytes& bytes, uint32_t count) {
  std::span<const uint8_t> fast(bytes);
  std::span<const uint8_t> slow(bytes);
  const std::optional<CheckedVIntRun> got = read_checked_vint_run(fast, count);
  const std::optional<CheckedVIntRun> want = run_one_by_one(slow, count);
  ASSERT_EQ(got.has_value(), want.has_value());
  // After a refusal the span may be left anywhere, so there is nothing more to compare.
  if (!want) return;
  EXPECT_EQ(got->sum, want->sum);
  EXPECT_EQ(got->first, want->first);
  EXPECT_EQ(got->first_bytes, want->first_bytes);
  EXPECT_EQ(got->zero_after_first, want->zero_after_first);
  // Both spans began at the same byte, so equal sizes left mean they stopped at the same place.
  EXPECT_EQ(fast.size(), slow.size());
}

TEST(CheckedVIntsTest, HandPickedBytes) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t count;
    std::optional<uint64_t> sum;  // none: refused
    bool zero_after_first = false;
  };
  // The nine values add up to 0 + 1 + ... + 7 = 28, plus 127 for 0xff, so 155. The pair 0x00 0x81
  // is 0 + (1 << 7) = 128. A fifth byte of 0x90 adds 16 << 28, which is 2^32, one past the largest
  // value.
  const std::vector<Case> cases = {
      {"one value", {0x85}, 1, 5},
      {"a first 0 is a value", {0x80, 0x81}, 2, 1},
      {"nine one-byte values", {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0xff}, 9, 155},
      {"a 0 inside a word", {0x81, 0x81, 0x81, 0x80, 0x81, 0x81, 0x81, 0x81, 0x81}, 9, 8, true},
      {"a 0 past the run is not read", {0x81, 0x81, 0x81, 0x81, 0x80, 0x80, 0x80, 0x80}, 4, 4},
      {"a two-byte value among one-byte ones",
       {0x81, 0x81, 0x00, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81},
       8,
       1 + 1 + 128 + 5},
      {"a longer form than needed",
       {0x81, 0x01, 0x80, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81},
       3,
       std::nullopt},
      {"past 32 bits", {0x81, 0x7f, 0x7f, 0x7f, 0x7f, 0x90, 0x81, 0x81, 0x81}, 2, std::nullopt},
      {"too few bytes", {0x81, 0x81, 0x81}, 4, std::nullopt},
      {"ends inside a value", {0x81, 0x81, 0x01}, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const uint8_t> bytes(c.bytes);
    const std::optional<CheckedVIntRun> run = read_checked_vint_run(bytes, c.count);
    ASSERT_EQ(run.has_value(), c.sum.has_value());
    if (run) {
      EXPECT_EQ(run->sum, *c.sum);
      EXPECT_EQ(run->zero_after_first, c.zero_after_first);
    }
    expect_same_run(c.bytes, c.count);
  }
}

// Seeded random bytes, most of them one-byte values (0 among them), some
// longer values, some continuation bytes out of place and values past 32
// bits: runs of every length and counts of whole strings read as one VInt
// at a time would.
TEST(CheckedVIntsTest, RandomBytesReadAsOneVIntAtATime) {
  // The fixed seed gives the same bytes on every run, so a trial number from a failure can be run
  // again.
  std::mt19937 rng(20261216);
  const auto byte = [&]() -> uint8_t {
    switch (rng() % 8) {
      case 0:
        return static_cast<uint8_t>(rng() % 0x80);  // continues a value
      case 1:
        return 0x80;  // 0, or a longer form than needed
      case 2:
        // As a fifth byte, 0x8f adds 15 << 28 and fits, while 0x90 does not.
        return static_cast<uint8_t>(0x8f + rng() % 2);  // the 32-bit edge of a fifth byte
      default:
        return static_cast<uint8_t>(0x80 | rng() % 0x80);
    }
  };
  for (int trial = 0; trial < 20'000; ++trial) {
    // Up to 39 bytes against runs of 1 to 24 values: some strings end too early and others have
    // bytes left over.
    Bytes bytes(rng() % 40);
    for (uint8_t& b : bytes) b = byte();
    const uint32_t count = 1 + rng() % 24;
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    expect_same_run(bytes, count);
    // The count takes the whole string, whether or not the run above was refused.
    EXPECT_EQ(count_checked_vints(bytes), count_one_by_one(bytes));
  }
}

TEST(CheckedVIntsTest, CountsEveryWholeVInt) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<uint32_t> count;
  };
  // In the value across a word, the first eight bytes hold seven stop bits and end inside a VInt;
  // the ninth byte finishes it, giving 8. The three-byte value ends the word loop at once, and the
  // byte loop counts 1 + 1 + 5 = 7.
  const std::vector<Case> cases = {
      {"empty", {}, 0},
      {"eight and one", {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}, 9},
      {"a two-byte value across a word", {0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x81}, 8},
      {"five bytes of 32 bits", {0x7f, 0x7f, 0x7f, 0x7f, 0x8f}, 1},
      {"five bytes past 32 bits", {0x7f, 0x7f, 0x7f, 0x7f, 0x90}, std::nullopt},
      {"a longer form than needed", {0x81, 0x01, 0x80}, std::nullopt},
      {"ends inside a value", {0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, std::nullopt},
      {"a longer form across a word",
       {0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x80},
       std::nullopt},
      {"a three-byte value in a word", {0x81, 0x01, 0x01, 0x81, 0x81, 0x81, 0x81, 0x81, 0x81}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_checked_vints(c.bytes), c.count);
  }
}

}  // namespace
}  // namespace skelvan::indexer
