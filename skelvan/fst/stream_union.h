// StreamUnion: the ordered union of several transducer streams of one type.
//
// Each key held by any stream is yielded once, with the (stream index,
// output) of every stream that holds it, ordered by ascending output, equal
// outputs by index. A stream's index is its position in the list given, from
// 0. A union belongs to one thread.
//
// The stream type is a parameter so that a union of streams of one known,
// final type (a merge's walk of whole dictionaries) calls their next()
// directly and has it inlined into the pull, where the abstract Streamer
// (union.h) pays an indirect call and an item passed back through memory for
// every key of every stream.
//
// The streams meet in a tournament (a loser tree): each inner node keeps the
// stream that lost the match played there, the root the overall winner. A
// stream that moves on replays only the matches on its way to the root, one
// key comparison per level, where a binary heap pays about two per level to
// take the smallest out and more to put it back. The streams that hold the
// winner's key are found among the losers on its way up without taking
// anything out. Keys are compared where each stream keeps them, never
// copied: a stream's key stays valid until that stream is pulled again, and
// a union pulls the streams of the key it yielded only on the next call.
#ifndef SKELVAN_FST_STREAM_UNION_H_
#define SKELVAN_FST_STREAM_UNION_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/fst/error.h"
#include "skelvan/fst/stream.h"

namespace skelvan::fst {

// One stream's output for the current key of a union.
struct IndexedValue {
  std::size_t index;
  std::uint64_t value;

  friend bool operator==(const IndexedValue&, const IndexedValue&) = default;
};

// One item of a union: the key and the streams that hold it, both views
// valid until the next call.
struct UnionItem {
  std::span<const std::uint8_t> key;
  std::span<const IndexedValue> values;
};

namespace union_keys {

// Byte order of two keys, a prefix first, eight bytes at a time: most keys
// of a dictionary are a few words long, and a call into the library's
// memcmp costs more than comparing them here.
inline int compare(const std::uint8_t* a, std::size_t a_size, const std::uint8_t* b,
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

}  // namespace union_keys

// S is Streamer or a type derived from it; the union owns its streams.
template <class S>
class StreamUnion {
 public:
  // The union of `streams`, each pulled once for its first item.
  explicit StreamUnion(std::vector<std::unique_ptr<S>> streams);

  // The next key with its values, or nothing once every stream has ended or
  // one of them has failed.
  std::optional<UnionItem> next();
  // The failure of the first stream that ended early, or nothing.
  const std::optional<Error>& error() const { return error_; }

 private:
  // One stream's current item, or its end. The tree's leaves past the last
  // stream are slots that have ended from the start.
  struct Slot {
    const std::uint8_t* key = nullptr;  // in the stream's own buffer
    std::size_t key_size = 0;
    // The key's first eight bytes, big-endian, zeros past its end: most
    // matches and most tests for the winner's key are decided by this one
    // number, and the key's bytes are read only when two heads are equal.
    std::uint64_t head = 0;
    std::uint64_t output = 0;
    bool ended = true;
    bool pending = false;  // holds the key last yielded: to be pulled on the next call
  };

  // Pulls slot `s`'s next item, or ends the slot (keeping a failure).
  // Flattened: a stream of a final type has its whole step inlined here,
  // the item built in registers rather than returned through memory, once
  // per key of every stream.
  void pull(std::size_t s);
  // Pulls every slot of the key last yielded and restores the tree.
  void pull_pending();
  // Whether slot a's item comes out before slot b's: by key, then output,
  // then index; ended slots last.
  bool before(std::size_t a, std::size_t b) const;
  // The byte order of the keys of slots that have not ended.
  static int compare_slot_keys(const Slot& x, const Slot& y);
  // Whether slot `s` holds the winner's key (an ended slot holds none).
  bool holds_winner_key(std::size_t s) const;
  // Replays the matches from slot `s`'s leaf to the root.
  // REQUIRES: `s` was the winner before its item changed.
  void replay(std::size_t s);
  // Plays every match again from the leaves.
  void rebuild();
  // Adds to the current key's slots the losers holding it at the nodes on
  // slot `s`'s way up, below node `top`, and theirs in turn.
  void gather_below(std::size_t top, std::size_t s);

