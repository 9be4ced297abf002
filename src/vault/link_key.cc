#include "vault/link_key.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmo::vault {
namespace {

bool is_ascii(std::string_view text) {
  // Eight bytes at a time: a byte outside ASCII has its high bit set.
  constexpr uint64_t kHighBits = 0x8080808080808080;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & kHighBits) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Lowers `size` ASCII bytes at `bytes` in place, without a branch per byte,
// eight at a time: every byte is below 0x80, so adding to one never carries
// into the next, and the sums' high bits mark the bytes from "A" and those
// past "Z".
void lower_ascii_in_place(char* bytes, size_t size) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    const uint64_t from_a = word + kOnes * (0x80 - 'A');
    const uint64_t past_z = word + kOnes * (0x80 - 'Z' - 1);
    const uint64_t upper = from_a & ~past_z & (kOnes * 0x80);
    word |= upper >> 2;  // 0x80 >> 2 is the case bit, 0x20
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < size; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    bytes[i] = static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 32 : 0));
  }
}

// ICU's NFC normaliser is a process-wide singleton that ICU itself owns;
// failing to load it means the ICU data is missing, which no caller can mend.
const icu::Normalizer2& nfc() {
  static const icu::Normalizer2* const instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || n == nullptr) {
      std::fprintf(stderr, "ICU NFC data unavailable: %s\n", u_errorName(status));
      std::abort();
    }
    return n;
  }();
  return *instance;
}

void append_utf8(std::string& out, UChar32 c) {
  uint8_t buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, c, error);
  if (error) return;
  out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Appends the full lower-case mapping of `c` alone. Lower-casing a string
// of one character leaves no context for the conditional mappings, and the
// root locale has no mappings that depend on a language.
void append_full_lower(std::string& out, UChar32 c) {
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, c);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(lowered, 8, in, in_len, "", &status);
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, u_tolower(c));
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 l;
    U16_NEXT(lowered, i, n, l);
    append_utf8(out, l);
  }
}

}  // namespace

std::string to_nfc(std::string_view text) {
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  if (nfc().isNormalizedUTF8(piece, status) && U_SUCCESS(status)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  status = U_ZERO_ERROR;
  nfc().normalizeUTF8(0, piece, sink, nullptr, status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

std::string lower_case(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < length;) {
    if (bytes[i] < 0x80) {
      // A run of ASCII is copied whole and lowered in place: appended one
      // character at a time it cost some 45 instructions a character, and
      // every link a scan resolves lowers its name and often its path.
      int32_t end = i + 1;
      while (end < length && bytes[end] < 0x80) ++end;
      const size_t from = out.size();
      out.append(text.data() + i, static_cast<size_t>(end - i));
      lower_ascii_in_place(out.data() + from, out.size() - from);
      i = end;
      continue;
    }
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    append_full_lower(out, c < 0 ? 0xFFFD : c);
  }
  return out;
}

std::string link_key(std::string_view text) {
  if (is_ascii(text)) {
    std::string key(text);
    lower_ascii_in_place(key.data(), key.size());
    return key;
  }
  return lower_case(to_nfc(text));
}

LinkKey::LinkKey(std::string_view text) {
  if (text.size() <= kInlineBytes && is_ascii(text)) {
    std::copy(text.begin(), text.end(), inline_.begin());
    lower_ascii_in_place(inline_.data(), text.size());
    view_ = std::string_view(inline_.data(), text.size());
    return;
  }
  heap_ = link_key(text);
  view_ = heap_;
}

}  // namespace velmo::vault
