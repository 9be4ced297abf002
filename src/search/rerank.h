// Re-ranking the best hits of a search: the engine's score weighed by how
// recently each note changed and by how many notes link to it, so that of
// two notes that match alike the one in use comes first.
#ifndef VELMO_SEARCH_RERANK_H_
#define VELMO_SEARCH_RERANK_H_

#include <cstdint>
#include <functional>
#include <span>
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
