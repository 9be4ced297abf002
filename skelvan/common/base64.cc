#include "skelvan/common/base64.h"

#include <fmt/format.h>

#include <array>

namespace skelvan::common {

namespace {

constexpr uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<uint8_t, 256> make_decode_table() {
  std::array<uint8_t, 256> table{};
  table.fill(kNotInAlphabet);
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
  }
  return table;
}

constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

Base64Error error_at(Base64Error::Kind kind, std::string_view text, size_t offset) {
  return Base64Error{kind, offset, static_cast<uint8_t>(text[offset])};
}

}  // namespace

std::string Base64Error::debug_string() const {
  switch (kind) {
    case Kind::kInvalidByte:
      return fmt::format("InvalidByte({}, {})", offset, byte);
    case Kind::kInvalidLength:
      return "InvalidLength";
    case Kind::kInvalidLastSymbol:
      return fmt::format("InvalidLastSymbol({}, {})", offset, byte);
    case Kind::kInvalidPadding:
      return "InvalidPadding";
  }
  return "InvalidLength";
}

std::expected<std::vector<uint8_t>, Base64Error> decode_base64(std::string_view text) {
  using Kind = Base64Error::Kind;
  // Bytes outside the alphabet are reported before the length, wherever
  // they stand, so a stray character is named even in a short text.
  size_t padding = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c == '=') {
      ++padding;
      continue;
    }
    if (kDecode[c] == kNotInAlphabet) return std::unexpected(error_at(Kind::kInvalidByte, text, i));
    // A symbol after '=' means the '=' stood inside the data.
    if (padding > 0) return std::unexpected(error_at(Kind::kInvalidByte, text, i - padding));
  }
  if (text.size() % 4 != 0) return std::unexpected(Base64Error{Kind::kInvalidLength});
  if (padding > 2) return std::unexpected(Base64Error{Kind::kInvalidPadding});

  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  const size_t data_symbols = text.size() - padding;
  uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = 0; i < data_symbols; ++i) {
    bits = (bits << 6) | kDecode[static_cast<uint8_t>(text[i])];
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // One or two '=' leave 4 or 2 bits of the last symbol unused: they must
  // be zero, or two texts would decode to the same bytes.
  if (bits != 0) return std::unexpected(error_at(Kind::kInvalidLastSymbol, text, data_symbols - 1));
  return out;
}

}  // namespace skelvan::common
