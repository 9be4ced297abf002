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
    for (size_t slot = slot_of(text);; slot = next(slot)) {
      const uint32_t position = slots_[slot];
      if (position == kEmpty) return std::nullopt;
      if (std::string_view(strings[position]) == text) return position;
    }
  }
  // Indexes strings[position] unless an earlier position holds the same
  // text; returns the position that holds it. REQUIRES: fewer strings added
  // than the count the index was made for.
  template <class Strings>
  uint32_t insert(const Strings& strings, uint32_t position) {
    const std::string_view text = strings[position];
    for (size_t slot = slot_of(text);; slot = next(slot)) {
      const uint32_t held = slots_[slot];
      if (held == kEmpty) {
        slots_[slot] = position;
        return position;
      }
      if (std::string_view(strings[held]) == text) return held;
    }
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;
  size_t slot_of(std::string_view text) const;
  size_t next(size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

  std::vector<uint32_t> slots_;  // positions in the strings, or kEmpty; a power of two long
};

}  // namespace velmo::vault

#endif  // VELMO_VAULT_PACKED_STRINGS_H_
