#include "skelvan/common/utf8.h"

#include <cstring>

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

bool is_valid_utf8(std::span<const uint8_t> bytes) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  const uint8_t* p = bytes.data();
  const uint8_t* end = p + bytes.size();
  while (p < end) {
    // Runs of ASCII, most of a note's text: 32 bytes at a time while they
    // last (four words tested at once), then eight.
    while (end - p >= 32) {
      uint64_t words[4];
      std::memcpy(words, p, sizeof(words));
      if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
      p += 32;
    }
    if (p == end) break;
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & kHighBits) == 0) {
        p += 8;
        continue;
      }
    }
    const uint8_t b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    // Lead byte: the sequence length and the allowed range of the second
    // byte (which rules out overlong forms, surrogates and values above
    // U+10FFFF).
    size_t len;
    uint8_t lo = 0x80, hi = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
      len = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
      len = 3;
      if (b == 0xe0) lo = 0xa0;
      if (b == 0xed) hi = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
      len = 4;
      if (b == 0xf0) lo = 0x90;
      if (b == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (end - p < static_cast<ptrdiff_t>(len)) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i < len; ++i) {
      if ((p[i] & 0xc0) != 0x80) return false;
    }
    p += len;
  }
  return true;
}

}  // namespace skelvan::common
