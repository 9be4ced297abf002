// UnfinishedNodes: the builder's stack of nodes along the last inserted key,
// which later keys may still change.
#ifndef SKELVAN_FST_UNFINISHED_NODES_H_
#define SKELVAN_FST_UNFINISHED_NODES_H_

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/fst/builder_node.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::fst {

class UnfinishedNodes {
 public:
  // One non-final root, with room for 64 levels.
  UnfinishedNodes();

  // The number of nodes on the stack (one more than the last key's length).
  std::size_t depth() const { return depth_; }

  // Makes the root final with output `value` (the empty key).
  void set_root_output(std::uint64_t value);

  // Walks the pending transitions of the first `prefix` levels, which spell
  // the part a new key shares with the last one, keeping on each the smaller
  // of its output and what is left of `value` and pushing any surplus into
  // the next node. Returns the output left for the rest of the key.
  // REQUIRES: prefix < depth(), and each of those levels has a pending
  // transition (the stack holds the last key's path; checked).
  std::uint64_t share_prefix_output(std::size_t prefix, std::uint64_t value) {
    SKELVAN_CHECK(prefix < depth_, "fst builder: a shared prefix longer than the last key");
    // A value at least what the shared levels give out leaves each of them
    // its whole output and pushes no surplus: the walk would only subtract.
    // Values that grow with the keys, as ordinals do, always take this way.
    const std::uint64_t shared = slots_[prefix].output_before;
    if (shared <= value) [[likely]]
      return value - shared;
    return split_prefix_output(prefix, value);
  }

  // Hangs `suffix` below the top node: the top's pending transition carries
  // `output`, each further byte a new node, ending in a new final node.
  // REQUIRES: the top node has no pending transition.
  void add_suffix(std::span<const std::uint8_t> suffix, std::uint64_t output);

  // Pops the top node, which must have no pending transition. The reference
  // is valid until the next push.
  BuilderNode& pop_empty() {
    SKELVAN_CHECK(depth_ > 0, "fst builder: pop from an empty stack");
    Unfinished& u = slots_[--depth_];
    SKELVAN_CHECK(!u.last.present, "fst builder: popped node still has a pending transition");
    return u.node;
  }
  // Pops the top node, completing its pending transition (if any) with
  // target `address`. The reference is valid until the next push.
  BuilderNode& pop_freeze(std::uint64_t address) {
    SKELVAN_CHECK(depth_ > 0, "fst builder: pop from an empty stack");
    Unfinished& u = slots_[--depth_];
    freeze_last(u, address);
    return u.node;
  }
  // Whether the top node is a link: not final, with no transition but its
  // pending one, as are the nodes of the last key's tail below the node where
  // it left the key before it.
  bool top_is_link() const { return slots_[depth_ - 1].link; }
  // Pops the top node, a link, and gives its one transition, completed with
  // target `address`: the node compiles from that alone.
  // REQUIRES: top_is_link() and address != 1 (checked).
  Transition pop_link(std::uint64_t address) {
    SKELVAN_CHECK(depth_ > 0 && address != 1, "fst builder: a link popped without a target");
    const PendingTransition& last = slots_[--depth_].last;
    return {last.input, last.output, address};
  }
  // Completes the top node's pending transition, if any, with `address`.
  void top_last_freeze(std::uint64_t address) {
    SKELVAN_CHECK(depth_ > 0, "fst builder: freeze on an empty stack");
    freeze_last(slots_[depth_ - 1], address);
  }
  // Pops the root; REQUIRES: it is the only node and has no pending transition.
  BuilderNode& pop_root();

 private:
  struct PendingTransition {
    bool present = false;
    std::uint8_t input = 0;
    std::uint64_t output = 0;
  };
  struct Unfinished {
    BuilderNode node;        // stale while `link`
    PendingTransition last;  // the transition whose target is still open
    // The sum of the pending outputs of the levels above this one: what the
    // last key's path has given out before reaching this node.
    std::uint64_t output_before = 0;
    // Whether the node is a link (not final, final output 0, no transition
    // but its pending one). A key's tail is made of links, so their `node`
    // is not reset when they are pushed; it is reset when a transition is
    // frozen into it, which ends the link.
    bool link = false;
  };

  // Pushes a reset node, reusing a slot's storage where one exists.
  Unfinished& push();
  // share_prefix_output() of a value below what the shared levels give out:
  // some level keeps less than its output and hands the surplus down.
  std::uint64_t split_prefix_output(std::size_t prefix, std::uint64_t value);
  // Inline with the pops and freezes above, as every compiled node and every
  // key takes one.
  [[gnu::always_inline]] static void freeze_last(Unfinished& u, std::uint64_t address) {
    if (!u.last.present) return;
    SKELVAN_CHECK(address != 1, "fst builder: a pending transition frozen without a target");
    if (u.link) {
      u.node.reset();
      u.link = false;
    }
    u.node.transitions.push_back({u.last.input, u.last.output, address});
    u.last = {};
  }

  std::vector<Unfinished> slots_;  // slots_[0, depth_) form the stack
  std::size_t depth_ = 0;
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_UNFINISHED_NODES_H_
