// PrefixSharingLookup: lookups of several keys in one transducer, each
// resuming from the path of the key before it.
//
// A lookup keeps the nodes it passed and the outputs summed up to each; the
// next key follows only the bytes after the prefix it shares with the last
// one walked. Keys that extend one another ("ab", "abc", "abcd", as the
// n-grams of one start are asked) then cost a node each instead of a walk
// from the root each. Every answer and every error is the one Fst::get
// gives for the same key: the same nodes are read, only not twice.
//
// One lookup serves one thread; it borrows the transducer, which must
// outlive it.
#ifndef SKELVAN_FST_PREFIX_SHARING_LOOKUP_H_
#define SKELVAN_FST_PREFIX_SHARING_LOOKUP_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/fst/error.h"
#include "skelvan/fst/fst.h"
#include "skelvan/fst/node.h"

namespace skelvan::fst {

class PrefixSharingLookup {
 public:
  explicit PrefixSharingLookup(const Fst& fst) : fst_(&fst) {}

  // As fst.get(key): the output of `key`, nothing when absent, kDamaged
  // when a node on its path cannot be read.
  Result<std::optional<std::uint64_t>> get(std::span<const std::uint8_t> key);

  // Starts over on `fst`, as a new lookup of it would, keeping the room
  // made for paths: one lookup serves one dictionary after another.
  void restart(const Fst& fst) {
    fst_ = &fst;
    bytes_.clear();
    steps_.clear();
  }

  // Whether the lookup reads `fst` (the very object, not an equal one).
  bool reads(const Fst& fst) const { return fst_ == &fst; }

 private:
  // A node reached on the last path, and the outputs summed to reach it.
  struct Step {
    Node node;
    std::uint64_t sum;
  };

  const Fst* fst_;                   // borrowed
  std::vector<std::uint8_t> bytes_;  // the inputs of the path kept: steps_.size() - 1 of them
  std::vector<Step> steps_;          // the root, then the node after each of bytes_; empty at first
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_PREFIX_SHARING_LOOKUP_H_
