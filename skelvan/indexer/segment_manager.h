// SegmentManager: the segment updater's record of which segments exist, the
// committed ones (those of the last saved "meta.json", as merges changed
// them since) and the uncommitted ones (finished after the last commit).
//
// A segment id is in at most one register: new segments enter the
// uncommitted one, a commit moves everything to the committed one, and a
// merge replaces its sources inside the register that holds them. Every
// operation is atomic; all of them run on the segment updater's thread.
#ifndef SKELVAN_INDEXER_SEGMENT_MANAGER_H_
#define SKELVAN_INDEXER_SEGMENT_MANAGER_H_

#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/indexer/segment_register.h"

namespace skelvan::indexer {

enum class SegmentsStatus : uint8_t { kCommitted, kUncommitted };

class SegmentManager {
 public:
  // The committed register holds `committed_metas`, each with its own copy
  // of `delete_cursor`; the uncommitted one is empty.
  SegmentManager(std::span<const index::SegmentMeta> committed_metas,
                 const DeleteCursor& delete_cursor)
      : registers_{SegmentRegister(), SegmentRegister(committed_metas, delete_cursor)} {}

  // Adds a segment a worker finished to the uncommitted register.
  void add_segment(SegmentEntry entry);
  // Copies of every uncommitted entry, then of every committed one.
  std::vector<SegmentEntry> segment_entries() const;
  // The metas not in `in_merge`: (committed ones, uncommitted ones).
  std::pair<std::vector<index::SegmentMeta>, std::vector<index::SegmentMeta>>
  get_mergeable_segments(const std::unordered_set<index::SegmentId>& in_merge) const;
  // Drops every committed segment without a live document, then lists the
  // metas of the committed register; this is what "meta.json" saves. A
  // segment in `in_merge` stays until its merge ends (the merge replaces
  // it then): dropped now, it would make that merge's end find a source
  // gone and throw the merge away.
  std::vector<index::SegmentMeta> committed_segment_metas(
      const std::unordered_set<index::SegmentId>& in_merge = {});
  // Both registers emptied, then `entries` committed, in order.
  void commit(std::vector<SegmentEntry> entries);
  // Copies of the entries of `ids`, in their order, all from the register
  // that holds every one of them (uncommitted first); InvalidArgument when
  // neither does.
  SkelvanResult<std::vector<SegmentEntry>> start_merge(std::span<const index::SegmentId> ids) const;
  // Replaces the entries of `ids` by `merged` (none when the sources held
  // no live document) in the register that holds all of them and tells
  // which it was; InvalidArgument, with nothing changed, when neither does
  // (a rollback or a save may have dropped a source meanwhile).
  SkelvanResult<SegmentsStatus> end_merge(std::span<const index::SegmentId> ids,
                                          std::optional<SegmentEntry> merged);

 private:
  struct Registers {
    SegmentRegister uncommitted;
    SegmentRegister committed;
  };

  mutable std::shared_mutex mutex_;  // guards registers_
  Registers registers_;
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_SEGMENT_MANAGER_H_
