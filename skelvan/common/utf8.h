// UTF-8 validation for texts read from index files.
#ifndef SKELVAN_COMMON_UTF8_H_
#define SKELVAN_COMMON_UTF8_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace skelvan::common {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::span<const uint8_t> bytes);
inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD: a
// maximal prefix of a sequence that could still have become well-formed
// gives one replacement, any other bad byte one replacement of its own.
std::string to_utf8_lossy(std::span<const uint8_t> bytes);
inline std::string to_utf8_lossy(std::string_view text) {
  return to_utf8_lossy({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_UTF8_H_
