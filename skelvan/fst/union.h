// The ordered union of several transducer streams.
//
// Each key held by any stream is yielded once, with the (stream index,
// output) of every stream that holds it, ordered by ascending output. A
// stream's index is its position in push order, from 0. A union keeps one
// slot per stream and reuses its buffers; it belongs to one thread.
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
  // One stream's current item.
  struct Slot {
    std::size_t index;
    std::vector<std::uint8_t> key;
    std::uint64_t output = 0;
  };

  explicit Union(std::vector<std::unique_ptr<Streamer>> streams);
  // Pulls the next item of slot `s`'s stream onto the heap, or drops the slot.
  void refill(std::size_t s);
  void heap_push(std::size_t s);
  std::size_t heap_pop();
  // Whether slot a comes after slot b (by key, then output).
  bool after(std::size_t a, std::size_t b) const;

  std::vector<std::unique_ptr<Streamer>> streams_;
  std::vector<Slot> slots_;             // one per stream, same index
  std::vector<std::size_t> heap_;       // slot indices, the smallest on top
  std::optional<std::size_t> current_;  // the slot of the key last yielded
  std::vector<IndexedValue> values_;    // the values of the key last yielded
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
