// The builder's in-memory form of a node that is not yet written.
#ifndef SKELVAN_FST_BUILDER_NODE_H_
#define SKELVAN_FST_BUILDER_NODE_H_

#include <cstdint>
#include <vector>

namespace skelvan::fst {

// One outgoing edge of a node: its input byte, the output it adds and the
// address of the node it leads to.
struct Transition {
  std::uint8_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t target = 0;

  friend bool operator==(const Transition& a, const Transition& b) {
    return a.input == b.input && a.output == b.output && a.target == b.target;
  }
};

// A node as the builder holds it: transitions in ascending input order.
struct BuilderNode {
  bool is_final = false;
  std::uint64_t final_output = 0;
  std::vector<Transition> transitions;

  friend bool operator==(const BuilderNode& a, const BuilderNode& b) {
    return a.is_final == b.is_final && a.final_output == b.final_output &&
           a.transitions == b.transitions;
  }

  // Makes this node equal to `other`, reusing this node's storage.
  void assign(const BuilderNode& other) {
    is_final = other.is_final;
    final_output = other.final_output;
    transitions.assign(other.transitions.begin(), other.transitions.end());
  }

  // Empties the node (non-final, no transitions), keeping its storage.
  void reset() {
    is_final = false;
    final_output = 0;
    transitions.clear();
  }
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_BUILDER_NODE_H_
