#include "search/snippet.h"

#include "skelvan/tokenizer/unicode.h"

namespace velmo::search::snippet {
namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Whether byte `at` of `text` begins a character (or is the end).
bool on_boundary(std::string_view text, size_t at) {
  return at == text.size() || (at < text.size() && !is_continuation(text[at]));
}

// UTF-16 code units of `text`.
size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (size_t at = 0; at < text.size();) {
    char32_t c;
    const size_t width = skelvan::tokenizer::decode_utf8(text, at, c);
    units += width == 4 ? 2 : 1;
    at += width;
  }
  return units;
}

}  // namespace

std::vector<Range> byte_ranges_to_utf16(std::string_view text, std::span<const Range> ranges) {
  std::vector<Range> out;
  out.reserve(ranges.size());
  // Ranges come in text order: the units before each start are counted on
  // from the last start, so the whole conversion reads the text once.
  size_t counted_to = 0;  // a character boundary
  size_t units = 0;       // UTF-16 units of text[0, counted_to)
  for (const auto& [start, end] : ranges) {
    size_t start16 = start;
    if (on_boundary(text, start)) {
      if (start < counted_to) counted_to = units = 0;
      units += utf16_length(text.substr(counted_to, start - counted_to));
      counted_to = start;
      start16 = units;
    }
    const bool slice =
        start <= end && end <= text.size() && on_boundary(text, start) && on_boundary(text, end);
    const size_t length16 =
        slice ? utf16_length(text.substr(start, end - start)) : (end > start ? end - start : 0);
    out.emplace_back(start16, start16 + length16);
  }
  return out;
}

}  // namespace velmo::search::snippet
