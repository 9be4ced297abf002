#include "vault/packed_strings.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace velmo::vault {

PackedStringIndex::PackedStringIndex(size_t count)
    // At most half full, so that probes stay short.
    : slots_(std::bit_ceil(std::max<size_t>(2 * count, 4)), kEmpty),
      position_bits_(static_cast<uint32_t>(std::max<int>(std::bit_width(count), 1))) {}

uint64_t PackedStringIndex::hash_of(std::string_view text) {
  return std::hash<std::string_view>{}(text);
}

}  // namespace velmo::vault
