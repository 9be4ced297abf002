// SegmentEntry: a registered segment with the deletes it still owes;
// SegmentRegister: the entries of one state (committed or not), by id.
#ifndef SKELVAN_INDEXER_SEGMENT_REGISTER_H_
#define SKELVAN_INDEXER_SEGMENT_REGISTER_H_

#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/index/segment_id.h"
#include "skelvan/index/segment_meta.h"
#include "skelvan/indexer/delete_queue.h"

namespace skelvan::indexer {

// A copy shares the meta and copies the cursor and the bit set.
struct SegmentEntry {
  index::SegmentMeta meta;
  // For a fresh segment only: the deletes already applied to it in memory
  // and not yet written, the starting point of every later delete pass.
  std::optional<common::BitSet> alive_bitset;
  // Every delete before it is in the segment's delete file or in
  // alive_bitset.
  DeleteCursor delete_cursor;

  const index::SegmentId& segment_id() const { return meta.id(); }
};

class SegmentRegister {
 public:
  SegmentRegister() = default;
  // One entry per meta with its own copy of `delete_cursor` and no alive
  // set; a later meta with the same id replaces an earlier one.
  SegmentRegister(std::span<const index::SegmentMeta> metas, const DeleteCursor& delete_cursor);

  std::optional<SegmentEntry> get(const index::SegmentId& id) const;
  // Replaces any entry with the same id.
  void add(SegmentEntry entry);
  // Does nothing for an absent id.
  void remove(const index::SegmentId& id) { entries_.erase(id); }
  void clear() { entries_.clear(); }

  // Copies, in no particular order (the same order as segment_metas()).
  std::vector<SegmentEntry> segment_entries() const;
  std::vector<index::SegmentMeta> segment_metas() const;
  std::vector<index::SegmentId> segment_ids() const;
  // The metas of the entries not in `in_merge` that hold a live document:
  // a segment whose documents were all deleted is dropped at the next
  // save, not merged.
  std::vector<index::SegmentMeta> mergeable_metas(
      const std::unordered_set<index::SegmentId>& in_merge) const;
  // Whether every id has an entry; true for none.
  bool contains_all(std::span<const index::SegmentId> ids) const;

 private:
  std::unordered_map<index::SegmentId, SegmentEntry> entries_;
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_SEGMENT_REGISTER_H_
