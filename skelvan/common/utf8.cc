#include "skelvan/common/utf8.h"

#include <simde/x86/sse2.h>

#include <bit>
#include <cstddef>

namespace skelvan::common {

namespace {

// The bounds of the second byte after lead byte `b` (which rule out overlong
// forms, surrogates and values above U+10FFFF), and the sequence length;
// length 0 for a byte that cannot lead a sequence.
struct LeadByte {
  size_t len;
  uint8_t lo;
  uint8_t hi;
};

LeadByte lead_byte(uint8_t b) {
  if (b >= 0xc2 && b <= 0xdf) return {2, 0x80, 0xbf};
  if (b == 0xe0) return {3, 0xa0, 0xbf};
  if (b == 0xed) return {3, 0x80, 0x9f};
  if (b >= 0xe1 && b <= 0xef) return {3, 0x80, 0xbf};
  if (b == 0xf0) return {4, 0x90, 0xbf};
  if (b == 0xf4) return {4, 0x80, 0x8f};
  if (b >= 0xf1 && b <= 0xf3) return {4, 0x80, 0xbf};
  return {0, 0, 0};
}

}  // namespace

std::string to_utf8_lossy(std::span<const uint8_t> bytes) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  for (size_t i = 0; i < n;) {
    const uint8_t b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const LeadByte lead = lead_byte(b);
    // How many bytes of the sequence are well-formed so far.
    size_t good = lead.len == 0 ? 0 : 1;
    while (good > 0 && good < lead.len && i + good < n) {
      const uint8_t c = bytes[i + good];
      const uint8_t lo = good == 1 ? lead.lo : 0x80;
      const uint8_t hi = good == 1 ? lead.hi : 0xbf;
      if (c < lo || c > hi) break;
      ++good;
    }
    if (lead.len != 0 && good == lead.len) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), good);
      i += good;
    } else {
      out.append(kReplacement);
      i += good == 0 ? 1 : good;
    }
  }
  return out;
}

namespace {

using Bytes16 = simde__m128i;

// Bit i set when byte i of the 16 at `p` is not ASCII.
int high_bits_of_16(const uint8_t* p) {
  return simde_mm_movemask_epi8(simde_mm_loadu_si128(reinterpret_cast<const Bytes16*>(p)));
}

// Whether none of the 64 bytes at `p` is beyond ASCII.
bool ascii_64(const uint8_t* p) {
  const auto* at = reinterpret_cast<const Bytes16*>(p);
  const Bytes16 any = simde_mm_or_si128(
      simde_mm_or_si128(simde_mm_loadu_si128(at), simde_mm_loadu_si128(at + 1)),
      simde_mm_or_si128(simde_mm_loadu_si128(at + 2), simde_mm_loadu_si128(at + 3)));
  return simde_mm_movemask_epi8(any) == 0;
}

// The length of the well-formed sequence led by `p[0]` (not ASCII), or 0
// when it is ill formed or cut by `end`.
size_t sequence_length(const uint8_t* p, const uint8_t* end) {
  // Two bytes, the letters of Cyrillic, Greek and the accented Latin
  // scripts, with no exception to the second byte's range.
  if (p[0] >= 0xc2 && p[0] <= 0xdf && end - p >= 2 && (p[1] & 0xc0) == 0x80) return 2;
  const LeadByte lead = lead_byte(p[0]);
  if (lead.len == 0 || end - p < static_cast<ptrdiff_t>(lead.len)) return 0;
  if (p[1] < lead.lo || p[1] > lead.hi) return 0;
  for (size_t i = 2; i < lead.len; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
  }
  return lead.len;
}

}  // namespace

bool is_valid_utf8(std::span<const uint8_t> bytes) {
  const uint8_t* p = bytes.data();
  const uint8_t* const end = p + bytes.size();
  while (p < end) {
    // Runs of ASCII, most of a note's text, 64 bytes at a time; then the
    // next 16 bytes say where the first byte beyond ASCII is, so the ASCII
    // before it is passed at once (text in Cyrillic or Greek letters has
    // one every few bytes).
    while (end - p >= 64 && ascii_64(p)) p += 64;
    if (p == end) break;
    if (end - p >= 16) {
      const int high = high_bits_of_16(p);
      if (high == 0) {
        p += 16;
        continue;
      }
      p += std::countr_zero(static_cast<unsigned>(high));
    } else if (*p < 0x80) {
      ++p;
      continue;
    }
    const size_t len = sequence_length(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

}  // namespace skelvan::common
