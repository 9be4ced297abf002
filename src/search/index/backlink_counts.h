// BacklinkCounts: how many links point at each note, refreshed by the
// indexer task after every batch and full scan and read by the ranked search
// for every hit it re-ranks.
#ifndef VELMO_SEARCH_INDEX_BACKLINK_COUNTS_H_
#define VELMO_SEARCH_INDEX_BACKLINK_COUNTS_H_

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "vault/packed_strings.h"

namespace velmo::search::index {

struct TaskDatabase;

// Counts by note path, laid out for lookups: one array of slots probed from
// the path's hash, the paths' bytes in one buffer. A search looks up a
// hundred paths or so, and a lookup here reads one slot and one key, where
// a node-based map read a bucket, a node and a key allocated on its own.
// Never changed once built.
class PathCountTable {
 public:
  PathCountTable() = default;
  // The counts of `counts`; paths counted 0 are left out, as absent ones
  // read 0 anyway.
  explicit PathCountTable(const db::BacklinkCountMap& counts);
  // The count counts[i] of each path paths[i]. REQUIRES: as many counts as
  // paths.
  PathCountTable(const vault::PackedStrings& paths, std::span<const uint32_t> counts);

  // Adds `count` to the count of `path` (a table being built, before it
  // is shared): the counts read from the database go straight into the
  // table, without a map of every path beside it. A count of 0 adds
  // nothing; a sum past UINT32_MAX stays there.
  void add(std::string_view path, uint32_t count);

  // The count of `path`; 0 for a path the table does not hold.
  uint32_t get(std::string_view path) const;

 private:
  // A path's count; a count of 0 marks an empty slot.
  struct Slot {
    uint64_t key_at = 0;    // the path's first byte in keys_
    uint32_t key_size = 0;  // the path's bytes
    uint32_t tag = 0;       // the hash's high half, checked before the bytes
    uint32_t count = 0;
  };

  // The position of the slot holding `path` (hashed to `hash`), or of the
  // empty slot where it would go. REQUIRES: slots_ is not empty.
  size_t position_of(std::string_view path, uint64_t hash) const;
  // Twice the slots (at least kMinSlots), every path placed again.
  void grow();
  // Room for `paths` paths of `bytes` bytes in all, so that adding them
  // never grows the table. REQUIRES: the table is empty.
  void reserve(size_t paths, size_t bytes);

  static constexpr size_t kMinSlots = 1024;

  std::vector<Slot> slots_;  // a power of two, at most half used; empty: no counts
  size_t used_ = 0;          // slots holding a path
  std::string keys_;         // every path's bytes, one after another
};

// Copies share one table.
class BacklinkCounts {
 public:
  BacklinkCounts();

  // The number of links resolving to `path`; 0 for a path nobody links to.
  uint32_t get(std::string_view path) const;

  // Reads the counts from `database` (under its mutex, released before the
  // swap) and replaces the whole table; a failed read gives the empty
  // table. With no database nothing happens.
  void refresh(TaskDatabase* database) const;

  // Replaces the whole table by one of `counts`.
  void replace(db::BacklinkCountMap counts) const;
  // Replaces the whole table by `table`.
  void replace(PathCountTable table) const;

 private:
  struct Shared {
    mutable std::shared_mutex mu;  // guards counts: shared for get, exclusive for the swap
    PathCountTable counts;         // note path -> links resolving to it
  };
  std::shared_ptr<Shared> shared_;  // shared by every copy
};

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_BACKLINK_COUNTS_H_
