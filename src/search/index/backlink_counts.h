// BacklinkCounts: how many links point at each note, refreshed by the
// indexer task after every batch and full scan and read by the ranked search
// for every hit it re-ranks.
#ifndef VELMO_SEARCH_INDEX_BACKLINK_COUNTS_H_
#define VELMO_SEARCH_INDEX_BACKLINK_COUNTS_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string_view>

#include "db/database.h"

namespace velmo::search::index {

struct TaskDatabase;

// Copies share one map.
class BacklinkCounts {
 public:
  BacklinkCounts();

  // The number of links resolving to `path`; 0 for a path nobody links to.
  uint32_t get(std::string_view path) const;

  // Reads the counts from `database` (under its mutex, released before the
  // swap) and replaces the whole map; a failed read gives the empty map.
  // With no database nothing happens.
  void refresh(TaskDatabase* database) const;

  // Replaces the whole map by `counts`.
  void replace(db::BacklinkCountMap counts) const;

 private:
  struct Shared {
    mutable std::shared_mutex mu;  // guards counts: shared for get, exclusive for the swap
    db::BacklinkCountMap counts;   // note path -> links resolving to it
  };
  std::shared_ptr<Shared> shared_;  // shared by every copy
};

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_BACKLINK_COUNTS_H_
