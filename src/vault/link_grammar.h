// The grammar of links in note text: wiki links ([[Target|shown]]), inline
// links ([text](destination "title")) and the rules for their targets.
// Everything here works on bytes of one line and never allocates except
// where a new text is returned.
#ifndef VELMO_VAULT_LINK_GRAMMAR_H_
#define VELMO_VAULT_LINK_GRAMMAR_H_

#include <cstddef>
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
// REQUIRES: line[open] == '['.
std::optional<InlineLinkSpan> parse_inline_link(std::string_view line, size_t open);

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
