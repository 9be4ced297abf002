#include "frontmatter/block.h"

#include "frontmatter/unicode_space.h"

namespace velmo::frontmatter {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Offset where the text proper begins: past every leading byte-order mark,
// then past every white-space character.
size_t trimmed_start(std::string_view text) {
  size_t pos = 0;
  while (text.substr(pos).starts_with(kByteOrderMark)) pos += kByteOrderMark.size();
  while (size_t n = white_space_at(text, pos)) pos += n;
  return pos;
}

}  // namespace

std::optional<BlockBounds> find_block(std::string_view text) {
  const size_t open = trimmed_start(text);
  const std::string_view rest = text.substr(open);
  size_t inner_start;
  if (rest.starts_with("---\n")) {
    inner_start = open + 4;
  } else if (rest.starts_with("---\r\n")) {
    inner_start = open + 5;
  } else {
    return std::nullopt;
  }

  // Walk the lines after the opening one. A line ends at LF; a CR right
  // before the LF is not part of it; a last line without LF still counts.
  size_t line_start = inner_start;
  int line_number = 2;
  while (line_start < text.size()) {
    const size_t lf = text.find('\n', line_start);
    const size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(line_start, next - line_start);
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (line.ends_with('\r') && lf != std::string_view::npos) line.remove_suffix(1);
    if (trim(line) == "---") {
      // Two lines alone ("---" and "---") are not a block: a third must follow.
      if (line_number == 2 && next >= text.size()) return std::nullopt;
      size_t header_end = next;
      while (header_end < text.size() && (text[header_end] == '\r' || text[header_end] == '\n')) {
        ++header_end;
      }
      return BlockBounds{inner_start, line_start, next, header_end};
    }
    line_start = next;
    ++line_number;
  }
  return std::nullopt;
}

std::string normalized_body(std::string_view text) {
  // Leading line ends go (LF, or CR LF); then every CR before an LF. Whole
  // runs between CRs are copied at once: most notes hold no CR at all.
  size_t start = 0;
  while (start < text.size()) {
    if (text[start] == '\n') {
      ++start;
    } else if (text.substr(start, 2) == "\r\n") {
      start += 2;
    } else {
      break;
    }
  }
  text.remove_prefix(start);
  std::string body;
  body.reserve(text.size());
  for (size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r')) {
    const bool before_lf = cr + 1 < text.size() && text[cr + 1] == '\n';
    body.append(text.substr(0, before_lf ? cr : cr + 1));
    text.remove_prefix(cr + 1);
  }
  body.append(text);
  return body;
}

std::optional<size_t> body_byte_in_text(std::string_view text, size_t offset) {
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\n') {
      ++i;
    } else if (text.substr(i, 2) == "\r\n") {
      i += 2;
    } else {
      break;
    }
  }
  // Each byte of the body is one byte of the text but for a CR before an
  // LF, which the body drops.
  for (size_t body_at = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (body_at == offset) return i;
    ++body_at;
  }
  return std::nullopt;
}

void normalize_body_in_place(std::string& text, size_t start) {
  while (start < text.size()) {
    if (text[start] == '\n') {
      ++start;
    } else if (text.compare(start, 2, "\r\n") == 0) {
      start += 2;
    } else {
      break;
    }
  }
  // Most notes hold no CR: one move of the body to the front.
  if (text.find('\r', start) == std::string::npos) {
    text.erase(0, start);
    return;
  }
  size_t out = 0;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    text[out++] = text[i];
  }
  text.resize(out);
}

std::string block_yaml(std::string_view text, const BlockBounds& block) {
  // The inner lines each end with LF (the closing line follows them), so
  // dropping CR before LF and the final LF joins them with LF.
  std::string yaml;
  const std::string_view inner =
      text.substr(block.inner_start, block.closing_start - block.inner_start);
  yaml.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\r' && i + 1 < inner.size() && inner[i + 1] == '\n') continue;
    yaml.push_back(inner[i]);
  }
  if (yaml.ends_with('\n')) yaml.pop_back();
  return yaml;
}

YamlBlock split_yaml_block(std::string_view text) {
  const std::optional<BlockBounds> block = find_block(text);
  if (!block) return {std::nullopt, std::string(text)};
  return {block_yaml(text, *block), normalized_body(text.substr(block->closing_end))};
}

std::optional<size_t> header_len(std::string_view text) {
  const std::optional<BlockBounds> block = find_block(text);
  if (!block) return std::nullopt;
  return block->header_end;
}

std::optional<ByteRange> block_inner(std::string_view text) {
  const std::optional<BlockBounds> block = find_block(text);
  if (!block) return std::nullopt;
  return ByteRange{block->inner_start, block->closing_start};
}

}  // namespace velmo::frontmatter
