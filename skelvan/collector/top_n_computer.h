// TopNComputer: the best `top_n` of a stream of scored documents, kept in a
// buffer of 2 × top_n candidates allocated once and never grown.
//
// When the buffer is full, a partial selection keeps its top_n best
// candidates and drops the rest (linear in the buffer, at most once per
// top_n pushes); the best dropped score becomes the threshold below which
// later candidates are refused, and which the search passes back to the
// query's weight so it can skip documents that cannot enter the result.
//
// Candidates rank by score, higher first, then by document, smaller first.
// A not-a-number score ranks after every number (among themselves by
// document): the ranking must be a strict order for the selection and the
// sort to be sound, and such a score never becomes the threshold, which
// would otherwise stop the weight from offering any further document.
#ifndef SKELVAN_COLLECTOR_TOP_N_COMPUTER_H_
#define SKELVAN_COLLECTOR_TOP_N_COMPUTER_H_

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "skelvan/error/doc_address.h"
#include "skelvan/scoring/score.h"

namespace skelvan::collector {

using scoring::Score;

// One candidate: a DocId inside a segment, a DocAddress when merging.
template <class D>
struct ComparableDoc {
  Score score;
  D doc;
  friend bool operator==(const ComparableDoc&, const ComparableDoc&) = default;
};

// Whether `a` ranks before `b`: the higher score, then the smaller doc; a
// not-a-number score after every number.
template <class D>
bool ranks_before(const ComparableDoc<D>& a, const ComparableDoc<D>& b) {
  if (a.score > b.score) return true;
  if (a.score < b.score) return false;
  const bool a_nan = std::isnan(a.score);
  const bool b_nan = std::isnan(b.score);
  if (a_nan != b_nan) return b_nan;
  return a.doc < b.doc;
}

// ranks_before as one unsigned integer, higher ranking first: the score's
// order in the high bits (a not-a-number score lowest, -0 as +0, as they
// compare equal), the document's complement below (a segment's id, or the
// merge's segment ordinal then id). A cut of the buffer compares these
// instead: the selection of a heavy search's candidates mispredicted a
// branch of ranks_before at nearly every comparison.
inline uint32_t score_order(Score score) {
  // Adding +0 turns -0 into +0 and leaves every other value as it is.
  const auto bits = std::bit_cast<uint32_t>(score + 0.0f);
  const uint32_t order = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
  return std::isnan(score) ? 0 : order;
}
inline uint64_t rank_key(const ComparableDoc<uint32_t>& candidate) {
  return (uint64_t{score_order(candidate.score)} << 32) | (~candidate.doc & 0xFFFFFFFFu);
}
inline unsigned __int128 rank_key(const ComparableDoc<DocAddress>& candidate) {
  const uint64_t address = (uint64_t{candidate.doc.segment_ord} << 32) | candidate.doc.doc_id;
  return (static_cast<unsigned __int128>(score_order(candidate.score)) << 64) | ~address;
}

// Whether candidates of D have a rank_key.
template <class D>
inline constexpr bool kHasRankKey = std::is_same_v<D, uint32_t> || std::is_same_v<D, DocAddress>;

// ranks_before, through rank_key where D has one; an object, not a
// function, so that a sort or a selection inlines it.
template <class D>
struct RanksBefore {
  bool operator()(const ComparableDoc<D>& a, const ComparableDoc<D>& b) const {
    if constexpr (kHasRankKey<D>) {
      return rank_key(a) > rank_key(b);
    } else {
      return ranks_before(a, b);
    }
  }
};

// Reorders `candidates` so that the one ranking `nth` (from 0) stands at
// candidates[nth], those ranking before it before it, the rest after, as
// std::nth_element with RanksBefore would. A selection without a branch on
// the comparisons: on a heavy search's buffer of candidates in no order,
// nearly every comparison of std::nth_element mispredicted. REQUIRES: nth <
// candidates.size().
void place_nth_best(std::span<ComparableDoc<uint32_t>> candidates, size_t nth);
void place_nth_best(std::span<ComparableDoc<DocAddress>> candidates, size_t nth);

template <class D>
class TopNComputer {
 public:
  // Room for 2 × top_n candidates (at least 2), allocated here.
  explicit TopNComputer(size_t top_n) : top_n_(top_n), capacity_(std::max<size_t>(2 * top_n, 2)) {
    buffer_.reserve(capacity_);
  }

