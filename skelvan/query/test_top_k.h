// A small top-k collector for the query tests, keeping the threshold
// contract of the search's top-documents collector: it refuses a score
// below its threshold, keeps up to 2 * limit hits before cutting them to the
// best limit (the threshold becomes the score at that rank), returns the
// lowest finite score while it has no threshold, never lowers it, and
// treats deleted documents as no news.
#ifndef SKELVAN_QUERY_TEST_TOP_K_H_
#define SKELVAN_QUERY_TEST_TOP_K_H_

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

#include "skelvan/core/segment_reader.h"
#include "skelvan/query/weight.h"

namespace skelvan::query::testing {

inline constexpr Score kLowestScore = std::numeric_limits<Score>::lowest();

struct Hit {
  Score score;
  DocId doc;
  friend bool operator==(const Hit&, const Hit&) = default;
};

// Best first; among equal scores the lower document first.
inline void sort_hits(std::vector<Hit>& hits) {
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return a.score != b.score ? a.score > b.score : a.doc < b.doc;
  });
}

class SegmentTopK {
 public:
  explicit SegmentTopK(size_t limit) : limit_(limit) {}

  // Runs `weight`'s pruning loop over `reader`'s segment, or, without
  // `prune`, the default loop that scores every document.
  SkelvanResult<void> collect(const Weight& weight, const core::SegmentReader& reader,
                              bool prune = true) {
    const fastfield::AliveBitSet* alive = reader.alive_bitset();
    const PruningCallback callback = [&](DocId doc, Score score) {
      ++offered_;
      if (alive && !alive->is_alive(doc)) return current();
      if (threshold_ && score < *threshold_) return *threshold_;
      hits_.push_back({score, doc});
      if (hits_.size() == 2 * limit_) cut();
      return current();
    };
    return prune ? weight.for_each_pruning(kLowestScore, reader, callback)
                 : weight.Weight::for_each_pruning(kLowestScore, reader, callback);
  }

  // The best `limit` hits, best first.
  std::vector<Hit> top() {
    sort_hits(hits_);
    if (hits_.size() > limit_) hits_.resize(limit_);
    return hits_;
  }
  // How many documents the pruning loop offered.
  size_t offered() const { return offered_; }

 private:
  Score current() const { return threshold_.value_or(kLowestScore); }
  void cut() {
    sort_hits(hits_);
    hits_.resize(limit_);
    threshold_ = hits_.back().score;
  }

  size_t limit_;
  std::vector<Hit> hits_;
  std::optional<Score> threshold_;
  size_t offered_ = 0;
};

}  // namespace skelvan::query::testing

#endif  // SKELVAN_QUERY_TEST_TOP_K_H_
