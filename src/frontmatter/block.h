// Recognising a note's frontmatter block: an opening line "---", YAML lines,
// and a closing line "---". Every function here applies the same rules, so
// they always agree on whether a text has a block and where it lies.
//
// Rules: any byte-order marks and then any white space (line breaks included)
// may precede the opening line, which must be exactly "---" followed by LF or
// CR LF. The closing line is the first later line that reads "---" once
// trimmed of white space (so it may be indented or carry trailing spaces).
// The text must hold at least three lines (a final line without LF counts).
// All offsets are byte offsets into the text as given.
#ifndef VELMO_FRONTMATTER_BLOCK_H_
#define VELMO_FRONTMATTER_BLOCK_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::frontmatter {

// Where the parts of a recognised block lie.
struct BlockBounds {
  size_t inner_start;    // just past the opening line's LF
  size_t closing_start;  // first byte of the closing line (its indentation included)
  size_t closing_end;    // past the closing line's LF, or the end of the text
  size_t header_end;     // closing_end extended over the CR and LF bytes after it
};

// The bounds of the text's block, or none when it has no block.
std::optional<BlockBounds> find_block(std::string_view text);

// A note split into its header's YAML text and its body.
struct YamlBlock {
  // The inner lines joined with LF (no CR, no final LF); none without a block.
  std::optional<std::string> yaml;
  // With a block: the text after the closing line with CR LF turned into LF
  // and leading LF removed. Without one: the whole text, unchanged.
  std::string body;
};

// Splits `text` into the YAML text of its block and its body.
YamlBlock split_yaml_block(std::string_view text);

// The byte length of the header: from the start of the text through the
// closing line and every CR and LF right after it. None without a block.
std::optional<size_t> header_len(std::string_view text);

// A half-open byte range [start, end).
struct ByteRange {
  size_t start;
  size_t end;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The range of the block's inner lines as written, each with its own line
// break; empty for an empty header. None without a block.
std::optional<ByteRange> block_inner(std::string_view text);

// The body rule alone: `text` with every CR LF turned into LF and then every
// leading LF removed.
std::string normalized_body(std::string_view text);

// Where byte `offset` of normalized_body(text) lies in `text` itself; none
// past the body's end. Lets an edit of the body change the file's own bytes
// and leave its line ends as they are.
std::optional<size_t> body_byte_in_text(std::string_view text, size_t offset);

// The same rule applied where `text` lies, to its bytes from `start` on: the
// text becomes normalized_body(text.substr(start)) without a second buffer.
// REQUIRES: start <= text.size().
void normalize_body_in_place(std::string& text, size_t start);

// The YAML text of `block` in `text`: its inner lines joined with LF (no CR,
// no final LF), as split_yaml_block gives it.
std::string block_yaml(std::string_view text, const BlockBounds& block);

}  // namespace velmo::frontmatter

#endif  // VELMO_FRONTMATTER_BLOCK_H_
