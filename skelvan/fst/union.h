// The ordered union of several transducer streams of any automata.
//
// Each key held by any stream is yielded once, with the (stream index,
// output) of every stream that holds it, ordered by ascending output, equal
// outputs by index. A stream's index is its position in push order, from 0.
// A union belongs to one thread. The walk itself is StreamUnion's
// (stream_union.h), here over the abstract Streamer so that streams of
// different automata can join.
#ifndef SKELVAN_FST_UNION_H_
#define SKELVAN_FST_UNION_H_

#include <concepts>
#include <memory>
#include <utility>
#include <vector>

#include "skelvan/fst/stream.h"
#include "skelvan/fst/stream_union.h"

namespace skelvan::fst {

// Built once, in union.cc.
extern template class StreamUnion<Streamer>;

using Union = StreamUnion<Streamer>;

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
