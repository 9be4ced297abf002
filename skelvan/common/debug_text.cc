/*
 * Turns raw bytes and doubles into single-line debug text. append_debug_quoted walks the input,
 * writes the escapes itself and asks utf8_sequence_length about the remaining bytes, copying a
 * valid sequence whole. debug_f64 works apart from them and adjusts what fmt prints.
 */
#include "skelvan/common/debug_text.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>

namespace skelvan {
namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when the
// bytes there are not one (overlong forms and surrogates included).
size_t utf8_sequence_length(std::string_view s) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const auto continuation = [&](size_t i) { return i < s.size() && (byte(i) & 0xC0) == 0x80; };
  // Reads s[0] unchecked, so `s` must not be empty; the caller's loop condition ensures that.
  const uint8_t lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continuation(1) || !continuation(2)) return 0;
    // The lead byte narrows the second: E0 80 80 would be an overlong form, and ED A0 80 would
    // encode the surrogate U+D800.
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;
    if (lead == 0xED && byte(1) >= 0xA0) return 0;
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return 0;
    if (lead == 0xF0 && byte(1) < 0x90) return 0;
    // F4 90 80 80 would encode a value above U+10FFFF, the last code point.
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<uint8_t>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", c);
      ++i;
      continue;
    }
    const size_t n = utf8_sequence_length(text.substr(i));
    // Skips one byte only, so a valid character right after a broken lead survives: C3 41 gives
    // \xC3A.
    if (n == 0) {
      out += fmt::format("\\x{:02X}", c);
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  out.push_back('"');
}

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_debug_quoted(out, text);
  return out;
}

std::string debug_f64(double value) {
  // Non-finite values must leave before the ".0" step, which would turn "inf" into "inf.0".
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  // fmt writes exponents as "e+20"; the debug form has no plus sign.
  if (const auto e = text.find("e+"); e != std::string::npos) text.erase(e + 1, 1);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace skelvan
