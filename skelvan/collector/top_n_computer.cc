#include "skelvan/collector/top_n_computer.h"

#include <algorithm>
#include <utility>

namespace skelvan::collector {
namespace {

// Below this many candidates a range is finished by the library's
// selection: its few comparisons cost less than another partition.
constexpr size_t kSmallRange = 16;

// Moves the candidates of [begin, end) whose rank key is above `pivot` to
// its front, keeping the others behind them; returns how many moved. Every
// candidate is swapped into place whatever it compares as, and the count
// grows by the comparison's result: no branch depends on the data.
template <class D, class Key>
size_t partition_above(ComparableDoc<D>* begin, ComparableDoc<D>* end, Key pivot) {
  size_t above = 0;
  for (ComparableDoc<D>* at = begin; at != end; ++at) {
    const ComparableDoc<D> candidate = *at;
    const bool is_above = rank_key(candidate) > pivot;
    *at = begin[above];
    begin[above] = candidate;
    above += is_above ? 1 : 0;
  }
  return above;
}

// The position among a, b and c of the one whose key is the middle one.
template <class D>
size_t median_of_three(const ComparableDoc<D>* base, size_t a, size_t b, size_t c) {
  const auto ka = rank_key(base[a]);
  const auto kb = rank_key(base[b]);
  const auto kc = rank_key(base[c]);
  if ((ka > kb) != (ka > kc)) return a;
  if ((kb > ka) != (kb > kc)) return b;
  return c;
}

template <class D>
void select_nth_best(std::span<ComparableDoc<D>> candidates, size_t nth) {
  ComparableDoc<D>* base = candidates.data();
  size_t lo = 0;
  size_t hi = candidates.size();
  // Each partition takes out its pivot, so the loop ends; a run of poor
  // pivots (crafted scores) is bounded by handing the range to the
  // library's selection, whose worst case is n log n.
  size_t partitions_left = 2 * static_cast<size_t>(std::bit_width(candidates.size())) + 4;
  while (hi - lo > kSmallRange && partitions_left-- > 0) {
    const size_t pivot_at = median_of_three(base, lo, lo + (hi - lo) / 2, hi - 1);
    std::swap(base[pivot_at], base[hi - 1]);
    const auto pivot = rank_key(base[hi - 1]);
    const size_t split = lo + partition_above(base + lo, base + hi - 1, pivot);
    std::swap(base[split], base[hi - 1]);
    if (nth == split) return;
    if (nth < split) {
      hi = split;
    } else {
      lo = split + 1;
    }
  }
  std::nth_element(base + lo, base + nth, base + hi, RanksBefore<D>());
}

}  // namespace

void place_nth_best(std::span<ComparableDoc<uint32_t>> candidates, size_t nth) {
  select_nth_best(candidates, nth);
}

void place_nth_best(std::span<ComparableDoc<DocAddress>> candidates, size_t nth) {
  select_nth_best(candidates, nth);
}

}  // namespace skelvan::collector
