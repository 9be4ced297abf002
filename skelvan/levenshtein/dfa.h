// Dfa: a deterministic automaton over bytes, as the Levenshtein builders
// make it for one text.
//
// States are numbers; state 0 is the sink, from which no accepting state
// is reachable, so a walk over a dictionary stops descending there. Every
// state carries a distance verdict: exact (the input read so far is within
// the builder's distance of the text, and this is its distance) or
// at-least (beyond it, or stopped inside a character).
//
// Transitions are a table of one row per state and one column per byte
// class: each byte of the text has a class of its own, and every other byte
// falls in the class of its UTF-8 role (ASCII, continuation, the lead of a
// 2-, 3- or 4-byte sequence, never valid). A step is two array reads.
//
// Immutable once built; any number of threads may walk one at once.
#ifndef SKELVAN_LEVENSHTEIN_DFA_H_
#define SKELVAN_LEVENSHTEIN_DFA_H_

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace skelvan::levenshtein {

// The sink state: nothing is accepted from it on.
inline constexpr uint32_t kSinkState = 0;

// The edit distance of an input as far as an automaton can tell it.
struct Distance {
  enum class Kind : uint8_t { kExact, kAtLeast };
  Kind kind;
  uint8_t value;  // the distance (kExact), or a bound it reaches (kAtLeast)

  static Distance exact(uint8_t value) { return {Kind::kExact, value}; }
  static Distance at_least(uint8_t value) { return {Kind::kAtLeast, value}; }
  bool is_exact() const { return kind == Kind::kExact; }
  friend bool operator==(const Distance&, const Distance&) = default;
};

class Dfa {
 public:
  // The state before any byte.
  uint32_t initial_state() const { return initial_state_; }
  // The state after `byte` from `state`. REQUIRES: state < num_states().
  uint32_t transition(uint32_t state, uint8_t byte) const {
    return transitions_[static_cast<size_t>(state) * num_classes_ + byte_class_[byte]];
  }
  // The verdict of `state`. REQUIRES: state < num_states().
  Distance distance(uint32_t state) const { return distances_[state]; }
  // Whether the input that ended in `state` is accepted.
  bool is_match(uint32_t state) const { return distances_[state].is_exact(); }

  // The verdict of a whole input, read from the initial state.
  Distance eval(std::span<const uint8_t> bytes) const;
  Distance eval(std::string_view text) const {
    return eval({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
  }

  uint32_t num_states() const { return static_cast<uint32_t>(distances_.size()); }
  uint32_t num_classes() const { return num_classes_; }
  // The column of `byte`: bytes of one column move every state alike.
  uint32_t byte_class(uint8_t byte) const { return byte_class_[byte]; }
  // The state after any byte of column `byte_class` from `state`.
  // REQUIRES: state < num_states(), byte_class < num_classes().
  uint32_t class_transition(uint32_t state, uint32_t byte_class) const {
    return transitions_[static_cast<size_t>(state) * num_classes_ + byte_class];
  }

 private:
  friend class DfaBuilder;
  Dfa() = default;

  std::array<uint8_t, 256> byte_class_{};  // each byte's column
  uint32_t num_classes_ = 0;               // columns per row
  std::vector<uint32_t> transitions_;      // row-major: state * num_classes_ + class
  std::vector<Distance> distances_;        // one verdict per state
  uint32_t initial_state_ = kSinkState;
};

}  // namespace skelvan::levenshtein

#endif  // SKELVAN_LEVENSHTEIN_DFA_H_
