/*
 * Checks extend_checksum against zlib's own crc32_z, which zlib_checksum wraps as the reference.
 * One test pins a fixed check value and the empty run, one compares single runs across lengths and
 * alignments, and one chains pieces as successive writes would. The generators have fixed seeds,
 * so a failing length or round comes back on the next run.
 */
#include "skelvan/directory/file_checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace skelvan::directory {
namespace {

uint32_t zlib_checksum(uint32_t crc, std::span<const uint8_t> bytes) {
  return static_cast<uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

TEST(FileChecksumTest, TheCheckValueOfTheGzipCrc) {
  constexpr std::string_view kDigits = "123456789";
  const std::span<const uint8_t> digits(reinterpret_cast<const uint8_t*>(kDigits.data()),
                                        kDigits.size());
  EXPECT_EQ(extend_checksum(0, digits), 0xCBF43926u);
  EXPECT_EQ(extend_checksum(0, {}), 0u);
  // An empty span has a null pointer, for which zlib would return its initial value 0; the early
  // return at length 0 keeps the running checksum.
  EXPECT_EQ(extend_checksum(0x12345678, {}), 0x12345678u);
}

// Runs of every length around the folding steps (64 bytes, then 16 more at a
// time), at every alignment, continuing random checksums: zlib's value.
TEST(FileChecksumTest, EqualsZlibAtEveryLengthAndAlignment) {
  std::mt19937_64 rng(3);
  std::vector<uint8_t> bytes(70'000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  // Where folding is available, a length of 100 folds 96 bytes and leaves 4 to zlib, while 63 goes
  // to zlib whole.
  for (std::size_t len = 0; len <= 300; ++len) {
    for (std::size_t offset = 0; offset < 16; ++offset) {
      const uint32_t crc = len % 3 == 0 ? 0 : static_cast<uint32_t>(rng());
      const std::span<const uint8_t> run(bytes.data() + offset, len);
      ASSERT_EQ(extend_checksum(crc, run), zlib_checksum(crc, run)) << len << " at " << offset;
    }
  }
  for (const std::size_t len : {4096, 8191, 65536, 69'999}) {
    const std::span<const uint8_t> run(bytes.data() + 1, len);
    EXPECT_EQ(extend_checksum(0, run), zlib_checksum(0, run)) << len;
  }
}

// A file's checksum taken over its writes, however they were cut.
TEST(FileChecksumTest, PiecesChainToTheWholeChecksum) {
  std::mt19937_64 rng(5);
  std::vector<uint8_t> bytes(20'000);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  const uint32_t whole = zlib_checksum(0, bytes);
  for (int round = 0; round < 50; ++round) {
    uint32_t crc = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
      // A draw may be 0, which chains an empty piece and leaves crc and at as they were.
      const std::size_t len = std::min<std::size_t>(rng() % 3000, bytes.size() - at);
      crc = extend_checksum(crc, std::span<const uint8_t>(bytes).subspan(at, len));
      at += len;
    }
    ASSERT_EQ(crc, whole) << round;
  }
}

}  // namespace
}  // namespace skelvan::directory
