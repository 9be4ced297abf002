/*
 * Adds a created_at line to a note's text and copies all other bytes as they stand.
 * new_note_content supplies the current time; stamp_created_at lets find_block decide between
 * extending a header and putting a new one in front.
 */
#include "frontmatter/new_note.h"

#include <ctime>

#include "frontmatter/block.h"
#include "frontmatter/local_time.h"

namespace velmo::frontmatter {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool has_line_starting_with(std::string_view lines, std::string_view prefix) {
  size_t start = 0;
  while (start < lines.size()) {
    // Compared at the first column only, so an indented key of a nested mapping does not match.
    if (lines.substr(start).starts_with(prefix)) return true;
    const size_t lf = lines.find('\n', start);
    // Without this break, npos + 1 would wrap to 0 and the search would start over forever.
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return false;
}

}  // namespace

std::string_view line_terminator(std::string_view inspected) {
  return inspected.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

std::string new_note_content(std::string_view text) {
  return stamp_created_at(text, format_local_time(std::time(nullptr)));
}

std::string stamp_created_at(std::string_view text, std::string_view when) {
  const std::string stamp = "created_at: " + std::string(when);
  if (const std::optional<BlockBounds> block = find_block(text)) {
    const std::string_view inner =
        text.substr(block->inner_start, block->closing_start - block->inner_start);
    if (has_line_starting_with(inner, "created_at:")) return std::string(text);
    const std::string_view term = line_terminator(text.substr(0, block->header_end));
    // Cutting at the start of the closing line makes the stamp the last inner line, even when the
    // header is empty.
    std::string out(text.substr(0, block->closing_start));
    out += stamp;
    out += term;
    out += text.substr(block->closing_start);
    return out;
  }
  // A byte-order mark stays the first thing in the file rather than ending up
  // in the body.
  const std::string_view mark = text.starts_with(kByteOrderMark) ? kByteOrderMark : "";
  const std::string_view rest = text.substr(mark.size());
  const std::string_view term = line_terminator(text);
  std::string out(mark);
  out += "---";
  out += term;
  out += stamp;
  out += term;
  out += "---";
  out += term;
  if (!rest.empty()) {
    out += term;
    out += rest;
  }
  return out;
}

}  // namespace velmo::frontmatter
