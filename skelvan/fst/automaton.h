// Automaton: what filters a transducer stream, byte by byte.
//
// A stream feeds each key's bytes to the automaton from its start state,
// yields a key only when is_match holds for the state the key ends in, and
// never descends below a state for which may_match is false. States are
// plain values kept by the stream, one per level of its walk.
#ifndef SKELVAN_FST_AUTOMATON_H_
#define SKELVAN_FST_AUTOMATON_H_

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>

namespace skelvan::fst {

template <class A>
concept Automaton = std::copy_constructible<typename A::State> &&
    requires(const A& a, const typename A::State& s, std::uint8_t b) {
  // The state before any byte.
  { a.start() } -> std::convertible_to<typename A::State>;
  // The state after `b`.
  { a.accept(s, b) } -> std::convertible_to<typename A::State>;
  // Whether a key ending in `s` is accepted.
  { a.is_match(s) } -> std::convertible_to<bool>;
  // Whether any key continuing from `s` can still be accepted.
  { a.may_match(s) } -> std::convertible_to<bool>;
};

// An automaton that can also name, for a state, the few bytes on which it
// does not die: every other byte leads to a state for which neither
// is_match nor may_match holds. live_bytes answers them in ascending order,
// or nothing when they are too many to be worth naming; the bytes stay
// valid while the automaton lives. A stream then looks those bytes up in a
// node instead of stepping the automaton over each of its transitions: past
// its one edit, a Levenshtein automaton lives on one or two bytes, while
// dictionary nodes near the root have dozens of transitions.
template <class A>
concept NarrowingAutomaton = Automaton<A> && requires(const A& a, const typename A::State& s) {
  { a.live_bytes(s) } -> std::same_as<std::optional<std::span<const std::uint8_t>>>;
};

// Accepts every key: the automaton of plain streams.
struct AlwaysMatch {
  struct State {};
  State start() const { return {}; }
  State accept(State, std::uint8_t) const { return {}; }
  bool is_match(State) const { return true; }
  bool may_match(State) const { return true; }
};

static_assert(Automaton<AlwaysMatch>);

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_AUTOMATON_H_
