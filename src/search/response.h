// What a search answers the front end: the hits with their snippets and
// located lines, the number of matches, the folder and tag counts, and a
// warning about a date it could not read or words it left out.
#ifndef VELMO_SEARCH_RESPONSE_H_
#define VELMO_SEARCH_RESPONSE_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmo::search {

// A label with the number of notes it stands for: a top-level folder
// ("/Projects") or a tag ("work").
struct FacetCount {
  std::string label;
  uint64_t count = 0;

  // {"label": ..., "count": ...}.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const FacetCount&, const FacetCount&) = default;
};

// One hit. Its JSON object always has all 12 keys, in this order: "path",
// "title", "snippet", "highlights", "folder", "score", "modifiedAt",
// "summary", "highlight", "line", "lineText", "paragraph"; absent values
// are null.
struct SearchHit {
  std::string path;     // vault-relative, as the index stores it
  std::string title;    // "Untitled" when the note has none
  std::string snippet;  // a fragment of the body, else the title, else ""
  // The matched stretches of `snippet` as [start, end) in UTF-16 code units.
  std::optional<std::vector<std::pair<uint64_t, uint64_t>>> highlights;
  std::optional<std::string> folder;  // the path before its last "/"; none at the root
  float score = 0;                    // re-ranked; written widened to a double
  int64_t modified_at = 0;
  std::optional<std::string> summary;    // as stored, when not blank
  std::optional<std::string> highlight;  // the first stored highlight line that matches
  std::optional<uint64_t> line;          // the located line's number, from 0
  std::optional<std::string> line_text;
  std::optional<std::string> paragraph;

  nlohmann::ordered_json to_json() const;
};

// The answer of search_notes: {"hits", "total", "facets": {"folders",
// "tags"}, "warning"}.
struct SearchResponse {
  std::vector<SearchHit> hits;  // best first
  uint64_t total = 0;           // every matching note, not only the hits
  std::vector<FacetCount> folders;
  std::vector<FacetCount> tags;
  std::optional<std::string> warning;  // an unreadable date, words left out

  nlohmann::ordered_json to_json() const;
};

// Orders `rows` by count, the highest first; equal counts keep their order.
void sort_by_count(std::vector<FacetCount>& rows);

// "Couldn’t read the date “{value}”. Try today, 7d or 2026-04-01."
std::string date_warning(std::string_view value);

// The part of `path` before its last "/"; none for a note at the root.
std::optional<std::string> parent_folder(std::string_view path);

}  // namespace velmo::search

#endif  // VELMO_SEARCH_RESPONSE_H_
