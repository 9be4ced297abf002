#include "skelvan/indexer/checked_vints.h"

#include <algorithm>
#include <bit>

#include "skelvan/common/little_endian.h"

namespace skelvan::indexer {
namespace {

constexpr uint64_t kLows = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;
constexpr uint64_t kValueBits = 0x7f7f7f7f7f7f7f7fULL;

// The bytes of a word that hold the first `n` of the bytes loaded (n <= 8).
uint64_t first_bytes_mask(size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; }

// The sum of the eight bytes of `x`, each below 128.
uint64_t byte_sum(uint64_t x) {
  const uint64_t pairs = (x & 0x00ff00ff00ff00ffULL) + ((x >> 8) & 0x00ff00ff00ff00ffULL);
  return (pairs * 0x0001000100010001ULL) >> 48;
}

// Whether a byte of `x` is 0. A byte above a zero byte may be flagged too,
// which does not change the answer.
bool has_zero_byte(uint64_t x) { return ((x - kLows) & ~x & kHighs) != 0; }

// The high bit of each byte of `x` that is 0, with no carry across bytes.
uint64_t zero_bytes(uint64_t x) { return ~(((x & kValueBits) + kValueBits) | x) & kHighs; }

}  // namespace

std::optional<CheckedVIntRun> read_checked_vint_run(std::span<const uint8_t>& bytes,
                                                    uint32_t count) {
  CheckedVIntRun run;
  const size_t size_before = bytes.size();
  const std::optional<uint32_t> first = read_checked_vint(bytes);
  if (!first) return std::nullopt;
  run.first = *first;
  run.first_bytes = static_cast<uint32_t>(size_before - bytes.size());
  run.sum = *first;
  uint32_t left = count - 1;
  while (left > 0) {
    // A value of two bytes (most document differences of a rare term) is
    // looked for first: a word load that starts inside a value takes none.
    // Its second byte is not 0x80, so that it is 128 or more, never 0.
    if (bytes.size() >= 2 && (bytes[0] & 0x80) == 0 && (bytes[1] & 0x80) != 0) {
      if (bytes[1] == 0x80) return std::nullopt;
      run.sum += bytes[0] | (uint32_t{bytes[1] & 0x7fu} << 7);
      bytes = bytes.subspan(2);
      --left;
      continue;
    }
    // The one-byte values that start the next eight bytes, up to `left`,
    // taken at once from a whole load when eight bytes are there: every
    // byte with its stop bit is a value below 128, and 0x80 alone is a 0.
    if (bytes.size() >= 8 && (bytes[0] & 0x80) != 0) {
      const size_t want = std::min<size_t>(left, 8);
      const uint64_t word = common::load_le<uint64_t>(bytes.data());
      const uint64_t continued = ~word & kHighs & first_bytes_mask(want);
      const size_t take =
          continued == 0 ? want : static_cast<size_t>(std::countr_zero(continued)) / 8;
      const uint64_t mask = first_bytes_mask(take);
      const uint64_t values = word & kValueBits & mask;
      // The bytes past `take` are set, so that only a value can read 0.
      run.zero_after_first |= has_zero_byte(values | ~mask);
      run.sum += byte_sum(values);
      bytes = bytes.subspan(take);
      left -= static_cast<uint32_t>(take);
      continue;
    }
    // A longer value, or too few bytes, as any other.
    const std::optional<uint32_t> value = read_checked_vint(bytes);
    if (!value) return std::nullopt;
    run.zero_after_first |= *value == 0;
    run.sum += *value;
    --left;
  }
  return run;
}

std::optional<uint32_t> count_checked_vints(std::span<const uint8_t> bytes) {
  // A rare term's positions are most of its bytes, most of them VInts of
  // one or two bytes: while whole words hold only such VInts, each in the
  // writer's form (no second byte of 0x80), their stop bits are counted a
  // word at a time. The rest, from the first word that holds anything
  // else, is read a byte at a time, with no value built.
  uint32_t count = 0;
  uint64_t carried = 0;  // 0x80 when the word before ended inside a VInt
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    const uint64_t word = common::load_le<uint64_t>(bytes.data() + at);
    const uint64_t continues = ~word & kHighs;
    const uint64_t seconds = (continues << 8) | carried;
    if ((continues & seconds) != 0 || (zero_bytes(word ^ kHighs) & seconds) != 0) break;
    count += static_cast<uint32_t>(std::popcount(word & kHighs));
    carried = continues >> 56;
  }
  uint32_t continued = carried != 0 ? 1 : 0;  // bytes of the current VInt before this one
  for (const uint8_t b : bytes.subspan(at)) {
    if ((b & 0x80) == 0) {
      if (++continued == 5) return std::nullopt;
      continue;
    }
    // A last byte of 0 is a longer form than needed; a fifth byte holds
    // the top 4 of 32 bits.
    if (continued != 0 && (b == 0x80 || (continued == 4 && b > 0x8f))) return std::nullopt;
    ++count;
    continued = 0;
  }
  if (continued != 0) return std::nullopt;
  return count;
}

}  // namespace skelvan::indexer
