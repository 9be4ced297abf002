// The grammar of links in note text: wiki links ([[Target|shown]]), inline
// links ([text](destination "title")) and the rules for their targets.
// Everything here works on bytes of one line and never allocates except
// where a new text is returned.
#ifndef VELMO_VAULT_LINK_GRAMMAR_H_
#define VELMO_VAULT_LINK_GRAMMAR_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace velmo::vault {

// The wiki-link pattern "\[\[([^\]]*)\]\]": "[[", a run of bytes none of
// which is "]" (group 1, the inner text), "]]". Built once on first use and
// shared by all threads.
const re2::RE2& wiki_link_re();

// Where the first match of wiki_link_re() in `line` at or after `from`
// stands: the offset of its "[[" and its inner text (a view into `line`);
// none when there is none. The same leftmost match as the pattern's, found
// by a scan for brackets: a note's lines are searched for links on every
// scan.
struct WikiLinkMatch {
  size_t open = 0;
  std::string_view inner;
};
std::optional<WikiLinkMatch> find_wiki_link(std::string_view line, size_t from);

// A wiki link's inner text split at its first "|".
struct WikiLinkParts {
  // The text before the first "|", less a backslash right before it (an
  // escaped bar, as written inside a table); the whole text without "|".
  std::string_view target;
  // Everything from that backslash (or the "|") to the end; empty without "|".
  std::string_view rest;
};
WikiLinkParts split_wikilink(std::string_view inner);

// Byte ranges of an inline link within its line, as half-open [begin, end).
struct InlineLinkSpan {
  size_t text_begin;         // just after the opening "["
  size_t text_end;           // at the "]" that closes the link text
  size_t destination_begin;  // the destination, angle brackets included,
  size_t destination_end;    //   without a title or surrounding white space
  size_t end;                // just after the closing ")"
};

// The inline link whose link text opens with the "[" at `open`, or none.
// For one link; a scan of a whole line uses InlineLinkParser.
// REQUIRES: line[open] == '['.
std::optional<InlineLinkSpan> parse_inline_link(std::string_view line, size_t open);

// The inline links of one line, parsed at any number of "[" with work near
// linear in the line's length however the line is crafted: each parse reads
// ahead for its closing bracket and parenthesis, and a line full of "[" that
// never close would make those reads quadratic, so once they have read a few
// times the line's length, the line's brackets, parentheses and the other
// bytes parses look for are indexed once and later parses are lookups.
// Borrows the line, which must outlive the parser.
class InlineLinkParser {
 public:
  explicit InlineLinkParser(std::string_view line);
  ~InlineLinkParser();
  InlineLinkParser(const InlineLinkParser&) = delete;
  InlineLinkParser& operator=(const InlineLinkParser&) = delete;

  // What parse_inline_link(line.substr(0, limit), open) answers: the link
  // opening at `open` that ends before `limit`, or none.
  // REQUIRES: line[open] == '[' and open < limit <= the line's length.
  std::optional<InlineLinkSpan> parse(size_t open, size_t limit);
  std::optional<InlineLinkSpan> parse(size_t open) { return parse(open, line_.size()); }

  // Where "]]" first occurs at or after `from` and ends by `limit`, or npos.
  size_t find_wiki_close(size_t from, size_t limit);

 private:
  struct Index;

  // Whether a plain read of `bytes` more may still be made; false once the
  // reads have passed their allowance and the index is to be used.
  bool may_read(size_t bytes);
  Index& index();

  size_t closing_bracket(size_t open, size_t limit);
  size_t closing_paren(size_t from, size_t limit);
  size_t find_byte(char c, size_t from, size_t limit);

  std::string_view line_;
  size_t allowance_;              // bytes plain reads may still take
  std::unique_ptr<Index> index_;  // built on first need
};

// Whether a link target is an external address: a scheme (an ASCII letter,
// then letters, digits, "+", "-" or ".") and ":" at index 2 or later, or,
// when the first ":" is missing or at index 0 or 1, a "://" anywhere. So
// "C:/notes/a.md" is not external.
bool is_external_link(std::string_view target);

// `text` with every "%" followed by two hex digits (either case) decoded to
// its byte; other bytes, a lone "%" included, are copied. A text without "%",
// or whose decoded bytes are not valid UTF-8, comes back unchanged.
std::string percent_decode(std::string_view text);

// `text` without a final ".md" (ASCII case ignored) when it is longer than
// three bytes; otherwise `text`.
std::string_view strip_md_extension(std::string_view text);

// Whether `text` is longer than three bytes and ends in ".md", ASCII case
// ignored: the test behind strip_md_extension.
bool has_md_extension(std::string_view text);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_LINK_GRAMMAR_H_
