// Node: a transducer node read in place from its bytes.
//
// Decoding reads only the state byte and the few bytes that fix the node's
// layout; inputs, outputs and targets are read when asked for. A decoded
// node points into the transducer's bytes and is valid while they are.
#ifndef SKELVAN_FST_NODE_H_
#define SKELVAN_FST_NODE_H_

#include <cstdint>
#include <span>

#include "skelvan/fst/format.h"

namespace skelvan::fst {

// One transition as read from a node.
struct NodeTransition {
  std::uint8_t input;
  std::uint64_t output;
  std::uint64_t target;
};

class Node {
 public:
  // Decodes the node whose state byte is at `address` of `bytes`, the whole
  // transducer of format `version`. Address 0 is the empty final state.
  // Returns false, leaving `out` unspecified, when the address or any byte
  // the node's layout claims lies outside the node area (damaged data).
  // Targets are not checked here: each is checked when it is decoded.
  static bool decode(std::span<const std::uint8_t> bytes, std::uint64_t version,
                     std::uint64_t address, Node* out);

  bool is_final() const { return is_final_; }
  std::uint64_t final_output() const { return final_output_; }
  // The number of transitions, 0 to 256.
  std::uint32_t len() const { return len_; }

  // The position of the transition on `input`, or -1 when there is none.
  int find_input(std::uint8_t input) const;
  // The position of the first transition whose input is above `input`, or
  // len() when there is none.
  std::uint32_t first_above(std::uint8_t input) const;
  // The input of transition `i` (0 for the smallest); REQUIRES: i < len().
  std::uint8_t input(std::uint32_t i) const;
  // Transition `i`; REQUIRES: i < len(). A damaged delta yields a target in
  // the header, which decode() refuses.
  NodeTransition transition(std::uint32_t i) const;

 private:
  enum class Kind : std::uint8_t { kEmptyFinal, kOneTransAdjacent, kOneTrans, kAnyTrans };

  std::uint64_t target_of(std::uint64_t delta) const {
    if (delta == 0) return kEmptyAddress;
    return delta > start_ ? 1 : start_ - delta;  // 1 lies in the header: damaged
  }

  const std::uint8_t* data_ = nullptr;  // the transducer's first byte
  std::uint64_t start_ = 0;             // address of the node's lowest byte
  std::uint64_t final_output_ = 0;
  std::uint64_t deltas_top_ = 0;  // address just above the delta of transition 0
  std::uint64_t inputs_lo_ = 0;   // kAnyTrans: address of the last transition's input
  std::uint16_t len_ = 0;
  Kind kind_ = Kind::kEmptyFinal;
  bool is_final_ = true;
  bool has_index_ = false;
  std::uint8_t delta_size_ = 0;
  std::uint8_t output_size_ = 0;
  std::uint8_t one_input_ = 0;  // the input of the one-transition encodings
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_NODE_H_