  // Offers a candidate. A score below the threshold is refused (an equal
  // one is taken, unless its doc comes after the dropped candidate that set
  // the threshold: it ranks after that one, which already had top_n better
  // ones, so it could never be kept). On a full buffer the buffer is cut
  // back to its top_n best first and the threshold raised to the best
  // dropped score; the candidate is then kept whatever its score, until the
  // next cut.
  void push(Score score, D doc) {
    if (threshold_ && (score < *threshold_ || (score == *threshold_ && threshold_doc_ < doc))) {
      return;
    }
    if (buffer_.size() == capacity_) {
      const auto [dropped, dropped_doc] = cut_top_n();
      if (!std::isnan(dropped)) {
        threshold_ = dropped;
        threshold_doc_ = dropped_doc;
      }
    }
    buffer_.push_back({score, doc});
  }

  // push() of (scores[i], docs[i]) for each i in turn. Between cuts the
  // threshold stays in registers, so a block that mostly ranks below it
  // costs a comparison per candidate. REQUIRES: scores.size() == docs.size().
  void push_block(std::span<const Score> scores, std::span<const D> docs) {
    const size_t n = docs.size();
    for (size_t i = 0; i < n; ++i) {
      if (threshold_) {
        const Score threshold = *threshold_;
        const D threshold_doc = threshold_doc_;
        while (i < n &&
               (scores[i] < threshold || (scores[i] == threshold && threshold_doc < docs[i]))) {
          ++i;
        }
        if (i == n) return;
      }
      push(scores[i], docs[i]);
    }
  }

  // Keeps the top_n best candidates (in no order) and returns the score of
  // the best one dropped. REQUIRES: more than top_n candidates.
  Score truncate_top_n() { return cut_top_n().score; }

  // The score below which candidates are refused; none until the first cut.
  std::optional<Score> threshold() const { return threshold_; }

  // The best top_n candidates, best first; consumes the computer.
  std::vector<ComparableDoc<D>> into_sorted_vec() && {
    std::vector<ComparableDoc<D>> best = std::move(*this).into_vec();
    std::sort(best.begin(), best.end(), RanksBefore<D>());
    return best;
  }

  // The best top_n candidates in no order, for a caller that ranks them
  // again (a merge of segments); consumes the computer.
  std::vector<ComparableDoc<D>> into_vec() && {
    if (buffer_.size() > top_n_) truncate_top_n();
    return std::move(buffer_);
  }

 private:
  // truncate_top_n, giving the best dropped candidate whole.
  ComparableDoc<D> cut_top_n() {
    const auto cut = buffer_.begin() + static_cast<std::ptrdiff_t>(top_n_);
    if constexpr (kHasRankKey<D>) {
      place_nth_best(buffer_, top_n_);
    } else {
      std::nth_element(buffer_.begin(), cut, buffer_.end(), RanksBefore<D>());
    }
    const ComparableDoc<D> dropped = *cut;
    buffer_.erase(cut, buffer_.end());
    return dropped;
  }

  size_t top_n_;                          // how many candidates the result keeps
  size_t capacity_;                       // 2 × top_n, at least 2
  std::vector<ComparableDoc<D>> buffer_;  // the candidates, in no order
  std::optional<Score> threshold_;        // none until the first cut
  D threshold_doc_{};                     // the doc of the candidate that set threshold_
};

}  // namespace skelvan::collector

#endif  // SKELVAN_COLLECTOR_TOP_N_COMPUTER_H_
