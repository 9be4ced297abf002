// Node: a transducer node read in place from its bytes.
//
// Decoding reads only the state byte and the few bytes that fix the node's
// layout; inputs, outputs and targets are read when asked for. A decoded
// node points into the transducer's bytes and is valid while they are.
#ifndef SKELVAN_FST_NODE_H_
#define SKELVAN_FST_NODE_H_

#include <bit>
#include <cstdint>
#include <span>

#include "skelvan/common/little_endian.h"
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

  // Reads the node at `address` when it is a sound one-transition node of
  // output 0 whose target is the node below it (the form most nodes of a
  // key's unshared rest take): its input and target, from its state byte
  // and at most the byte below. False for any other node, damaged or not,
  // which decode() then reads. Checks what decode() checks of such a node.
  static bool read_adjacent(std::span<const std::uint8_t> bytes, std::uint64_t address,
                            std::uint8_t* input, std::uint64_t* target);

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

// Reads a `size`-byte little-endian value at `in` with one 8-byte load.
// REQUIRES: size <= 8, and 8 bytes readable at `in`: every position a
// decoded node reads lies in the node area, which ends 16 bytes (the
// footer) before the transducer's last byte.
inline std::uint64_t load_packed(const std::uint8_t* in, std::uint8_t size) {
  const std::uint64_t word = common::load_le<std::uint64_t>(in);
  return size >= 8 ? word : word & ((std::uint64_t{1} << (8 * size)) - 1);
}

// Lookups and streams decode a node per key byte, so the decoding is inline;
// the per-transition reads are forced inline, since a walk that calls them
// out of line (GCC's choice once a caller grows) does a third more work.
// The byte layouts are described where they are written, in node_writer.cc.
// A node is read from its state byte downwards; every position computed here
// is checked against the node area [16, size - 16) before anything is read.

inline bool Node::decode(std::span<const std::uint8_t> bytes, std::uint64_t version,
                         std::uint64_t address, Node* out) {
  Node& n = *out;
  n = Node();
  n.data_ = bytes.data();
  if (address == kEmptyAddress) return true;
  // Compared without adding to `address`, which comes from the bytes and
  // may be near 2^64.
  if (bytes.size() < kHeaderSize + kFooterSize || address < kHeaderSize ||
      address >= bytes.size() - kFooterSize) {
    return false;
  }

  // Bytes available below `address` inside the node area.
  const std::uint64_t below = address - kHeaderSize;
  const std::uint8_t state = bytes[address];
  switch (state >> 6) {
    case 0b11: {  // StateOneTransAdjacent
      n.kind_ = Kind::kOneTransAdjacent;
      n.is_final_ = false;
      n.len_ = 1;
      const std::uint8_t index = state & 0x3F;
      if (index != 0) {
        n.one_input_ = common_input(index);
        n.start_ = address;
      } else {
        if (below < 1) return false;
        n.one_input_ = bytes[address - 1];
        n.start_ = address - 1;
      }
      return true;
    }
    case 0b10: {  // StateOneTrans
      n.kind_ = Kind::kOneTrans;
      n.is_final_ = false;
      n.len_ = 1;
      const std::uint8_t index = state & 0x3F;
      std::uint64_t used = 1;  // bytes consumed below the state byte
      if (index != 0) {
        n.one_input_ = common_input(index);
      } else {
        if (below < used) return false;
        n.one_input_ = bytes[address - used];
        ++used;
      }
      if (below < used) return false;
      const std::uint64_t sizes_at = address - used;
      const std::uint8_t sizes = bytes[sizes_at];
      n.delta_size_ = sizes >> 4;
      n.output_size_ = sizes & 0x0F;
      if (n.delta_size_ > 8 || n.output_size_ > 8) return false;
      const std::uint64_t need = n.delta_size_ + n.output_size_;
      if (sizes_at - kHeaderSize < need) return false;
      n.deltas_top_ = sizes_at;
      n.start_ = sizes_at - need;
      return true;
    }
    default: {  // StateAnyTrans
      n.kind_ = Kind::kAnyTrans;
      n.is_final_ = (state & 0x40) != 0;
      std::uint64_t used = 1;
      std::uint32_t count = state & 0x3F;
      if (count == 0) {
        if (below < used) return false;
        const std::uint8_t c = bytes[address - used];
        count = c == 1 ? 256 : c;
        ++used;
      }
      if (below < used) return false;
      const std::uint64_t sizes_at = address - used;
      const std::uint8_t sizes = bytes[sizes_at];
      n.delta_size_ = sizes >> 4;
      n.output_size_ = sizes & 0x0F;
      if (n.delta_size_ > 8 || n.output_size_ > 8) return false;
      n.len_ = static_cast<std::uint16_t>(count);
      n.has_index_ = version >= 2 && count > kIndexThreshold;
      const std::uint64_t index_bytes = n.has_index_ ? 256 : 0;
      const bool has_final_output = n.is_final_ && n.output_size_ != 0;
      const std::uint64_t need = index_bytes + count * (1 + n.delta_size_ + n.output_size_) +
                                 (has_final_output ? n.output_size_ : 0);
      if (sizes_at - kHeaderSize < need) return false;
      n.inputs_lo_ = sizes_at - index_bytes - count;
      n.deltas_top_ = n.inputs_lo_;
      n.start_ = sizes_at - need;
      if (has_final_output) n.final_output_ = load_packed(n.data_ + n.start_, n.output_size_);
      return true;
    }
  }
}

