// The ordered union of several transducer streams.
//
// Each key held by any stream is yielded once, with the (stream index,
// output) of every stream that holds it, ordered by ascending output, equal
// outputs by index. A stream's index is its position in push order, from 0.
// A union belongs to one thread.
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
#ifndef SKELVAN_FST_UNION_H_
#define SKELVAN_FST_UNION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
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

class Union {
 public:
  // The next key with its values, or nothing once every stream has ended or
  // one of them has failed.
  std::optional<UnionItem> next();
  // The failure of the first stream that ended early, or nothing.
  const std::optional<Error>& error() const { return error_; }

 private:
  friend class OpBuilder;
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

  explicit Union(std::vector<std::unique_ptr<Streamer>> streams);
  // Pulls slot `s`'s next item, or ends the slot (keeping a failure).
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

  std::vector<std::unique_ptr<Streamer>> streams_;
  std::size_t leaves_ = 1;            // a power of two, at least the number of streams
  std::vector<Slot> slots_;           // one per leaf, same index as the stream
  std::vector<std::size_t> tree_;     // [0] the winner, [n] the loser at inner node n
  std::vector<std::size_t> current_;  // the slots of the key last yielded
  std::vector<IndexedValue> values_;  // the values of the key last yielded
  std::vector<std::size_t> scratch_;  // the winners of a rebuild's subtrees
  std::optional<Error> error_;
};

// Collects the streams of a union.
class OpBuilder {
 public:
  // Appends `stream`; its index is the number of streams pushed before it.
  OpBuilder& push(std::unique_ptr<Streamer> stream) {
    streams_.push_back(std::move(stream));
    return *this;
  }
  template <class S>
  requires std::derived_from<S, Streamer> OpBuilder& push(S stream) {
    return push(std::make_unique<S>(std::move(stream)));
  }

  // The union of the pushed streams, each pulled once for its first item.
  Union into_union() { return Union(std::move(streams_)); }

 private:
  std::vector<std::unique_ptr<Streamer>> streams_;
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_UNION_H_
