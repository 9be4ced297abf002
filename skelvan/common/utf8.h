// UTF-8 validation for texts read from index files.
#ifndef SKELVAN_COMMON_UTF8_H_
#define SKELVAN_COMMON_UTF8_H_

#include <cstdint>
#include <span>
#include <string_view>

namespace skelvan::common {

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::span<const uint8_t> bytes);
inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_UTF8_H_
