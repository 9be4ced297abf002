// The links of a note's text: wiki links and inline links, with where they
// start and the note each one resolves to.
#ifndef VELMO_VAULT_LINKS_H_
#define VELMO_VAULT_LINKS_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vault/link_resolver.h"

namespace velmo::vault {

// One link found in a text.
struct ParsedLink {
  // The target as written: a wiki target trimmed and cut before "#", an
  // inline destination without angle brackets and fragment, percent-decoded.
  std::string target;
  // The vault-relative path of the note the target resolves to: the
  // resolver's own copy of it, valid as long as that resolver lives (moving
  // it keeps it valid). A scan resolves some nine links a note, and a copy
  // of each path was an allocation, a copy and a free per link.
  std::optional<std::string_view> resolved;
  // Where the link's first "[" stands, counting every line end ("\n" or
  // "\r\n") as one byte: the byte offset in text with "\n" line ends.
  size_t position = 0;

  friend bool operator==(const ParsedLink&, const ParsedLink&) = default;
};

// The links of `text` (a note's body), resolved with `resolver` from the
// note at `note_path`. Line by line; within a line, its inline links from
// left to right, then its wiki links. Image links ("![..](..)"), external
// destinations and empty targets yield nothing; a wiki embed ("![[..]]")
// is a wiki link. Code spans and fenced blocks are not told apart: links
// inside them are found too.
std::vector<ParsedLink> extract_links_from_content(std::string_view text,
                                                   const LinkResolver& resolver,
                                                   std::string_view note_path);
// The links would outlive the paths they resolve to.
std::vector<ParsedLink> extract_links_from_content(std::string_view text,
                                                   const LinkResolver&& resolver,
                                                   std::string_view note_path) = delete;

// extract_links_from_content in two steps, which may run on two threads: the
// links of `text`, none resolved, then each of `links` resolved with
// `resolver` from the note at `note_path` (what it resolved before, if
// anything, is replaced).
std::vector<ParsedLink> find_links(std::string_view text);
void resolve_links(std::span<ParsedLink> links, const LinkResolver& resolver,
                   std::string_view note_path);
void resolve_links(std::span<ParsedLink> links, const LinkResolver&& resolver,
                   std::string_view note_path) = delete;

}  // namespace velmo::vault

#endif  // VELMO_VAULT_LINKS_H_
