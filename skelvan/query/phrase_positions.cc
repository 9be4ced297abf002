#include "skelvan/query/phrase_positions.h"

#include <algorithm>
#include <cstddef>

namespace skelvan::query {
namespace {

// Distances are taken in 64 bits: a position difference plus a consumed
// slop may pass the 32-bit range.
uint64_t distance(uint32_t a, uint32_t b) { return a > b ? uint64_t{a} - b : uint64_t{b} - a; }

// Appends `value` with consumed slop `consumed` (its low 8 bits); a value
// equal to the last one recorded keeps the smaller of the two slops.
void record(const CarriedPositions& out, uint32_t value, uint64_t consumed) {
  const auto low = static_cast<uint8_t>(consumed);
  if (!out.positions.empty() && out.positions.back() == value) {
    out.slops.back() = std::min(out.slops.back(), low);
    return;
  }
  out.positions.push_back(value);
  out.slops.push_back(low);
}

}  // namespace

void intersect_positions(std::vector<uint32_t>& left, std::span<const uint32_t> right) {
  left.resize(intersect_positions_kept(left, right));
}

size_t intersect_positions_kept(std::span<uint32_t> left, std::span<const uint32_t> right) {
  size_t kept = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] < right[j]) {
      ++i;
    } else if (left[i] > right[j]) {
      ++j;
    } else {
      left[kept++] = left[i];
      ++i;
      ++j;
    }
  }
  return kept;
}

uint32_t count_equal_positions(std::span<const uint32_t> left, std::span<const uint32_t> right) {
  uint32_t count = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] < right[j]) {
      ++i;
    } else if (left[i] > right[j]) {
      ++j;
    } else {
      ++count;
      ++i;
      ++j;
    }
  }
  return count;
}

uint32_t count_equal_to_deltas(std::span<const uint32_t> left, uint32_t start,
                               std::span<const uint32_t> deltas) {
  // The merge of count_equal_positions, one right value at a time: the left
  // values below it are passed, and one equal to it is counted and passed.
  uint32_t count = 0;
  size_t i = 0;
  if (left.empty()) return count;
  uint32_t position = start;
  for (const uint32_t delta : deltas) {
    position += delta;
    while (left[i] < position) {
      if (++i == left.size()) return count;
    }
    if (left[i] == position) {
      ++count;
      if (++i == left.size()) return count;
    }
  }
  return count;
}

uint32_t count_equal_sums(std::span<const uint32_t> left_deltas, uint32_t left_start,
                          std::span<const uint32_t> right_deltas, uint32_t right_start) {
  // count_equal_to_deltas with each left value summed when the walk first
  // stands on it: the same values met in the same order.
  uint32_t count = 0;
  if (left_deltas.empty()) return count;
  size_t i = 0;
  uint32_t left = left_start + left_deltas[0];
  uint32_t position = right_start;
  for (const uint32_t delta : right_deltas) {
    position += delta;
    while (left < position) {
      if (++i == left_deltas.size()) return count;
      left += left_deltas[i];
    }
    if (left == position) {
      ++count;
      if (++i == left_deltas.size()) return count;
      left += left_deltas[i];
    }
  }
  return count;
}

bool has_equal_position(std::span<const uint32_t> left, std::span<const uint32_t> right) {
  size_t i = 0;
  size_t j = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] < right[j]) {
      ++i;
    } else if (left[i] > right[j]) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

bool has_position_within_slop(std::span<const uint32_t> left, std::span<const uint32_t> right,
                              uint32_t slop) {
  size_t i = 0;
  size_t j = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i];
    const uint32_t r = right[j];
    if (distance(l, r) <= slop) return true;
    if (l < r) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

uint32_t count_two_terms_within_slop(std::span<const uint32_t> left,
                                     std::span<const uint32_t> right, uint32_t slop) {
  uint32_t count = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i];
    const uint32_t r = right[j];
    if (distance(l, r) > slop) {
      if (l < r) {
        ++i;
      } else {
        ++j;
      }
      continue;
    }
    ++count;
    ++j;
    ++i;
    while (i < left.size() && left[i] <= r) ++i;
  }
  return count;
}

uint32_t intersection_count_with_carrying_slop(std::vector<uint32_t>& positions,
                                               std::vector<uint8_t>& slops,
                                               std::span<const uint32_t> next, uint32_t slop,
                                               const CarriedPositions* update) {
  if (positions.empty() || next.empty()) {
    if (update) {
      positions.clear();
      slops.clear();
      update->positions.clear();
      update->slops.clear();
    }
    return 0;
  }
  const std::span<const uint32_t> left = positions;
  auto consumed_at = [&](size_t k) -> uint64_t { return k < slops.size() ? slops[k] : 0; };
  if (update) {
    update->positions.clear();
    update->slops.clear();
  }
  uint32_t count = 0;
  size_t i = 0;
  size_t j = 0;
  while (i < left.size() && j < next.size()) {
    const uint64_t consumed = consumed_at(i);
    const uint32_t l = left[i];
    const uint32_t r = next[j];
    uint64_t d = distance(l, r) + consumed;
    if (d > slop) {
      if (l >= r) {
        ++j;
      } else {
        ++i;
      }
      continue;
    }
    if (update) {
      // The smaller end of the pair, then the values of its own list up to
      // the larger end, then the larger end with the last distance found.
      const bool left_smaller = l < r;
      const std::span<const uint32_t> smaller_list = left_smaller ? left : next;
      const size_t smaller_index = left_smaller ? i : j;
      const uint32_t larger = left_smaller ? r : l;
      record(*update, smaller_list[smaller_index], d);
      for (size_t k = smaller_index + 1; k < smaller_list.size() && smaller_list[k] <= larger;
           ++k) {
        d = distance(smaller_list[k], larger) + consumed;
        record(*update, smaller_list[k], d);
      }
      record(*update, larger, d);
    }
    ++count;
    ++i;
    ++j;
  }
  if (!update) return count;

  if (i < left.size()) {
    // The next term ran out: the candidates still within the slop of its
    // last position go on.
    const uint32_t last_next = next.back();
    for (size_t k = i; k < left.size(); ++k) {
      const uint64_t e = distance(left[k], last_next) + consumed_at(k);
      if (e <= slop) record(*update, left[k], e);
    }
  } else if (j < next.size()) {
    // The candidates ran out: the next term's positions within the slop of
    // the last candidate, carrying what that candidate consumed.
    const uint32_t last_left = left.back();
    const uint64_t consumed = slops.empty() ? 0 : slops.back();
    for (size_t k = j; k < next.size(); ++k) {
      const uint64_t e = distance(last_left, next[k]) + consumed;
      if (e <= slop) record(*update, next[k], e);
    }
  }
  positions.swap(update->positions);
  slops.swap(update->slops);
  update->positions.clear();
  update->slops.clear();
  return count;
}

}  // namespace skelvan::query
