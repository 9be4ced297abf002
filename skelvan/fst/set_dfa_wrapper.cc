/*
 * Walks the term set one input byte at a time, decoding the node afresh from the address held in
 * the state.
 */
#include "skelvan/fst/set_dfa_wrapper.h"

namespace skelvan::fst {

SetDfaWrapper::State SetDfaWrapper::accept(const State& state, std::uint8_t input) const {
  if (!state) return std::nullopt;
  Node node;
  if (!set_.node(*state, &node)) return std::nullopt;
  const int i = node.find_input(input);
  if (i < 0) return std::nullopt;
  // The target is not decoded here, so an unreadable one still counts as inside until the next
  // accept.
  return node.transition(static_cast<std::uint32_t>(i)).target;
}

bool SetDfaWrapper::is_match(const State& state) const {
  if (!state) return false;
  Node node;
  return set_.node(*state, &node) && node.is_final();
}

}  // namespace skelvan::fst
