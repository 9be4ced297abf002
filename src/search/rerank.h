// Re-ranking the best hits of a search: the engine's score weighed by how
// recently each note changed and by how many notes link to it, so that of
// two notes that match alike the one in use comes first.
#ifndef VELMO_SEARCH_RERANK_H_
#define VELMO_SEARCH_RERANK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "skelvan/core/searcher.h"
#include "skelvan/error/doc_address.h"

namespace velmo::search {

// The number of links pointing at the note at a path.
using BacklinkCount = std::function<uint64_t(std::string_view path)>;

// A collected document with its new score.
struct RankedHit {
  float score;
  skelvan::DocAddress address;
  int64_t modified_at;  // seconds since the epoch; 0 when the index has none

  friend bool operator==(const RankedHit&, const RankedHit&) = default;
};

// 1 + 1 / (age in days / 30 + 1): 2.0 for a note changed at `now` or later,
// 1.5 for one changed 30 days before, towards 1.0 for old ones.
float recency_factor(int64_t now, int64_t modified_at);

// 1 + min(0.05 × count, 1.0): 2.0 from 20 links on.
float backlink_factor(uint64_t count);

// The hits of rerank in the same order, scored in full one at a time, for a
// caller that takes the first few. A hit's backlink factor lies between 1
// and 2, so a hit whose score × recency, doubled, is below the score of a
// hit already scored in full cannot come before that one: the paths and
// backlink counts of such hits are left unread until they could come next.
class RankedHits {
 public:
  // REQUIRES: `searcher`, `hits` and `backlinks` outlive this object.
  RankedHits(const skelvan::core::Searcher& searcher,
             std::span<const std::pair<float, skelvan::DocAddress>> hits,
             const BacklinkCount& backlinks, int64_t now);
  RankedHits(const RankedHits&) = delete;
  RankedHits& operator=(const RankedHits&) = delete;
  ~RankedHits();

  // The next hit in re-ranked order; none after the last.
  std::optional<RankedHit> next();

 private:
  struct Columns;
  // A hit scored by recency only: its new score is between score and twice it.
  struct Partial {
    float score;  // engine score × recency factor
    skelvan::DocAddress address;
    int64_t modified_at;
    size_t rank;  // its place among the collected hits
  };
  // A hit scored in full, waiting for its turn.
  struct Scored {
    RankedHit hit;
    size_t rank;
  };

  // `partial` with its backlink factor.
  RankedHit complete(const Partial& partial);
  // The columns of segment `ord`, opened on its first hit.
  const Columns& columns(uint32_t ord);

  const skelvan::core::Searcher& searcher_;
  const BacklinkCount& backlinks_;
  std::vector<std::unique_ptr<Columns>> columns_;  // by segment ordinal, null until needed
  std::vector<Partial> partial_;                   // highest score first, then by rank
  size_t completed_ = 0;                           // partial_[0, completed_) are scored in full
  std::vector<Scored> waiting_;                    // a heap, best (score, then rank) on top
  bool bounded_ = true;                            // whether every partial score is 0 or more
  std::vector<RankedHit> sorted_;                  // without bounds: every hit scored and sorted
  size_t next_sorted_ = 0;                         // the next of sorted_ to give
  std::vector<uint8_t> path_;                      // the path of the hit being scored
};

// `hits` (best first, as collected from `searcher`) scored anew by score ×
// recency × backlinks in single precision and sorted best first; equal
// scores keep the collected order. The modification time and the path come
// from the fast fields "modified_at" and "path" of each hit's segment; a
// missing or unreadable column gives time 0 or no backlink factor.
std::vector<RankedHit> rerank(const skelvan::core::Searcher& searcher,
                              std::span<const std::pair<float, skelvan::DocAddress>> hits,
                              const BacklinkCount& backlinks, int64_t now);

}  // namespace velmo::search

#endif  // VELMO_SEARCH_RERANK_H_
