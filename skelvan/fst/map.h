// Map: a transducer used as a map from byte-string keys to 64-bit outputs,
// with lookups and streams in one place.
#ifndef SKELVAN_FST_MAP_H_
#define SKELVAN_FST_MAP_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "skelvan/fst/automaton.h"
#include "skelvan/fst/error.h"
#include "skelvan/fst/fst.h"
#include "skelvan/fst/stream.h"

namespace skelvan::fst {

class Map {
 public:
  explicit Map(Fst fst) : fst_(std::move(fst)) {}

  // Opens a map over `bytes`; the errors of Fst::open.
  static Result<Map> from_bytes(std::vector<std::uint8_t> bytes) {
    auto fst = Fst::open(std::move(bytes));
    if (!fst) return std::unexpected(std::move(fst.error()));
    return Map(std::move(*fst));
  }

  Result<std::optional<std::uint64_t>> get(std::span<const std::uint8_t> key) const {
    return fst_.get(key);
  }
  Result<std::optional<std::uint64_t>> get(std::string_view key) const { return fst_.get(key); }
  std::uint64_t len() const { return fst_.len(); }
  const Fst& as_fst() const { return fst_; }

  // Every key in order.
  Stream<AlwaysMatch> stream() const { return range().into_stream(); }
  // A stream to be narrowed by bounds.
  StreamBuilder<AlwaysMatch> range() const { return StreamBuilder<AlwaysMatch>(fst_); }
  // A stream of the keys `automaton` accepts, to be narrowed by bounds.
  template <Automaton A>
  StreamBuilder<A> search(A automaton) const {
    return StreamBuilder<A>(fst_, std::move(automaton));
  }

 private:
  Fst fst_;
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_MAP_H_
