// DfaWrapper: a Levenshtein automaton as the automaton of a term-dictionary
// walk, for the fuzzy term query.
//
// Its states are the automaton's state numbers: a key matches when it ends
// in a state whose distance verdict is exact, and the walk does not descend
// below the sink state 0.
#ifndef SKELVAN_QUERY_DFA_WRAPPER_H_
#define SKELVAN_QUERY_DFA_WRAPPER_H_

#include <cstdint>
#include <utility>

#include "skelvan/fst/automaton.h"
#include "skelvan/levenshtein/dfa.h"

namespace skelvan::query {

class DfaWrapper {
 public:
  using State = uint32_t;

  explicit DfaWrapper(levenshtein::Dfa dfa) : dfa_(std::move(dfa)) {}

  State start() const { return dfa_.initial_state(); }
  State accept(State state, uint8_t byte) const { return dfa_.transition(state, byte); }
  bool is_match(State state) const { return dfa_.is_match(state); }
  bool may_match(State state) const { return state != levenshtein::kSinkState; }

  const levenshtein::Dfa& dfa() const { return dfa_; }

 private:
  levenshtein::Dfa dfa_;
};

static_assert(fst::Automaton<DfaWrapper>);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_DFA_WRAPPER_H_
