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
// The wrapper of the one-edit automaton of a text (distance 1, an exchange
// of neighbours one edit, whole terms) keeps that text: a dictionary walk
// can then find its matches with fst::walk_one_edit, which follows the text
// itself and steps no automaton. Such a wrapper works out its automaton
// only when a walk first steps it (start()): a notes search makes one for
// every word it looks up with a typo, and most never step.
#ifndef SKELVAN_QUERY_DFA_WRAPPER_H_
#define SKELVAN_QUERY_DFA_WRAPPER_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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
  // The one-edit automaton of `text` (REQUIRES: valid UTF-8), keeping
  // `text` for one_edit_text(); the automaton itself is built by the first
  // start(), from the shared one-edit builder.
  static DfaWrapper one_edit_of(std::string text);

  // The start of every walk; a one-edit wrapper's first builds its
  // automaton (any number of walks may start at once: the others wait for
  // it). The other steps take states that came from here.
  State start() const {
    if (deferred_) build_deferred();
    return dfa_->initial_state();
  }
  State accept(State state, uint8_t byte) const { return dfa_->transition(state, byte); }
  bool is_match(State state) const { return dfa_->is_match(state); }
  bool may_match(State state) const { return state != levenshtein::kSinkState; }
  // The bytes that lead `state` anywhere but the sink, ascending, when at
  // most kMaxLiveBytes do; nothing otherwise.
  std::optional<std::span<const uint8_t>> live_bytes(State state) const {
    const LiveBytes& live = live_[state];
    if (live.count > kMaxLiveBytes) return std::nullopt;
    return std::span<const uint8_t>(live.bytes.data(), live.count);
  }

  // The automaton, built first if it was not.
  const levenshtein::Dfa& dfa() const {
    if (deferred_) build_deferred();
    return *dfa_;
  }
  // Whether the automaton has been built: a one-edit wrapper's only once a
  // walk started.
  bool is_built() const { return !deferred_ || deferred_->built.load(std::memory_order_acquire); }
  // The text whose one-edit automaton this is, when made by one_edit_of.
  const std::optional<std::string>& one_edit_text() const { return one_edit_text_; }

 private:
  struct LiveBytes {
    std::array<uint8_t, kMaxLiveBytes> bytes{};  // ascending
    uint8_t count = 0;                           // above kMaxLiveBytes: too many to name
  };
  // The guard of an automaton built on first use.
  struct Deferred {
    std::once_flag once;             // the build, done by the first start()
    std::atomic<bool> built{false};  // set once the build is done
  };

  DfaWrapper() = default;
  // Builds dfa_ and live_ of a one-edit wrapper, once; later callers wait.
  void build_deferred() const;
  // Names every state's live bytes.
  void find_live_bytes() const;

  // Written once, by the first start() of a one-edit wrapper (under
  // deferred_'s guard), else by the constructor; read-only after.
  mutable std::optional<levenshtein::Dfa> dfa_;
  mutable std::vector<LiveBytes> live_;       // per state
  std::optional<std::string> one_edit_text_;  // the text, for a one-edit automaton
  std::unique_ptr<Deferred> deferred_;        // null: built by the constructor
};

static_assert(fst::NarrowingAutomaton<DfaWrapper>);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_DFA_WRAPPER_H_
