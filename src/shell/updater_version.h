// Release versions as the updater reads them: a "major.minor.patch" triple
// behind optional leading "v"s, and the rule that decides whether one
// version text is newer than another.
#ifndef VELMO_SHELL_UPDATER_VERSION_H_
#define VELMO_SHELL_UPDATER_VERSION_H_

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmo::shell::updater {

struct VersionTriple {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// The triple of `text`: white space trimmed, leading "v"s dropped, the text
// cut before the first "-" or "+", then three dot-separated runs of decimal
// digits that fit 64 bits (pieces after the third ignored). None for fewer
// than three pieces, an empty piece, a non-digit or an overflow.
std::optional<VersionTriple> parse_version(std::string_view text);

// Whether the version text `candidate` is newer than `running`: the first
// differing field of their triples decides; equal triples count as newer
// only when `running` has a "-" (a pre-release) and `candidate` has none.
// Not newer when either text has no triple.
bool is_newer(std::string_view candidate, std::string_view running);

}  // namespace velmo::shell::updater

#endif  // VELMO_SHELL_UPDATER_VERSION_H_
