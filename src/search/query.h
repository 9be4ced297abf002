// The search language: what a person types into the find panel, read into
// the words to look for and the filters around them.
//
//   t:plan review #work f:"Project Notes" since:last week -draft
//
// A leading "t:" searches titles only. Operators, matched in lower case
// only: "#tag" and "tag:tag" (every hit carries the tag), "f:folder" and
// "path:folder" (the folder and everything below it; a value may be quoted
// to hold spaces), "since:", "before:" and "in:" with a period of
// search/dates.h (the note's modification time). Everything else is free
// text: words, "quoted phrases", and "-" before either to exclude it.
#ifndef VELMO_SEARCH_QUERY_H_
#define VELMO_SEARCH_QUERY_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_opts.h"

namespace skelvan::query {
class Query;
}

namespace velmo::search::query {

enum class QueryMode {
  kAll,        // every text field
  kTitleOnly,  // the title and the file name
};

// "All" or "TitleOnly".
std::string_view mode_name(QueryMode mode);

struct ParsedQuery {
  // Reads `text` with the options of the command, on the local calendar at
  // the Unix instant `now` (one reading of the clock for the whole query).
  // Never fails: what cannot be read is free text, ignored, or (a date)
  // kept in `invalid_date`.
  static ParsedQuery parse(std::string_view text, const SearchOpts& opts, int64_t now);

  // "ParsedQuery { free_text: \"plan\", tag_filters: [\"work\"], folder_filter:
  // Some(\"Projects\"), since: None, ... }": every field by name, in order.
  std::string debug_string() const;

  std::string free_text;                     // the free-text tokens, joined by single spaces
  std::vector<std::string> tag_filters;      // folded tags, each once, in input order
  std::optional<std::string> folder_filter;  // "f:"/"path:" value; the last one wins
  std::optional<int64_t> since;              // modified at or after, Unix seconds
  std::optional<int64_t> before;             // modified before, Unix seconds
  QueryMode mode = QueryMode::kAll;
  std::optional<std::string> invalid_date;  // the last date value that could not be read
  bool include_archive = false;             // from the options
  std::optional<std::string> scope_folder;  // from the options: confine to this folder

  friend bool operator==(const ParsedQuery&, const ParsedQuery&) = default;
};

// One word or quoted phrase of the free text.
struct FreeTerm {
  std::string text;  // a phrase keeps its inner spaces
  bool negated = false;

  friend bool operator==(const FreeTerm&, const FreeTerm&) = default;
};

// The terms of `free_text`, in order: words end at white space and lose any
// double quote inside them; a double quote opens a phrase that runs to the
// next one (or the end) and is trimmed; a "-" in front of either negates it;
// a term without a letter or digit is dropped.
std::vector<FreeTerm> free_terms(std::string_view free_text);

// `folder` with a first segment of ".archive", in any ASCII letter case,
// spelled "Archive" (the Archive folder's legacy name): ".ARCHIVE/2023" gives
// "Archive/2023". Anything else comes back unchanged.
std::string archive_spelling(std::string_view folder);

// A query on the stored paths matching every note under `folder` (trimmed
// of "/"), at any depth: the paths from "folder/" up to "folder0", compared
// byte-wise and case-sensitively, so "Folder-2" and "Folder.old" stay out.
std::unique_ptr<skelvan::query::Query> folder_subtree_query(std::string_view folder);

}  // namespace velmo::search::query

#endif  // VELMO_SEARCH_QUERY_H_
