#include "vault/path_parts.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace velmo::vault {

std::optional<std::string_view> file_name(std::string_view path) {
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    const size_t slash = path.rfind('/');
    std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last == "..") return std::nullopt;
    if (last == "." && slash != std::string_view::npos) {
      path = path.substr(0, slash);
      continue;
    }
    if (last == ".") return std::nullopt;
    return last;
  }
}

std::optional<std::string_view> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view file_stem(std::string_view name) {
  if (!extension(name)) return name;
  return name.substr(0, name.rfind('.'));
}

namespace {

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0 when ill-formed.
size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  size_t len;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + 1 >= s.size() || byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (size_t k = 2; k < len; ++k) {
    if (i + k >= s.size() || (byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return len;
}

// Length of the maximal ill-formed prefix at `s[i]` that becomes one U+FFFD.
size_t ill_formed_length(std::string_view s, size_t i) {
  const uint8_t b0 = static_cast<uint8_t>(s[i]);
  size_t expect = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 ? 2 : 1;
  if (b0 > 0xF4) expect = 1;
  size_t n = 1;
  // Consume continuation bytes that could still belong to the sequence.
  while (n < expect && i + n < s.size()) {
    const uint8_t b = static_cast<uint8_t>(s[i + n]);
    uint8_t lo = 0x80, hi = 0xBF;
    if (n == 1) {
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) break;
    ++n;
  }
  return n;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  // Note text is mostly ASCII: eight bytes without a high bit are skipped at
  // once, which makes this check a small part of reading a note.
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  for (size_t i = 0; i < bytes.size();) {
    if (i + 8 <= bytes.size()) {
      uint64_t word;
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & kHighBits) == 0) {
        i += 8;
        continue;
      }
      // The ASCII bytes before the word's first byte outside ASCII are
      // skipped at once too: a curly quote or an accent otherwise cost each
      // byte after it in its word a step of its own.
      if constexpr (std::endian::native == std::endian::little) {
        const size_t ascii = static_cast<size_t>(std::countr_zero(word & kHighBits)) / 8;
        if (ascii > 0) {
          i += ascii;
          continue;
        }
      }
    }
    const size_t len = utf8_sequence_length(bytes, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t len = utf8_sequence_length(bytes, i);
    if (len > 0) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += ill_formed_length(bytes, i);
    }
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace velmo::vault
