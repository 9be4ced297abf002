// The position arithmetic of phrase matching: ways of combining the
// positions of one phrase term in a document with those of the next.
//
// A phrase scorer shifts each term's positions so that an exact occurrence
// makes every term report the same value (term i at query offset o_i reports
// p + (M - o_i), M the largest offset); the phrase then matches where the
// shifted lists meet, or come within the slop of each other.
//
// With a slop and three or more terms, the displacement already spent
// between the earlier terms carries into the next step: each candidate
// position keeps its consumed slop in one byte (the low 8 bits of the
// accumulated distance), and a pair of positions only counts when its own
// distance plus what its candidate already consumed stays within the slop.
//
// Inputs that earlier steps produced are walked as they stand: a carrying
// step appends in match order, so its output may repeat a value or fall out
// of ascending order. Every function here is linear in its inputs' lengths.
#ifndef SKELVAN_QUERY_PHRASE_POSITIONS_H_
#define SKELVAN_QUERY_PHRASE_POSITIONS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace skelvan::query {

// Keeps in `left` the values that `right` also holds, in order (an
// ascending merge, in place).
void intersect_positions(std::vector<uint32_t>& left, std::span<const uint32_t> right);
// The same over a span: keeps the shared values at the front of `left`, in
// order, and returns how many.
size_t intersect_positions_kept(std::span<uint32_t> left, std::span<const uint32_t> right);

// How many values the two lists share (ascending merge).
uint32_t count_equal_positions(std::span<const uint32_t> left, std::span<const uint32_t> right);

// count_equal_positions(left, right) where `right` is given as `start`
// plus the running sums of `deltas` (wrapping as uint32_t does): the sums
// are taken only as far as the walk reaches, which ends with `left`.
uint32_t count_equal_to_deltas(std::span<const uint32_t> left, uint32_t start,
                               std::span<const uint32_t> deltas);

// count_equal_positions(left, right) where both lists are given as a start
// plus the running sums of their deltas (wrapping as uint32_t does): a
// phrase of two words matches their deltas where they lie, neither list
// summed and written out first.
uint32_t count_equal_sums(std::span<const uint32_t> left_deltas, uint32_t left_start,
                          std::span<const uint32_t> right_deltas, uint32_t right_start);

// Whether the two lists share a value; stops at the first.
bool has_equal_position(std::span<const uint32_t> left, std::span<const uint32_t> right);

// Whether some value of `left` lies within `slop` of some value of `right`,
// by a merge walk that stops at the first such pair. It ignores any slop
// the left values consumed before, so with three or more terms it accepts
// documents the carrying count rejects.
bool has_position_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right,
                              uint32_t slop);

// The occurrences of a two-term phrase within `slop`: each pair within the
// slop counts once, then the right side moves on by one and the left side
// past every value up to the matched right one, so no left position is
// counted twice against close right ones.
uint32_t count_two_terms_within_slop(std::span<const uint32_t> left,
                                     std::span<const uint32_t> right, uint32_t slop);

// Where a carrying step writes the positions that survive it (with their
// consumed slops) before they replace its input.
struct CarriedPositions {
  std::vector<uint32_t>& positions;
  std::vector<uint8_t>& slops;
};

// The carrying-slop step between the candidate `positions` (with the slop
// each already consumed in `slops`; an entry past its end counts 0) and the
// next term's `next`. Returns how many pairs lie within the slop once the
// consumed slop is added.
//
// Without `update` it only counts. With it, every value between and
// including the two ends of each matching pair is recorded with the slop
// consumed to reach it (a value equal to the last recorded keeps the
// smaller slop), then the candidates left after the walk that stay within
// the slop of the last next value (or the next values within the slop of
// the last candidate); the recorded lists are swapped into `positions` and
// `slops`, and `update`'s lists are left empty for reuse.
// Example: [5, 6] with no consumed slop against [7, 8], slop 2, counts 2
// and leaves [5, 6, 7, 6, 8] with consumed slops [2, 1, 1, 2, 2].
uint32_t intersection_count_with_carrying_slop(std::vector<uint32_t>& positions,
                                               std::vector<uint8_t>& slops,
                                               std::span<const uint32_t> next, uint32_t slop,
                                               const CarriedPositions* update);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_PHRASE_POSITIONS_H_
