#include "skelvan/fst/union.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace skelvan::fst {
namespace {

// Byte order of two keys, a prefix first, eight bytes at a time: most keys
// of a dictionary are a few words long, and a call into the library's
// memcmp costs more than comparing them here.
inline int compare_keys(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
                        std::size_t b_size) {
  const std::size_t common = std::min(a_size, b_size);
  std::size_t i = 0;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x == y) continue;
    if constexpr (std::endian::native == std::endian::little) {
      x = std::byteswap(x);
      y = std::byteswap(y);
    }
    return x < y ? -1 : 1;
  }
  for (; i < common; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return a_size < b_size ? -1 : (a_size > b_size ? 1 : 0);
}

// The first eight bytes of a key of `size` bytes as a big-endian number,
// zeros past its end, read without touching a byte beyond it: short keys
// are read as two overlapping loads whose shared bytes agree.
inline std::uint64_t head_of(const std::uint8_t* key, std::size_t size) {
  const auto big_endian = [](auto word) {
    if constexpr (std::endian::native == std::endian::little) return std::byteswap(word);
    return word;
  };
  if (size >= 8) {
    std::uint64_t word;
    std::memcpy(&word, key, 8);
    return big_endian(word);
  }
  if (size >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, key, 4);
    std::memcpy(&last, key + size - 4, 4);
    return std::uint64_t{big_endian(first)} << 32 | std::uint64_t{big_endian(last)}
                                                        << (8 * (8 - size));
  }
  if (size >= 2) {
    std::uint16_t first;
    std::uint16_t last;
    std::memcpy(&first, key, 2);
    std::memcpy(&last, key + size - 2, 2);
    return std::uint64_t{big_endian(first)} << 48 | std::uint64_t{big_endian(last)}
                                                        << (8 * (8 - size));
  }
  return size == 1 ? std::uint64_t{key[0]} << 56 : 0;
}

}  // namespace

Union::Union(std::vector<std::unique_ptr<Streamer>> streams)
    : streams_(std::move(streams)),
      leaves_(std::bit_ceil(std::max<std::size_t>(streams_.size(), 1))) {
  slots_.resize(leaves_);
  tree_.resize(leaves_);
  scratch_.resize(2 * leaves_);
  current_.reserve(leaves_);
  values_.reserve(leaves_);
  for (std::size_t s = 0; s < streams_.size(); ++s) pull(s);
  rebuild();
}

void Union::pull(std::size_t s) {
  Slot& slot = slots_[s];
  Streamer& stream = *streams_[s];
  const std::optional<StreamItem> item = stream.next();
  if (!item) {
    slot.ended = true;
    if (stream.error() && !error_) error_ = *stream.error();
    return;
  }
  slot.key = item->key.data();
  slot.key_size = item->key.size();
  slot.head = head_of(slot.key, slot.key_size);
  slot.output = item->output;
  slot.ended = false;
}

[[gnu::always_inline]] inline int Union::compare_slot_keys(const Slot& x, const Slot& y) {
  if (x.head != y.head) return x.head < y.head ? -1 : 1;
  // Equal heads: keys longer than eight bytes agree on those and are
  // ordered by the rest. Otherwise the shorter key lies whole in its head,
  // so it is a prefix of the other (whose further bytes in the head are
  // zeros), and the lengths decide.
  if (x.key_size > 8 && y.key_size > 8) {
    return compare_keys(x.key + 8, x.key_size - 8, y.key + 8, y.key_size - 8);
  }
  return x.key_size < y.key_size ? -1 : (x.key_size > y.key_size ? 1 : 0);
}

[[gnu::always_inline]] inline bool Union::before(std::size_t a, std::size_t b) const {
  const Slot& x = slots_[a];
  const Slot& y = slots_[b];
  if (x.ended || y.ended) return !x.ended;
  const int order = compare_slot_keys(x, y);
  if (order != 0) return order < 0;
  if (x.output != y.output) return x.output < y.output;
  return a < b;
}

[[gnu::always_inline]] inline bool Union::holds_winner_key(std::size_t s) const {
  const Slot& x = slots_[s];
  const Slot& winner = slots_[tree_[0]];
  if (x.ended || x.head != winner.head || x.key_size != winner.key_size) return false;
  return x.key_size <= 8 ||
         compare_keys(x.key + 8, x.key_size - 8, winner.key + 8, winner.key_size - 8) == 0;
}

void Union::replay(std::size_t s) {
  std::size_t winner = s;
  for (std::size_t n = (leaves_ + s) >> 1; n > 0; n >>= 1) {
    if (before(tree_[n], winner)) std::swap(tree_[n], winner);
  }
  tree_[0] = winner;
}

void Union::rebuild() {
  for (std::size_t s = 0; s < leaves_; ++s) scratch_[leaves_ + s] = s;
  for (std::size_t n = leaves_ - 1; n > 0; --n) {
    const std::size_t left = scratch_[2 * n];
    const std::size_t right = scratch_[2 * n + 1];
    const bool right_wins = before(right, left);
    scratch_[n] = right_wins ? right : left;
    tree_[n] = right_wins ? left : right;
  }
  tree_[0] = scratch_[1];
}

void Union::gather_below(std::size_t top, std::size_t s) {
  // A slot holding the winner's key lost only to slots holding it too, so
  // each one is found at the node where it lost, on the way up of a slot
  // already found.
  for (std::size_t n = (leaves_ + s) >> 1; n > top; n >>= 1) {
    const std::size_t loser = tree_[n];
    if (!holds_winner_key(loser)) continue;
    current_.push_back(loser);
    gather_below(n, loser);
  }
}

void Union::pull_pending() {
  const std::size_t count = current_.size();
  // Sound streams move past the key they held, so the pending slots win one
  // after the other and each replays its own way up; past a few of them
  // one rebuild of the whole tree costs fewer comparisons.
  const auto depth = static_cast<std::size_t>(std::countr_zero(leaves_));
  if (count == 1 || count * depth < leaves_ - 1) {
    std::size_t left = count;
    while (left > 0 && slots_[tree_[0]].pending) {
      const std::size_t s = tree_[0];
      slots_[s].pending = false;
      pull(s);
      replay(s);
      --left;
    }
    if (left == 0) {
      current_.clear();
      return;
    }
    // A damaged stream came back at or below the key it held, ahead of the
    // slots still pending: pull those and play every match again.
  }
  for (const std::size_t s : current_) {
    if (!slots_[s].pending) continue;
    slots_[s].pending = false;
    pull(s);
  }
  rebuild();
  current_.clear();
}

std::optional<UnionItem> Union::next() {
  if (error_) return std::nullopt;
  if (!current_.empty()) pull_pending();
  if (error_) return std::nullopt;
  const std::size_t winner = tree_[0];
  const Slot& slot = slots_[winner];
  if (slot.ended) return std::nullopt;
  current_.push_back(winner);
  gather_below(0, winner);
  values_.clear();
  for (const std::size_t s : current_) {
    slots_[s].pending = true;
    values_.push_back({s, slots_[s].output});
  }
  // A handful of streams: an insertion sort, without allocation.
  for (std::size_t i = 1; i < values_.size(); ++i) {
    for (std::size_t j = i; j > 0; --j) {
      const IndexedValue& a = values_[j - 1];
      const IndexedValue& b = values_[j];
      if (a.value < b.value || (a.value == b.value && a.index < b.index)) break;
      std::swap(values_[j - 1], values_[j]);
    }
  }
  return UnionItem{{slot.key, slot.key_size}, values_};
}

}  // namespace skelvan::fst
