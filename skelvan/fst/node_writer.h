// Encodes a builder node into the transducer's byte format.
#ifndef SKELVAN_FST_NODE_WRITER_H_
#define SKELVAN_FST_NODE_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "skelvan/fst/builder_node.h"
#include "skelvan/fst/format.h"

namespace skelvan::fst {

// The bytes write_node() may store for a node of `transitions` transitions:
// at most 8 for the final output and for each transition's output and
// delta, its input byte, the 256-byte index, the sizes, count and state
// bytes, and 8 bytes past the node's end, which a value stored as a whole
// word may overwrite.
constexpr std::size_t node_room(std::size_t transitions) {
  return (transitions + 1) * 8 + transitions * 9 + 256 + 3 + 8;
}

// Writes the bytes of `node` at `out`, lowest address first, and returns
// their number. `start` is the address its first byte will have,
// `last_address` that of the node written just before it. Bytes past the
// node's end, within node_room(), may be overwritten.
// REQUIRES: node_room(transitions) writable bytes at `out`; the node is not
// the empty final state, has at most 256 transitions, and every target is 0
// or below `start`.
std::size_t write_node(const BuilderNode& node, std::uint64_t last_address, std::uint64_t start,
                       std::uint8_t* out);

namespace node_writer_internal {
// write_link_node() of a link that does not lie just above its target.
std::size_t write_one_trans(const Transition& link, std::uint64_t start, std::uint8_t* out);
}  // namespace node_writer_internal

// write_node() of the non-final node whose only transition is `link` and
// whose final output is 0. REQUIRES: node_room(1) writable bytes at `out`.
inline std::size_t write_link_node(const Transition& link, std::uint64_t last_address,
                                   std::uint64_t start, std::uint8_t* out) {
  // Most links of a key's tail lie just above their target, with no output:
  // their one or two bytes are written here, without a call. The input byte
  // is written first in any case and, when it has a common index, overwritten
  // by the state byte (node_writer.cc gives the encoding).
  if (link.output == 0 && link.target == last_address) [[likely]] {
    const std::uint8_t index = common_index(link.input);
    const std::size_t size = index == 0 ? 2 : 1;
    out[0] = link.input;
    out[size - 1] = static_cast<std::uint8_t>(0xC0 | index);
    return size;
  }
  return node_writer_internal::write_one_trans(link, start, out);
}

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_NODE_WRITER_H_
