// SearchOpts: the optional second argument of `search_notes`, the options
// that a query's text cannot carry.
//
// Read from a JSON object whose keys are all optional (absent and null mean
// the same; unknown keys are ignored):
//   "folder"          string   confine the search to this folder and below
//   "limit"           integer  the most hits returned, 0 or more
//   "includeArchive"  bool     let notes of the Archive folder in
// or from an array of exactly three elements in the order includeArchive,
// folder, limit, each of which may be null.
#ifndef VELMO_SEARCH_SEARCH_OPTS_H_
#define VELMO_SEARCH_SEARCH_OPTS_H_

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::search::query {

struct SearchOpts {
  std::optional<std::string> folder;
  std::optional<uint64_t> limit;
  std::optional<bool> include_archive;

  friend bool operator==(const SearchOpts&, const SearchOpts&) = default;
};

// The options in the JSON text `json`. Fails with the reader's reason (the
// text after "invalid args for command search_notes: opts: ") when the text
// is not JSON, is neither an object nor an array of three, holds a key of
// the wrong type, a limit that is negative or not an integer, or one key
// twice; the expected type of the whole is "struct SearchOpts".
std::expected<SearchOpts, std::string> read_search_opts(std::string_view json);

// The same for an argument already parsed (its duplicate keys were refused
// when the command's arguments were read).
std::expected<SearchOpts, std::string> search_opts_from_json(const nlohmann::ordered_json& value);

}  // namespace velmo::search::query

#endif  // VELMO_SEARCH_SEARCH_OPTS_H_
