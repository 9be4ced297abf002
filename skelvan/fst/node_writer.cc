#include "skelvan/fst/node_writer.h"

#include <bit>
#include <cstring>

#include "skelvan/fst/format.h"
#include "skelvan/ownedbytes/check.h"

// Node encodings, chosen by the two top bits of the state byte (the node's
// last byte). Bytes are listed lowest address first.
//
// StateOneTransAdjacent (0b11, low six bits = common index of the input):
//   a non-final node with one transition of output 0 whose target is the node
//   written just before it.
//     [input, when its common index is 0] [0xC0 | common index]
//
// StateOneTrans (0b10, low six bits = common index): any other non-final node
// with exactly one transition.
//     [output, minimal size, only when not 0] [delta, minimal size]
//     [sizes: delta size << 4 | output size] [input, when common index is 0]
//     [0x80 | common index]
//
// StateAnyTrans (0b00, 0x40 = final, low six bits = transition count t when
// 1..63, else 0): every final node and every node with 0 or 2+ transitions.
// The output size covers the final output and every transition output; it
// is 0 (no outputs written) when all of them are 0.
//     [final output, when final and outputs are present]
//     [t outputs, last transition first, when outputs are present]
//     [t deltas, last transition first]
//     [t inputs, last transition first]
//     [256-byte index when t > 32: byte b = position of the transition on b,
//      255 where there is none]
//     [sizes] [count byte t when t is 0 or above 63, 256 written as 1]
//     [0x40 when final | t when 1..63]
//
// A delta is the node's first address minus the target, or 0 for target 0.

namespace skelvan::fst {
namespace {

inline std::uint64_t delta_of(std::uint64_t start, std::uint64_t target) {
  return target == kEmptyAddress ? 0 : start - target;
}

// A node's bytes, written front to back at room the caller made for the
// whole node (node_room()): each value is one store of a full word whose
// unused high bytes the next value overwrites, or which fall in the room's
// slack past the node.
class NodeBytes {
 public:
  explicit NodeBytes(std::uint8_t* out) : begin_(out), at_(out) {}

  void put(std::uint64_t value, std::uint8_t size) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(at_, &value, 8);
    } else {
      pack_uint(at_, value, size);
    }
    at_ += size;
  }
  void byte(std::uint8_t b) { *at_++ = b; }
  // The 256-byte index of a node's transitions, by input byte.
  void index(const std::vector<Transition>& trans) {
    std::memset(at_, 255, 256);
    for (std::size_t i = 0; i < trans.size(); ++i)
      at_[trans[i].input] = static_cast<std::uint8_t>(i);
    at_ += 256;
  }
  // The node's length.
  std::size_t size() const { return static_cast<std::size_t>(at_ - begin_); }

 private:
  std::uint8_t* begin_;  // the node's first byte
  std::uint8_t* at_;     // where the next byte goes
};

}  // namespace

std::size_t node_writer_internal::write_one_trans(const Transition& t, std::uint64_t start,
                                                  std::uint8_t* out) {
  const std::uint8_t index = common_index(t.input);
  const std::uint8_t output_size = t.output == 0 ? 0 : pack_size(t.output);
  const std::uint64_t delta = delta_of(start, t.target);
  const std::uint8_t delta_size = pack_size(delta);
  NodeBytes bytes(out);
  if (output_size != 0) bytes.put(t.output, output_size);
  bytes.put(delta, delta_size);
  bytes.byte(static_cast<std::uint8_t>(delta_size << 4 | output_size));
  if (index == 0) bytes.byte(t.input);
  bytes.byte(static_cast<std::uint8_t>(0x80 | index));
  return bytes.size();
}

namespace {

std::size_t write_any_trans(const BuilderNode& node, std::uint64_t start, std::uint8_t* out) {
  const std::vector<Transition>& trans = node.transitions;
  const std::size_t t = trans.size();
  SKELVAN_CHECK(t <= 256, "fst builder: node with more than 256 transitions");

  // A size fits the widest of its values, and the widest has the highest
  // bit of them all: the values are or-ed together and sized once, instead
  // of each sized and the sizes compared.
  std::uint64_t outputs = node.final_output;
  std::uint64_t deltas = 0;
  for (const Transition& tr : trans) {
    outputs |= tr.output;
    deltas |= delta_of(start, tr.target);
  }
  const bool outputs_present = outputs != 0;
  const std::uint8_t output_size = outputs_present ? pack_size(outputs) : 0;
  // A node without transitions writes no delta, and says so with size 0.
  const std::uint8_t delta_size = t == 0 ? 0 : pack_size(deltas);
  const bool has_index = t > kIndexThreshold;
  const bool count_in_state = t >= 1 && t <= 63;

  NodeBytes bytes(out);
  if (outputs_present && node.is_final) bytes.put(node.final_output, output_size);
  if (outputs_present) {
    for (std::size_t i = t; i-- > 0;) bytes.put(trans[i].output, output_size);
  }
  for (std::size_t i = t; i-- > 0;) bytes.put(delta_of(start, trans[i].target), delta_size);
  for (std::size_t i = t; i-- > 0;) bytes.byte(trans[i].input);
  if (has_index) bytes.index(trans);
  bytes.byte(static_cast<std::uint8_t>(delta_size << 4 | output_size));
  if (!count_in_state) bytes.byte(static_cast<std::uint8_t>(t == 256 ? 1 : t));
  std::uint8_t state = node.is_final ? 0x40 : 0x00;
  if (count_in_state) state |= static_cast<std::uint8_t>(t);
  bytes.byte(state);
  return bytes.size();
}

}  // namespace

std::size_t write_node(const BuilderNode& node, std::uint64_t last_address, std::uint64_t start,
                       std::uint8_t* out) {
  if (node.is_final || node.transitions.size() != 1) return write_any_trans(node, start, out);
  return write_link_node(node.transitions[0], last_address, start, out);
}

}  // namespace skelvan::fst
