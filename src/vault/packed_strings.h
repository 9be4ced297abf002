// Many short strings kept for long (the paths of a vault's notes, their link
// keys): packed end to end in one buffer, with a hash index over them where
// they are looked up. A std::string per path costs its object, its heap
// block and the block's rounding, some 80 bytes beside a 50-byte path; a
// hash map node adds as much again.
#ifndef VELMO_VAULT_PACKED_STRINGS_H_
#define VELMO_VAULT_PACKED_STRINGS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace velmo::vault {

// An append-only list of strings in one buffer. The views it gives stay
// valid while the list lives and is not appended to; moving the list keeps
// them valid.
class PackedStrings {
 public:
  void reserve(size_t count, size_t bytes) {
    ends_.reserve(count);
    bytes_.reserve(bytes);
  }
  // Gives back what reserve asked for beyond the strings held.
  void shrink_to_fit() {
    ends_.shrink_to_fit();
    bytes_.shrink_to_fit();
  }
  void push_back(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    ends_.push_back(bytes_.size());
  }
  std::string_view operator[](size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return {bytes_.data() + begin, ends_[i] - begin};
  }
  size_t size() const { return ends_.size(); }

 private:
  std::vector<char> bytes_;   // every string, end to end (a vector, so moves keep views)
  std::vector<size_t> ends_;  // where string i ends in bytes_
};

// A hash index from text to the first position of a list of strings
// holding it (PackedStrings, or any list whose elements convert to a view):
// open addressing over 32-bit positions, sized once for the strings to come,
// so it never grows. Positions, not pointers: the list may move.
class PackedStringIndex {
 public:
  PackedStringIndex() = default;
  // An index with room for `count` strings. REQUIRES: count < UINT32_MAX.
  explicit PackedStringIndex(size_t count);
  // An index of every string of `strings`.
  template <class Strings>
  static PackedStringIndex of(const Strings& strings) {
    PackedStringIndex index(strings.size());
    for (size_t i = 0; i < strings.size(); ++i) index.insert(strings, static_cast<uint32_t>(i));
    return index;
  }

  // The position of `text` in `strings`, when some string added holds it.
  template <class Strings>
  std::optional<uint32_t> find(const Strings& strings, std::string_view text) const {
    if (slots_.empty()) return std::nullopt;
    const uint64_t hash = hash_of(text);
    const uint32_t tag = tag_of(hash);
    for (size_t slot = slot_of(hash);; slot = next(slot)) {
      const uint32_t held = slots_[slot];
      if (held == kEmpty) return std::nullopt;
      if (tag_in(held) != tag) continue;
      const uint32_t position = position_in(held);
      if (std::string_view(strings[position]) == text) return position;
    }
  }
  // Indexes strings[position] unless an earlier position holds the same
  // text; returns the position that holds it. REQUIRES: fewer strings added
  // than the count the index was made for.
  template <class Strings>
  uint32_t insert(const Strings& strings, uint32_t position) {
    const std::string_view text = strings[position];
    const uint64_t hash = hash_of(text);
    const uint32_t tag = tag_of(hash);
    for (size_t slot = slot_of(hash);; slot = next(slot)) {
      const uint32_t held = slots_[slot];
      if (held == kEmpty) {
        slots_[slot] = static_cast<uint32_t>((uint64_t{tag} << position_bits_) | position);
        return position;
      }
      if (tag_in(held) != tag) continue;
      if (std::string_view(strings[position_in(held)]) == text) return position_in(held);
    }
  }

 private:
  // A slot holds a position in its low position_bits_ bits and, above them,
  // as many bits of its text's hash as are left: a probe that meets another
  // text's slot mostly tells it apart by those bits, without reading that
  // text from the list (a cache miss per probe in a vault's worth of paths).
  // The positions are below the count the index was made for, so their bits
  // are never all set and no slot reads as kEmpty.
  static constexpr uint32_t kEmpty = UINT32_MAX;
  static uint64_t hash_of(std::string_view text);
  size_t slot_of(uint64_t hash) const { return hash & (slots_.size() - 1); }
  size_t next(size_t slot) const { return (slot + 1) & (slots_.size() - 1); }
  // The hash's bits kept beside a position: its top ones, since its low
  // ones pick the slot.
  uint32_t tag_of(uint64_t hash) const {
    return position_bits_ >= 32 ? 0 : static_cast<uint32_t>(hash >> (32 + position_bits_));
  }
  uint32_t tag_in(uint32_t held) const {
    return position_bits_ >= 32 ? 0 : held >> position_bits_;
  }
  uint32_t position_in(uint32_t held) const {
    return position_bits_ >= 32 ? held : held & ((uint32_t{1} << position_bits_) - 1);
  }

  std::vector<uint32_t> slots_;  // tagged positions, or kEmpty; a power of two long
  uint32_t position_bits_ = 32;  // the low bits of a slot that hold its position
};

}  // namespace velmo::vault

#endif  // VELMO_VAULT_PACKED_STRINGS_H_
