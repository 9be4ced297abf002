// Small text helpers on file-system paths with fixed, portable rules:
// the last component, its stem and extension, and lossy UTF-8.
#ifndef VELMO_VAULT_PATH_PARTS_H_
#define VELMO_VAULT_PATH_PARTS_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::vault {

// The last component of `path` after trailing "/" are dropped; none for "",
// "/", or a path whose last component is "..". A final "." component is
// skipped ("a/." names "a").
std::optional<std::string_view> file_name(std::string_view path);

// The extension of a file name: the text after its last ".", unless the name
// begins with its only "." (".bashrc" has none) or is "..". "a." has the
// empty extension.
std::optional<std::string_view> extension(std::string_view name);

// The file name without ".extension"; the whole name when it has none.
std::string_view file_stem(std::string_view name);

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// `bytes` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The longest start of the well-formed `text` that is at most `limit`
// bytes and ends on a whole character.
std::string_view utf8_prefix(std::string_view text, size_t limit);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_PATH_PARTS_H_
