// Small helpers on "/"-separated path texts that the vault layer shares:
// cutting a path into its parts, its last part, a look at what is on disk
// at a path, and the hash that lets maps keyed by std::string be searched
// with a std::string_view.
#ifndef VELMO_PATHTEXT_PATH_TEXT_H_
#define VELMO_PATHTEXT_PATH_TEXT_H_

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace velmo::pathtext {

// Every part of `text` between "/" separators, empty parts included:
// "a//b/" gives "a", "", "b", ""; the empty text gives one empty part.
std::vector<std::string_view> split_at_slash(std::string_view text);

// The parts of `text` that are not empty: "/a//b/" gives "a", "b".
std::vector<std::string_view> non_empty_parts(std::string_view text);

// `text` without the "/" at either end: "/a/b//" gives "a/b".
std::string_view trim_slashes(std::string_view text);

// The text after the last "/" of `path`; `path` itself without one.
std::string_view last_component(std::string_view path);

// Whether `text` holds a control character of the C0 range (a byte below
// 0x20, NUL included): no name this system gives a file may hold one.
bool has_control_character(std::string_view text);

// Whether anything, a dangling symbolic link included, is at `path`.
bool exists_at(const std::filesystem::path& path);

// Whether `a` and `b` are two names of one existing entry, as on a file
// system that ignores letter case. Symbolic links are not followed: a link
// is an entry of its own.
bool same_entry(const std::filesystem::path& a, const std::filesystem::path& b);

// A transparent hash, so that unordered maps keyed by std::string are
// searched with a std::string_view without building a string.
struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

}  // namespace velmo::pathtext

#endif  // VELMO_PATHTEXT_PATH_TEXT_H_
