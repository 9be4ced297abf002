// SetDfaWrapper: the automaton of a term-set query, which walks the query's
// own set transducer (outputs 0) alongside the stream it filters.
#ifndef SKELVAN_FST_SET_DFA_WRAPPER_H_
#define SKELVAN_FST_SET_DFA_WRAPPER_H_

#include <cstdint>
#include <optional>

#include "skelvan/fst/automaton.h"
#include "skelvan/fst/fst.h"

namespace skelvan::fst {

class SetDfaWrapper {
 public:
  // An address in the set transducer; absent once the walk has left the set.
  using State = std::optional<std::uint64_t>;

  // REQUIRES: `set` was built in memory by this process (a query's term set);
  // a node of it that cannot be read counts as leaving the set.
  explicit SetDfaWrapper(Fst set) : set_(std::move(set)) {}

  // The set's root.
  State start() const { return set_.meta().root_address; }
  // The target of the transition on `input`, or absent when there is none.
  State accept(const State& state, std::uint8_t input) const;
  // Whether the walk has reached a final node of the set.
  bool is_match(const State& state) const;
  // Whether the walk is still inside the set.
  bool may_match(const State& state) const { return state.has_value(); }

 private:
  Fst set_;
};

static_assert(Automaton<SetDfaWrapper>);

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_SET_DFA_WRAPPER_H_
