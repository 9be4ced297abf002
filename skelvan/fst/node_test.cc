// Node: a transition found for exactly the inputs a node holds, whatever its
// fan-out, and a decoded node that depends only on the bytes it was read from.
#include "skelvan/fst/node.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "skelvan/fst/fst.h"
#include "skelvan/fst/test_util.h"

namespace skelvan::fst {
namespace {

using testing::Bytes;

// A transducer whose root is one any-transition node of `inputs` (distinct,
// ascending), every transition to the empty final state with no output,
// written by hand so that a version-1 node of any fan-out has no index.
Bytes one_node_fst(const std::vector<std::uint8_t>& inputs, std::uint64_t version) {
  const auto count = static_cast<std::uint32_t>(inputs.size());
  Bytes nodes(count, 0);  // the deltas, 0: the empty final state
  nodes.insert(nodes.end(), inputs.rbegin(), inputs.rend());  // last transition first
  if (version >= 2 && count > kIndexThreshold) {
    Bytes index(256, 0xFF);  // no transition: a position past the last
    for (std::uint32_t i = 0; i < count; ++i) index[inputs[i]] = static_cast<std::uint8_t>(i);
    nodes.insert(nodes.end(), index.begin(), index.end());
  }
  nodes.push_back(0x10);  // 1-byte deltas, no outputs
  if (count <= 0x3F) {
    nodes.push_back(static_cast<std::uint8_t>(count));  // non-final, count in the state
  } else {
    nodes.push_back(static_cast<std::uint8_t>(count == 256 ? 1 : count));
    nodes.push_back(0x00);
  }
  return testing::assemble(nodes, count, 16 + nodes.size() - 1, version);
}

// `count` distinct inputs spread over all byte values, ascending.
std::vector<std::uint8_t> spread_inputs(std::uint32_t count, std::uint32_t seed) {
  std::vector<std::uint8_t> all(256);
  for (std::uint32_t b = 0; b < 256; ++b) all[b] = static_cast<std::uint8_t>(b);
  std::shuffle(all.begin(), all.end(), std::mt19937(seed));
  std::vector<std::uint8_t> inputs(all.begin(), all.begin() + count);
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// Every byte value is looked up in the root: found at its own position when
// it is an input, not found otherwise, the bytes stored above the inputs
// (sizes, count, state, footer) included. Fan-outs around the widths the
// inputs are compared in, and past the index threshold with and without it.
TEST(NodeTest, FindInputFindsExactlyTheNodesInputs) {
  const std::uint32_t counts[] = {1,  2,  7,  8,  9,  15,  16,  17,  24,  31,  32,
                                  33, 47, 48, 49, 63, 64, 100, 128, 200, 255, 256};
  for (const std::uint64_t version : {1, 2}) {
    for (const std::uint32_t count : counts) {
      for (const std::uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<std::uint8_t> inputs = spread_inputs(count, seed);
        SCOPED_TRACE("version " + std::to_string(version) + ", " + std::to_string(count) +
                     " inputs, seed " + std::to_string(seed));
        auto fst = Fst::open(one_node_fst(inputs, version));
        ASSERT_TRUE(fst.has_value());
        Node root;
        ASSERT_TRUE(fst->node(fst->meta().root_address, &root));
        ASSERT_EQ(root.len(), count);
        const std::set<std::uint8_t> held(inputs.begin(), inputs.end());
        for (std::uint32_t b = 0; b < 256; ++b) {
          const auto byte = static_cast<std::uint8_t>(b);
          const int found = root.find_input(byte);
          if (!held.contains(byte)) {
            EXPECT_EQ(found, -1) << "byte " << b;
            continue;
          }
          ASSERT_GE(found, 0) << "byte " << b;
          EXPECT_EQ(root.input(static_cast<std::uint32_t>(found)), byte);
          EXPECT_EQ(inputs[static_cast<std::uint32_t>(found)], byte);
        }
      }
    }
  }
}

// What a decoded node answers: finality, fan-out, transitions, lookups.
struct Observed {
  bool is_final;
  std::uint64_t final_output;
  std::uint32_t len;
  std::vector<std::tuple<std::uint8_t, std::uint64_t, std::uint64_t>> transitions;
  std::vector<int> found;  // find_input of every byte value

  bool operator==(const Observed&) const = default;
};

Observed observe(const Node& node) {
  Observed out{node.is_final(), node.final_output(), node.len(), {}, {}};
  for (std::uint32_t i = 0; i < node.len(); ++i) {
    const NodeTransition t = node.transition(i);
    out.transitions.emplace_back(t.input, t.output, t.target);
  }
  for (std::uint32_t b = 0; b < 256; ++b) {
    out.found.push_back(node.find_input(static_cast<std::uint8_t>(b)));
  }
  return out;
}

// Every node of `fst` reachable from its root, the empty final state
// included.
std::vector<std::uint64_t> reachable_nodes(const Fst& fst) {
  std::set<std::uint64_t> seen;
  std::vector<std::uint64_t> pending = {fst.meta().root_address};
  while (!pending.empty()) {
    const std::uint64_t address = pending.back();
    pending.pop_back();
    if (!seen.insert(address).second) continue;
    Node node;
    EXPECT_TRUE(fst.node(address, &node));
    for (std::uint32_t i = 0; i < node.len(); ++i) pending.push_back(node.transition(i).target);
  }
  return {seen.begin(), seen.end()};
}

// A node decoded over one that held another answers as a fresh one does:
// every ordered pair of the nodes of a transducer that holds each encoding
// (one transition to the node below, one transition with an output or a
// farther target, many transitions with and without an index, final with
// and without an output, the empty final state).
TEST(NodeTest, DecodingOverAnotherNodeKeepsNothingOfIt) {
  std::vector<std::pair<std::string, std::uint64_t>> entries = {
      {"", 3}, {"ab", 9}, {"abc", 11}, {"abd", 40}, {"b", 41}, {"bcdef", 300}, {"bz", 301}};
  for (char c = '0'; c <= 'z'; ++c) entries.emplace_back(std::string("c") + c, 400 + c);
  entries.emplace_back("dog", 70000);
  entries.emplace_back("dogs", 70001);
  // A key above its extension's output: a final output of its own.
  entries.emplace_back("x", 500);
  entries.emplace_back("xy", 2);
  std::sort(entries.begin(), entries.end());
  auto fst = Fst::open(testing::build(entries));
  ASSERT_TRUE(fst.has_value());
  const std::vector<std::uint64_t> addresses = reachable_nodes(*fst);
  ASSERT_GT(addresses.size(), 10u);

  bool saw_final_output = false;
  bool saw_wide = false;
  for (const std::uint64_t second : addresses) {
    Node fresh;
    ASSERT_TRUE(fst->node(second, &fresh));
    const Observed expected = observe(fresh);
    saw_final_output |= expected.final_output != 0;
    saw_wide |= expected.len > kIndexThreshold;
    for (const std::uint64_t first : addresses) {
      SCOPED_TRACE("node " + std::to_string(second) + " over " + std::to_string(first));
      Node reused;
      ASSERT_TRUE(fst->node(first, &reused));
      ASSERT_TRUE(fst->node(second, &reused));
      EXPECT_EQ(observe(reused), expected);
    }
  }
  EXPECT_TRUE(saw_final_output);
  EXPECT_TRUE(saw_wide);
}

}  // namespace
}  // namespace skelvan::fst
