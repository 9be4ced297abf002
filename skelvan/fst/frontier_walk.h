// walk_frontier: the outputs of every key an automaton accepts below a key
// prefix, in no particular order, for callers that gather the matches into
// a set and need no key and no key order.
//
// A stream (stream.h) walks depth first: it reads one node, then at once the
// node below it, and in a large transducer nearly every node is a cache
// miss that the walk must wait for before it can go on. Walked breadth
// first, the nodes of one depth are all known before any of them is read:
// each is asked of the memory when it joins the frontier and read only once
// the nodes ahead of it have been, so their misses overlap instead of coming
// one after another. A one-edit walk reaches hundreds of nodes through the
// first character or two of the dictionary's keys, nearly all of them misses.
//
// The walk holds two depths of the frontier at a time. A damaged transducer
// ends it with the error of the node where the damage shows, as a stream
// does, within the same bounds on its work: no more keys than the footer
// counts, no more transitions than a sound transducer can hold, and, its
// memory, no more frontier nodes at one depth than there are keys (in a
// sound transducer each is a distinct prefix of a key of its own).
#ifndef SKELVAN_FST_FRONTIER_WALK_H_
#define SKELVAN_FST_FRONTIER_WALK_H_

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/fst/automaton.h"
#include "skelvan/fst/error.h"
#include "skelvan/fst/fst.h"
#include "skelvan/fst/node.h"

namespace skelvan::fst {

// Calls `visit(output)` for every key of `fst` that starts with `prefix`
// and that `automaton` accepts, fed the whole key from its start state
// (prefix included), once per key, in no particular order. `visit` answers
// false to end the walk early (the walk then answers success). Errors:
// kDamaged for a node that cannot be read, or for a walk past the bounds
// above.
template <Automaton A, class Visit>
Result<void> walk_frontier(const Fst& fst, const A& automaton, std::span<const std::uint8_t> prefix,
                           Visit&& visit);

// ---------------------------------------------------------------------------

namespace frontier_internal {

template <class State>
struct Pending {
  std::uint64_t address;  // the node reached
  std::uint64_t output;   // gathered on the way to it
  State state;            // the automaton's state on reaching it
};

// The node at `address` and the line below it, where its transitions lie
// (a node is written downwards from its state byte). A hint only: an address
// outside the bytes (damage) is not touched.
inline void prefetch_node(std::span<const std::uint8_t> bytes, std::uint64_t address) {
  if (address >= bytes.size()) return;
  __builtin_prefetch(bytes.data() + address);
  if (address >= 64) __builtin_prefetch(bytes.data() + address - 64);
}

}  // namespace frontier_internal

template <Automaton A, class Visit>
Result<void> walk_frontier(const Fst& fst, const A& automaton, std::span<const std::uint8_t> prefix,
                           Visit&& visit) {
  using State = typename A::State;
  using Pending = frontier_internal::Pending<State>;
  const std::span<const std::uint8_t> bytes = fst.as_bytes();
  const std::uint64_t keys = fst.len();
  // As a stream's budget: every transition taken leads to a distinct prefix
  // of some key, and no key is longer than the node bytes.
  std::uint64_t steps_left = [&] {
    const std::uint64_t node_bytes = bytes.size() - kHeaderSize - kFooterSize;
    if (keys == UINT64_MAX || node_bytes + 1 > UINT64_MAX / (keys + 1)) return UINT64_MAX;
    return (keys + 1) * (node_bytes + 1);
  }();

  // Down the prefix, feeding the automaton its bytes.
  std::uint64_t address = fst.meta().root_address;
  std::uint64_t output = 0;
  State state = automaton.start();
  Node node;
  for (const std::uint8_t byte : prefix) {
    if (!fst.node(address, &node)) return std::unexpected(fst.damaged(address));
    const int found = node.find_input(byte);
    if (found < 0) return {};
    const NodeTransition t = node.transition(static_cast<std::uint32_t>(found));
    output += t.output;
    address = t.target;
    state = automaton.accept(state, byte);
    if (!automaton.may_match(state) && !automaton.is_match(state)) return {};
  }

  // Room for the few hundred nodes of a one-edit walk's widest depths, so
  // that the frontiers seldom grow.
  constexpr std::size_t kFrontierRoom = 256;
  std::vector<Pending> frontier;
  std::vector<Pending> below;
  frontier.reserve(kFrontierRoom);
  below.reserve(kFrontierRoom);
  frontier.push_back(Pending{address, output, std::move(state)});
  std::uint64_t yielded = 0;
  // The walk's first node (the root, or the prefix's node) may be the
  // empty root; no node below it may.
  bool at_root = true;
  while (!frontier.empty()) {
    below.clear();
    for (Pending& at : frontier) {
      if (!fst.node(at.address, &node)) return std::unexpected(fst.damaged(at.address));
      // Only the root of the transducer without keys is a node that is
      // neither final nor left by any transition.
      if (!at_root && node.len() == 0 && !node.is_final()) {
        return std::unexpected(fst.damaged(at.address));
      }
      if (node.is_final() && automaton.is_match(at.state)) {
        if (++yielded > keys) return std::unexpected(fst.damaged(at.address));
        if (!visit(at.output + node.final_output())) return {};
      }
      if (!automaton.may_match(at.state)) continue;
      // False once the walk passes its bounds.
      const auto take = [&](std::uint32_t i) -> bool {
        if (steps_left == 0) return false;
        --steps_left;
        State next = automaton.accept(at.state, node.input(i));
        // A state that neither matches nor leads to a match yields nothing,
        // whatever the target holds: the target is never read.
        if (!automaton.may_match(next) && !automaton.is_match(next)) return true;
        if (below.size() == keys) return false;
        const NodeTransition t = node.transition(i);
        frontier_internal::prefetch_node(bytes, t.target);
        below.push_back(Pending{t.target, at.output + t.output, std::move(next)});
        return true;
      };
      bool within_budget = true;
      bool narrowed = false;
      if constexpr (NarrowingAutomaton<A>) {
        if (const auto live = automaton.live_bytes(at.state)) {
          narrowed = true;
          for (const std::uint8_t byte : *live) {
            const int found = node.find_input(byte);
            if (found >= 0 && !(within_budget = take(static_cast<std::uint32_t>(found)))) break;
          }
        }
      }
      if (!narrowed) {
        for (std::uint32_t i = 0; i < node.len() && within_budget; ++i) within_budget = take(i);
      }
      if (!within_budget) return std::unexpected(fst.damaged(at.address));
    }
    at_root = false;
    frontier.swap(below);
  }
  return {};
}

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_FRONTIER_WALK_H_
