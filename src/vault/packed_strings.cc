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

std::optional<uint32_t> PackedStringIndex::find(const PackedStrings& strings,
                                                std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = slot_of(text);; slot = (slot + 1) & mask) {
    const uint32_t position = slots_[slot];
    if (position == kEmpty) return std::nullopt;
    if (strings[position] == text) return position;
  }
}

uint32_t PackedStringIndex::insert(const PackedStrings& strings, uint32_t position) {
  const std::string_view text = strings[position];
  const size_t mask = slots_.size() - 1;
  for (size_t slot = slot_of(text);; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    if (held == kEmpty) {
      slots_[slot] = position;
      return position;
    }
    if (strings[held] == text) return held;
  }
}

}  // namespace velmo::vault