[[gnu::always_inline]] inline bool Node::read_adjacent(std::span<const std::uint8_t> bytes,
                                                       std::uint64_t address, std::uint8_t* input,
                                                       std::uint64_t* target) {
  if (bytes.size() < kHeaderSize + kFooterSize || address < kHeaderSize ||
      address >= bytes.size() - kFooterSize) {
    return false;
  }
  const std::uint8_t state = bytes[address];
  if (state >> 6 != 0b11) return false;
  const std::uint8_t index = state & 0x3F;
  if (index != 0) {
    *input = common_input(index);
    *target = address - 1;
    return true;
  }
  if (address - kHeaderSize < 1) return false;
  *input = bytes[address - 1];
  *target = address - 2;
  return true;
}

[[gnu::always_inline]] inline std::uint8_t Node::input(std::uint32_t i) const {
  if (kind_ == Kind::kAnyTrans) return data_[inputs_lo_ + len_ - 1 - i];
  return one_input_;
}

[[gnu::always_inline]] inline int Node::find_input(std::uint8_t input) const {
  switch (kind_) {
    case Kind::kEmptyFinal:
      return -1;
    case Kind::kOneTransAdjacent:
    case Kind::kOneTrans:
      return one_input_ == input ? 0 : -1;
    case Kind::kAnyTrans:
      break;
  }
  if (has_index_) {
    const std::uint8_t position = data_[inputs_lo_ + len_ + input];
    return position < len_ ? position : -1;
  }
  // Inputs are stored last transition first: the byte at offset j from the
  // bottom is transition len - 1 - j. They are compared eight at a time: a
  // walk under an automaton looks a byte or two up in most nodes it
  // reaches, and a byte-by-byte scan was the larger part of its work.
  // Each word is one load: the inputs lie at least 17 bytes below the end
  // of the transducer (the sizes byte, the state byte, the footer), so the
  // bytes a last, partial word reads past them are there; a match among
  // those is cut off below.
  constexpr std::uint64_t kLows = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const std::uint64_t pattern = kLows * input;
  const std::uint8_t* inputs = data_ + inputs_lo_;
  for (std::uint32_t j = 0; j < len_; j += 8) {
    const std::uint64_t diff = common::load_le<std::uint64_t>(inputs + j) ^ pattern;
    // The high bit of each byte of `diff` that is zero, and perhaps of bytes
    // above one that is: the lowest flag is exact, and inputs are distinct.
    std::uint64_t zeros = (diff - kLows) & ~diff & kHighs;
    if (len_ - j < 8) zeros &= (std::uint64_t{1} << (8 * (len_ - j))) - 1;
    if (zeros != 0) {
      const std::uint32_t at = j + static_cast<std::uint32_t>(std::countr_zero(zeros)) / 8;
      return static_cast<int>(len_ - 1 - at);
    }
  }
  return -1;
}

[[gnu::always_inline]] inline NodeTransition Node::transition(std::uint32_t i) const {
  switch (kind_) {
    case Kind::kOneTransAdjacent:
      return {one_input_, 0, start_ - 1};
    case Kind::kOneTrans: {
      const std::uint64_t delta = load_packed(data_ + deltas_top_ - delta_size_, delta_size_);
      const std::uint64_t output =
          load_packed(data_ + deltas_top_ - delta_size_ - output_size_, output_size_);
      return {one_input_, output, target_of(delta)};
    }
    case Kind::kAnyTrans:
    case Kind::kEmptyFinal:
      break;
  }
  const std::uint64_t delta_at = deltas_top_ - std::uint64_t{i + 1} * delta_size_;
  const std::uint64_t outputs_top = deltas_top_ - std::uint64_t{len_} * delta_size_;
  const std::uint64_t output_at = outputs_top - std::uint64_t{i + 1} * output_size_;
  return {input(i), load_packed(data_ + output_at, output_size_),
          target_of(load_packed(data_ + delta_at, delta_size_))};
}

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_NODE_H_