  std::vector<std::unique_ptr<S>> streams_;
  std::size_t leaves_ = 1;            // a power of two, at least the number of streams
  std::vector<Slot> slots_;           // one per leaf, same index as the stream
  std::vector<std::size_t> tree_;     // [0] the winner, [n] the loser at inner node n
  std::vector<std::size_t> current_;  // the slots of the key last yielded
  std::vector<IndexedValue> values_;  // the values of the key last yielded
  std::vector<std::size_t> scratch_;  // the winners of a rebuild's subtrees
  std::optional<Error> error_;
};

// ---------------------------------------------------------------------------

template <class S>
StreamUnion<S>::StreamUnion(std::vector<std::unique_ptr<S>> streams)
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

template <class S>
[[gnu::flatten]] void StreamUnion<S>::pull(std::size_t s) {
  Slot& slot = slots_[s];
  S& stream = *streams_[s];
  const std::optional<StreamItem> item = stream.next();
  if (!item) {
    slot.ended = true;
    if (stream.error() && !error_) error_ = *stream.error();
    return;
  }
  slot.key = item->key.data();
  slot.key_size = item->key.size();
  slot.head = union_keys::head_of(slot.key, slot.key_size);
  slot.output = item->output;
  slot.ended = false;
}

template <class S>
[[gnu::always_inline]] inline int StreamUnion<S>::compare_slot_keys(const Slot& x, const Slot& y) {
  if (x.head != y.head) return x.head < y.head ? -1 : 1;
  // Equal heads: keys longer than eight bytes agree on those and are
  // ordered by the rest. Otherwise the shorter key lies whole in its head,
  // so it is a prefix of the other (whose further bytes in the head are
  // zeros), and the lengths decide.
  if (x.key_size > 8 && y.key_size > 8) {
    return union_keys::compare(x.key + 8, x.key_size - 8, y.key + 8, y.key_size - 8);
  }
  return x.key_size < y.key_size ? -1 : (x.key_size > y.key_size ? 1 : 0);
}

template <class S>
[[gnu::always_inline]] inline bool StreamUnion<S>::before(std::size_t a, std::size_t b) const {
  const Slot& x = slots_[a];
  const Slot& y = slots_[b];
  if (x.ended || y.ended) return !x.ended;
  const int order = compare_slot_keys(x, y);
  if (order != 0) return order < 0;
  if (x.output != y.output) return x.output < y.output;
  return a < b;
}

template <class S>
[[gnu::always_inline]] inline bool StreamUnion<S>::holds_winner_key(std::size_t s) const {
  const Slot& x = slots_[s];
  const Slot& winner = slots_[tree_[0]];
  if (x.ended || x.head != winner.head || x.key_size != winner.key_size) return false;
  return x.key_size <= 8 ||
         union_keys::compare(x.key + 8, x.key_size - 8, winner.key + 8, winner.key_size - 8) == 0;
}

template <class S>
void StreamUnion<S>::replay(std::size_t s) {
  std::size_t winner = s;
  for (std::size_t n = (leaves_ + s) >> 1; n > 0; n >>= 1) {
    if (before(tree_[n], winner)) std::swap(tree_[n], winner);
  }
  tree_[0] = winner;
}

template <class S>
void StreamUnion<S>::rebuild() {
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

template <class S>
void StreamUnion<S>::gather_below(std::size_t top, std::size_t s) {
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

template <class S>
void StreamUnion<S>::pull_pending() {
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

template <class S>
std::optional<UnionItem> StreamUnion<S>::next() {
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

#endif  // SKELVAN_FST_STREAM_UNION_H_
