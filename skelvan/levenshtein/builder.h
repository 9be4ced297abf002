// LevenshteinAutomatonBuilder: turns a text into a Dfa over UTF-8 bytes that
// accepts the inputs within a fixed edit distance of it, edits counted in
// Unicode characters: insertions, deletions, substitutions and, when the
// builder is made so, exchanges of two adjacent characters at cost one
// (the optimal-string-alignment distance: a character moved by one
// exchange is not edited again).
//
// How it works. Reading an input character by character, the edit
// distances between the input so far and every prefix of the text form a
// row; capped at distance + 1, only a band of 2 * distance + 1 cells of a
// live row can lie within the distance, so a row is a window (a pattern of
// capped cells) at an offset into the text. With transpositions a second
// window rides along: for each cell, what an exchange completed by the next
// character would cost. How a pattern moves on a character depends only on
// which text characters near its offset equal that character, so the
// builder computes, once, every pattern reachable from the start and its
// successor for every such equality vector. Building a text's automaton
// then walks (pattern, offset) pairs, a table look-up per distinct nearby
// character, and spells each character's transition out in UTF-8 bytes.
//
// Builders are costly to make and immutable: share them (shared_builder).
#ifndef SKELVAN_LEVENSHTEIN_BUILDER_H_
#define SKELVAN_LEVENSHTEIN_BUILDER_H_

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "skelvan/levenshtein/dfa.h"

namespace skelvan::levenshtein {

// The largest distance a builder takes.
inline constexpr uint8_t kMaxDistance = 2;

class LevenshteinAutomatonBuilder {
 public:
  // REQUIRES: max_distance <= kMaxDistance (checked: aborts).
  LevenshteinAutomatonBuilder(uint8_t max_distance, bool transposition_cost_one);

  // The automaton accepting exactly the byte strings within the distance of
  // `text`; its verdicts give each accepted input's distance.
  // REQUIRES: `text` is valid UTF-8 (checked: aborts).
  Dfa build_dfa(std::string_view text) const;
  // The automaton accepting every byte string that has a prefix (ending on
  // a character boundary) within the distance of `text`; an accepted
  // input's verdict is the distance of the shortest such prefix.
  // REQUIRES: `text` is valid UTF-8 (checked: aborts).
  Dfa build_prefix_dfa(std::string_view text) const;

  uint8_t max_distance() const { return max_distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  // The number of patterns the builder computed (its size).
  uint32_t num_patterns() const { return static_cast<uint32_t>(patterns_.size()); }

  // The widest window: 2 * kMaxDistance + 1 cells.
  static constexpr int kMaxWindow = 2 * kMaxDistance + 1;

  // A window of capped cells starting at the first cell within the distance.
  struct Pattern {
    std::array<uint8_t, kMaxWindow> rows{};       // edit distances
    std::array<uint8_t, kMaxWindow> exchanges{};  // costs of pending exchanges
    friend bool operator==(const Pattern&, const Pattern&) = default;
  };
  // Where a pattern goes on one equality vector.
  struct Step {
    uint32_t pattern;  // kDeadPattern once no cell is within the distance
    uint8_t shift;     // how far the offset moves
  };
  static constexpr uint32_t kDeadPattern = UINT32_MAX;

  // The window width: 2 * max_distance + 1.
  int window() const { return window_; }
  // Equality vectors cover the window and two cells past it.
  int vector_bits() const { return window_ + 2; }
  const Pattern& pattern(uint32_t id) const { return patterns_[id]; }
  // The successor of pattern `id` on equality vector `vector` (bit r: the
  // character equals the text's character at offset + r).
  Step step(uint32_t id, uint32_t vector) const {
    return steps_[(static_cast<size_t>(id) << vector_bits()) + vector];
  }

 private:
  Dfa build(std::string_view text, bool prefix) const;
  // The successor of `pattern` on `vector`, computed cell by cell.
  Step compute_step(const Pattern& pattern, uint32_t vector, Pattern& next) const;

  uint8_t max_distance_;
  bool transposition_cost_one_;
  int window_;                     // 2 * max_distance_ + 1
  std::vector<Pattern> patterns_;  // 0 is the start pattern
  std::vector<Step> steps_;        // patterns_ x 2^vector_bits()
};

// The process-wide builder of (`max_distance`, `transposition_cost_one`):
// made by its first user, under a once-only guard that makes concurrent
// first users wait for it, and kept for the life of the process.
// REQUIRES: max_distance <= kMaxDistance (checked: aborts).
const LevenshteinAutomatonBuilder& shared_builder(uint8_t max_distance,
                                                  bool transposition_cost_one);

}  // namespace skelvan::levenshtein

#endif  // SKELVAN_LEVENSHTEIN_BUILDER_H_
