// Encodes a builder node into the transducer's byte format.
#ifndef SKELVAN_FST_NODE_WRITER_H_
#define SKELVAN_FST_NODE_WRITER_H_

#include <cstddef>
#include <cstdint>

#include "skelvan/fst/builder_node.h"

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

// write_node() of the non-final node whose only transition is `link` and
// whose final output is 0. REQUIRES: node_room(1) writable bytes at `out`.
std::size_t write_link_node(const Transition& link, std::uint64_t last_address, std::uint64_t start,
                            std::uint8_t* out);

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_NODE_WRITER_H_
