#include "vault/packed_strings.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace velmo::vault {

PackedStringIndex::PackedStringIndex(size_t count)
    // At most half full, so that probes stay short.
    : slots_(std::bit_ceil(std::max<size_t>(2 * count, 4)), kEmpty) {}

size_t PackedStringIndex::slot_of(std::string_view text) const {
  return std::hash<std::string_view>{}(text) & (slots_.size() - 1);
}

}  // namespace velmo::vault
