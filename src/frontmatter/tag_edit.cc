#include "frontmatter/tag_edit.h"

#include <vector>

#include "frontmatter/block.h"
#include "frontmatter/front_matter.h"
#include "frontmatter/new_note.h"
#include "frontmatter/unicode_space.h"
#include "frontmatter/yaml_reader.h"
#include "frontmatter/yaml_writer.h"

namespace velmo::frontmatter {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kTagsKey = "tags:";
// Comment positions tried on one tags line before the edit is refused; each
// try reads the line again, so a line packed with " #" must not cost
// quadratic time.
constexpr size_t kMaxCommentCandidates = 64;

std::unexpected<AppError> refuse() {
  return std::unexpected(AppError::message_only(std::string(kTagEditRefusal)));
}

// `text` cut after each LF; every piece keeps its terminator.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// A line without its LF and the CR before it.
std::string_view line_text(std::string_view line) {
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

// A line that continues the tags value: indented or a "-" item, and not a
// comment.
bool is_continuation(std::string_view line) {
  const std::string_view text = line_text(line);
  if (!(text.starts_with(' ') || text.starts_with('\t') || text.starts_with('-'))) return false;
  const std::string_view rest = trim_start(text);
  return rest.empty() || !rest.starts_with('#');
}

// One past the last line of the tags block that starts at `tags_line`. Blank
// lines belong to the block only when a continuation line follows them.
size_t tags_block_end(const std::vector<std::string_view>& lines, size_t tags_line) {
  size_t i = tags_line + 1;
  while (i < lines.size()) {
    if (is_continuation(lines[i])) {
      ++i;
      continue;
    }
    if (!is_blank(lines[i])) break;
    size_t after = i;
    while (after < lines.size() && is_blank(lines[after])) ++after;
    if (after == lines.size() || !is_continuation(lines[after])) break;
    i = after + 1;
  }
  return i;
}

enum class CommentSearch { kFound, kNone, kTooMany };

// Where a YAML comment may begin in `text` after its start: at a "#" that
// follows a blank (a space or a tab).
size_t next_comment_start(std::string_view text, size_t from) {
  for (size_t p = text.find('#', from); p != std::string_view::npos; p = text.find('#', p + 1)) {
    if (p > 0 && (text[p - 1] == ' ' || text[p - 1] == '\t')) return p - 1;
  }
  return std::string_view::npos;
}

// Finds the YAML comment that ends the tags line's value part: the first
// "#" (at the start, or after a space or a tab) before which the value reads
// the same as the whole value part does. A "#" inside quotes fails that test.
CommentSearch find_comment(std::string_view value, std::string& comment) {
  const std::optional<YamlNode> whole = read_yaml("k:" + std::string(value), RepeatedKeys::kReject);
  if (!whole) return CommentSearch::kNone;
  std::vector<size_t> candidates;
  if (value.starts_with('#')) candidates.push_back(0);
  for (size_t p = next_comment_start(value, 0); p != std::string_view::npos;
       p = next_comment_start(value, p + 2)) {
    candidates.push_back(p);
  }
  size_t tried = 0;
  for (const size_t p : candidates) {
    if (++tried > kMaxCommentCandidates) return CommentSearch::kTooMany;
    const std::optional<YamlNode> part =
        read_yaml("k:" + std::string(value.substr(0, p)), RepeatedKeys::kReject);
    if (part && same_value(*part, *whole)) {
      comment = trim(value.substr(p));
      return CommentSearch::kFound;
    }
  }
  return CommentSearch::kNone;
}

// The header's inner lines, or "" without a header.
std::string_view inner_of(std::string_view text) {
  const std::optional<ByteRange> inner = block_inner(text);
  if (!inner) return {};
  return text.substr(inner->start, inner->end - inner->start);
}

std::vector<std::string_view> comment_lines(std::string_view inner) {
  std::vector<std::string_view> comments;
  for (std::string_view line : lines_of(inner)) {
    const std::string_view trimmed = trim(line);
    if (trimmed.starts_with('#')) comments.push_back(trimmed);
  }
  return comments;
}

// Removes the "tags" entry of `mapping` and returns its value, if any.
std::optional<YamlNode> take_tags(YamlNode& mapping) {
  for (auto it = mapping.entries.begin(); it != mapping.entries.end(); ++it) {
    if (is_text(it->key) && it->key.text == "tags") {
      YamlNode value = std::move(it->value);
      mapping.entries.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

// The body as the check compares it: after the header, without leading
// byte-order marks and then leading line breaks.
std::string_view checked_body(std::string_view text) {
  std::string_view body = text.substr(header_len(text).value_or(0));
  while (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  while (body.starts_with('\r') || body.starts_with('\n')) body.remove_prefix(1);
  return body;
}

// The edit of a note that has no header: a new header at the top.
std::string add_header(std::string_view text, std::span<const std::string> tags) {
  const std::string_view term = line_terminator(text);
  const std::string_view mark = text.starts_with(kByteOrderMark) ? kByteOrderMark : "";
  const std::string_view body = text.substr(mark.size());
  std::string out(mark);
  out += "---";
  out += term;
  out += tags_lines(tags, term, std::nullopt);
  out += "---";
  out += term;
  if (!body.empty()) {
    out += term;
    out += body;
  }
  return out;
}

// What `verified` compares of an old header besides its comment lines and
// body: its keys other than "tags", as one canonical text.
std::string other_keys_of(YamlNode mapping) {
  take_tags(mapping);
  return canonical_text(mapping);
}

// `verified` for an old text whose header's other keys are `old_keys`
// (other_keys_of; an empty mapping without a header), so a large header is
// read once and its tree is gone before the new header is read.
std::optional<std::string> verified_against(const std::string& old_keys, std::string_view old_text,
                                            std::string new_text,
                                            std::span<const std::string> tags) {
  const std::string_view old_inner = inner_of(old_text);
  const std::string_view new_inner = inner_of(new_text);

  // Every comment line of the old header survives, in order.
  const std::vector<std::string_view> new_comments = comment_lines(new_inner);
  size_t next = 0;
  for (std::string_view comment : comment_lines(old_inner)) {
    while (next < new_comments.size() && new_comments[next] != comment) ++next;
    if (next == new_comments.size()) return std::nullopt;
    ++next;
  }

  std::optional<YamlNode> new_map = yaml_mapping(new_inner);
  if (!new_map) return std::nullopt;
  const std::optional<YamlNode> new_tags = take_tags(*new_map);
  const std::vector<std::string> written =
      new_tags ? tags_from_value(*new_tags).value_or(std::vector<std::string>{})
               : std::vector<std::string>{};
  if (!std::equal(written.begin(), written.end(), tags.begin(), tags.end())) return std::nullopt;
  // Both headers were read with repeated keys refused, so their canonical
  // texts are equal exactly when the mappings have the same value.
  if (canonical_text(*new_map) != old_keys) return std::nullopt;
  if (checked_body(old_text) != checked_body(new_text)) return std::nullopt;
  return new_text;
}

}  // namespace

std::string tags_lines(std::span<const std::string> tags, std::string_view terminator,
                       std::optional<std::string_view> comment) {
  std::string out = "tags:";
  if (comment) {
    out += ' ';
    out += *comment;
  }
  out += terminator;
  for (const std::string& tag : tags) {
    out += "  - ";
    out += yaml_text_scalar(tag);
    out += terminator;
  }
  return out;
}

Result<std::string> set_tags(std::string_view text, std::span<const std::string> tags) {
  const std::optional<BlockBounds> block = find_block(text);
  if (!block) {
    if (tags.empty()) return std::string(text);
    if (auto checked = verified(text, add_header(text, tags), tags)) return std::move(*checked);
    return refuse();
  }

  const std::string_view inner =
      text.substr(block->inner_start, block->closing_start - block->inner_start);
  std::optional<YamlNode> old_map = yaml_mapping(inner);
  if (!old_map) return refuse();
  const std::string old_keys = other_keys_of(std::move(*old_map));
  old_map.reset();
  if (text[block->closing_start] == ' ' || text[block->closing_start] == '\t') return refuse();
  const std::string_view term = line_terminator(text.substr(0, block->closing_start));

  const std::vector<std::string_view> lines = lines_of(inner);
  size_t tags_line = 0;
  while (tags_line < lines.size() && !lines[tags_line].starts_with(kTagsKey)) ++tags_line;

  std::string new_inner;
  if (tags_line == lines.size()) {
    // Nothing to remove, unless the header names its tags in a way that has
    // no tags line ("tags :", a quoted key): then the text is not a success.
    if (tags.empty()) {
      if (auto checked = verified_against(old_keys, text, std::string(text), tags)) {
        return std::move(*checked);
      }
      return refuse();
    }
    new_inner = std::string(inner) + tags_lines(tags, term, std::nullopt);
  } else {
    const size_t block_end = tags_block_end(lines, tags_line);
    for (size_t i = tags_line + 1; i < block_end; ++i) {
      if (next_comment_start(line_text(lines[i]), 0) != std::string_view::npos) return refuse();
    }
    std::string_view value = lines[tags_line].substr(kTagsKey.size());
    while (value.ends_with('\n') || value.ends_with('\r')) value.remove_suffix(1);
    std::string comment;
    const CommentSearch search = find_comment(value, comment);
    if (search == CommentSearch::kTooMany) return refuse();
    const bool has_comment = search == CommentSearch::kFound;

    for (size_t i = 0; i < tags_line; ++i) new_inner += lines[i];
    if (!tags.empty()) {
      new_inner += tags_lines(
          tags, term, has_comment ? std::optional<std::string_view>(comment) : std::nullopt);
    } else if (has_comment) {
      new_inner += comment;
      new_inner += term;
    }
    for (size_t i = block_end; i < lines.size(); ++i) new_inner += lines[i];
  }

  std::string candidate;
  if (is_blank(new_inner)) {
    // Nothing but the tags was in the header: the header goes entirely.
    if (text.starts_with(kByteOrderMark)) candidate = kByteOrderMark;
    candidate += text.substr(block->header_end);
  } else {
    candidate = std::string(text.substr(0, block->inner_start));
    candidate += new_inner;
    candidate += text.substr(block->closing_start);
  }
  if (auto checked = verified_against(old_keys, text, std::move(candidate), tags)) {
    return std::move(*checked);
  }
  return refuse();
}

std::optional<std::string> verified(std::string_view old_text, std::string new_text,
                                    std::span<const std::string> tags) {
  std::optional<YamlNode> old_map = yaml_mapping(inner_of(old_text));
  if (!old_map) return std::nullopt;
  return verified_against(other_keys_of(std::move(*old_map)), old_text, std::move(new_text), tags);
}

}  // namespace velmo::frontmatter
