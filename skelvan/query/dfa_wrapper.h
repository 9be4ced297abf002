// DfaWrapper: a Levenshtein automaton as the automaton of a term-dictionary
// walk, for the fuzzy term query.
//
// Its states are the automaton's state numbers: a key matches when it ends
// in a state whose distance verdict is exact, and the walk does not descend
// below the sink state 0.
//
// It also names each state's live bytes when they are few (a narrowing
// automaton, fst/automaton.h): once its edits are spent, a Levenshtein
// automaton only goes on with the text's next character or two, and the
// walk then looks those up in each dictionary node instead of stepping over
// every transition. They are worked out once, when the wrapper is made.
//
// A wrapper of the one-edit automaton of a text (distance 1, an exchange of
// neighbours one edit, whole terms) may keep that text: a dictionary walk
// can then find its matches with fst::walk_one_edit, which follows the text
// itself and steps no automaton.
#ifndef SKELVAN_QUERY_DFA_WRAPPER_H_
#define SKELVAN_QUERY_DFA_WRAPPER_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/fst/automaton.h"
#include "skelvan/levenshtein/dfa.h"

namespace skelvan::query {

class DfaWrapper {
 public:
  using State = uint32_t;

  // The most live bytes a state names; with more, every transition is tried.
  static constexpr size_t kMaxLiveBytes = 4;

  explicit DfaWrapper(levenshtein::Dfa dfa);
  // The wrapper of `dfa`, the one-edit automaton of `text` (unchecked),
  // keeping `text` for one_edit_text().
  static DfaWrapper one_edit_of(std::string text, levenshtein::Dfa dfa) {
    DfaWrapper wrapper(std::move(dfa));
    wrapper.one_edit_text_ = std::move(text);
    return wrapper;
  }

  State start() const { return dfa_.initial_state(); }
  State accept(State state, uint8_t byte) const { return dfa_.transition(state, byte); }
  bool is_match(State state) const { return dfa_.is_match(state); }
  bool may_match(State state) const { return state != levenshtein::kSinkState; }
  // The bytes that lead `state` anywhere but the sink, ascending, when at
  // most kMaxLiveBytes do; nothing otherwise.
  std::optional<std::span<const uint8_t>> live_bytes(State state) const {
    const LiveBytes& live = live_[state];
    if (live.count > kMaxLiveBytes) return std::nullopt;
    return std::span<const uint8_t>(live.bytes.data(), live.count);
  }

  const levenshtein::Dfa& dfa() const { return dfa_; }
  // The text whose one-edit automaton this is, when made by one_edit_of.
  const std::optional<std::string>& one_edit_text() const { return one_edit_text_; }

 private:
  struct LiveBytes {
    std::array<uint8_t, kMaxLiveBytes> bytes{};  // ascending
    uint8_t count = 0;                           // above kMaxLiveBytes: too many to name
  };

  levenshtein::Dfa dfa_;
  std::vector<LiveBytes> live_;               // per state
  std::optional<std::string> one_edit_text_;  // the text, for a one-edit automaton
};

static_assert(fst::NarrowingAutomaton<DfaWrapper>);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_DFA_WRAPPER_H_
