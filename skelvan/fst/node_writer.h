// Encodes a builder node into the transducer's byte format.
#ifndef SKELVAN_FST_NODE_WRITER_H_
#define SKELVAN_FST_NODE_WRITER_H_

#include <cstdint>
#include <vector>

#include "skelvan/fst/builder_node.h"

namespace skelvan::fst {

// Appends the bytes of `node` to `out`, lowest address first. `start` is the
// address its first byte will have, `last_address` that of the node written
// just before it. REQUIRES: the node is not the empty final state, has at
// most 256 transitions, and every target is 0 or below `start`.
void write_node(const BuilderNode& node, std::uint64_t last_address, std::uint64_t start,
                std::vector<std::uint8_t>& out);

// write_node() of the non-final node whose only transition is `link` and
// whose final output is 0.
void write_link_node(const Transition& link, std::uint64_t last_address, std::uint64_t start,
                     std::vector<std::uint8_t>& out);

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_NODE_WRITER_H_
