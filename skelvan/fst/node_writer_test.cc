#include "skelvan/fst/node_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "skelvan/fst/format.h"
#include "skelvan/fst/node.h"

namespace skelvan::fst {
namespace {

// A value of a random width (zero a quarter of the time), so that nodes mix
// output and delta sizes of one to eight bytes.
std::uint64_t random_width_value(std::mt19937_64& rng, std::uint64_t below) {
  if (rng() % 4 == 0) return 0;
  const std::uint64_t bits = 1 + rng() % 64;
  const std::uint64_t value = bits == 64 ? rng() : rng() & ((std::uint64_t{1} << bits) - 1);
  return below == 0 ? value : value % below;
}

// Nodes written after `filler` bytes of earlier nodes and read back: every
// encoding (one transition next to its target or not, any count with and
// without outputs, the index past 32 transitions, the count byte past 63)
// gives back the node it was written from, its bytes end where the next
// node begins, and the writer stays inside the room node_room() asks for.
TEST(NodeWriterTest, WrittenNodesReadBackAsTheyWere) {
  std::mt19937_64 rng(31);
  const std::size_t counts[] = {0, 1, 1, 1, 2, 3, 4, 32, 33, 63, 64, 200, 256};
  for (int round = 0; round < 1500; ++round) {
    const std::size_t count = counts[rng() % std::size(counts)];
    const std::uint64_t filler = 1 + (round % 2 == 0 ? rng() % 300 : rng() % 70000);
    std::vector<std::uint8_t> bytes(kHeaderSize + filler, 0xAB);
    const std::uint64_t start = bytes.size();
    const std::uint64_t last_address = start - 1;

    BuilderNode node;
    node.is_final = count == 0 || rng() % 3 == 0;
    node.final_output = node.is_final ? random_width_value(rng, 0) : 0;
    std::vector<std::uint8_t> inputs(256);
    for (std::size_t b = 0; b < 256; ++b) inputs[b] = static_cast<std::uint8_t>(b);
    std::shuffle(inputs.begin(), inputs.end(), rng);
    inputs.resize(count);
    std::sort(inputs.begin(), inputs.end());
    const bool no_outputs = rng() % 3 == 0;
    for (const std::uint8_t input : inputs) {
      Transition t{input, no_outputs ? 0 : random_width_value(rng, 0), kEmptyAddress};
      // Targets: the empty final state, the node just before, or any earlier one.
      const int kind = static_cast<int>(rng() % 3);
      if (kind == 1) t.target = last_address;
      if (kind == 2) t.target = kHeaderSize + random_width_value(rng, filler);
      node.transitions.push_back(t);
    }
    if (node.is_final && node.transitions.empty() && node.final_output == 0) {
      node.final_output = 1;  // the empty final state is never written
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << count << " transitions");

    // The room is its own allocation of node_room() bytes, so that a store
    // past it is caught (by the address sanitizer in the tests' build).
    const std::size_t room_size = node_room(node.transitions.size());
    const auto room = std::make_unique<std::uint8_t[]>(room_size);
    const std::size_t written = write_node(node, last_address, start, room.get());
    ASSERT_LE(written + 8, room_size);
    bytes.insert(bytes.end(), room.get(), room.get() + written);
    const std::uint64_t address = bytes.size() - 1;
    bytes.resize(bytes.size() + kFooterSize, 0);
    Node read;
    ASSERT_TRUE(Node::decode(bytes, kVersion, address, &read));
    EXPECT_EQ(read.is_final(), node.is_final);
    EXPECT_EQ(read.final_output(), node.final_output);
    ASSERT_EQ(read.len(), node.transitions.size());
    for (std::uint32_t i = 0; i < read.len(); ++i) {
      const NodeTransition t = read.transition(i);
      EXPECT_EQ(t.input, node.transitions[i].input) << i;
      EXPECT_EQ(t.output, node.transitions[i].output) << i;
      EXPECT_EQ(t.target, node.transitions[i].target) << i;
    }
    EXPECT_TRUE(std::all_of(bytes.begin() + kHeaderSize, bytes.begin() + start, [](std::uint8_t b) {
      return b == 0xAB;
    })) << "the bytes before the node are left as they were";
  }
}

// The sizes byte of a node of 0 or 2+ transitions, or a final one, holds the
// fewest bytes of its widest output and widest delta, with an output size of 0
// when no output is set and a delta size of 0 when there is no transition:
// each case pins a node's bytes whole.
TEST(NodeWriterTest, AnyTransNodesTakeTheFewestBytesOfTheirWidestValues) {
  struct Case {
    const char* name;
    BuilderNode node;
    std::uint64_t start;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {"final output alone, no transition",
       {true, 0x1234, {}},
       100,
       {0x34, 0x12, 0x02, 0x00, 0x40}},
      {"no output, both targets the empty state",
       {false, 0, {{'a', 0, kEmptyAddress}, {'b', 0, kEmptyAddress}}},
       100,
       {0x00, 0x00, 'b', 'a', 0x10, 0x02}},
      {"final with output 0 among outputs of one byte, the widest its top bit",
       {true, 0, {{'a', 0x7F, 90}, {'c', 0x80, kEmptyAddress}}},
       100,
       {0x00, 0x80, 0x7F, 0x00, 0x0A, 'c', 'a', 0x11, 0x42}},
      {"two-byte outputs and deltas, each set by a different transition",
       {false, 0, {{'x', 0xFF, 0xFE01}, {'y', 0x100, 0xFFFF}}},
       0x10000,
       {0x00, 0x01, 0xFF, 0x00, 0x01, 0x00, 0xFF, 0x01, 'y', 'x', 0x22, 0x02}},
      {"only the final output set",
       {true, 5, {{'a', 0, kEmptyAddress}}},
       100,
       {0x05, 0x00, 0x00, 'a', 0x11, 0x41}},
      {"final, one transition, no output", {true, 0, {{'a', 0, 90}}}, 100, {0x0A, 'a', 0x10, 0x41}},
      {"an eight-byte output beside a zero one",
       {false, 0, {{'a', 0, 99}, {'b', std::uint64_t{1} << 63, 98}}},
       100,
       {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 'b',  'a',  0x18, 0x02}},
  };
  for (const Case& c : cases) {
    const std::size_t room_size = node_room(c.node.transitions.size());
    const auto room = std::make_unique<std::uint8_t[]>(room_size);
    const std::size_t written = write_node(c.node, c.start - 1, c.start, room.get());
    EXPECT_EQ(std::vector<std::uint8_t>(room.get(), room.get() + written), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace skelvan::fst
