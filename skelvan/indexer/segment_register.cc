/*
 * Keeps the entries of one state in a hash map keyed by segment id, so an id has at most one
 * entry. Entries come in through add, also from the constructor, and the readers hand out copies
 * made at the time of the call. The class takes no lock of its own, so its owner must keep changes
 * apart from reads.
 */
#include "skelvan/indexer/segment_register.h"

#include <algorithm>
#include <utility>

namespace skelvan::indexer {

SegmentRegister::SegmentRegister(std::span<const index::SegmentMeta> metas,
                                 const DeleteCursor& delete_cursor) {
  for (const index::SegmentMeta& meta : metas) {
    add(SegmentEntry{meta, std::nullopt, delete_cursor});
  }
}

std::optional<SegmentEntry> SegmentRegister::get(const index::SegmentId& id) const {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  // A copy: changing it has no effect here until it is added again.
  return found->second;
}

void SegmentRegister::add(SegmentEntry entry) {
  // Copied first: segment_id() refers into `entry`, which the next line moves from.
  const index::SegmentId id = entry.segment_id();
  entries_.insert_or_assign(id, std::move(entry));
}

std::vector<SegmentEntry> SegmentRegister::segment_entries() const {
  std::vector<SegmentEntry> entries;
  entries.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) entries.push_back(entry);
  return entries;
}

std::vector<index::SegmentMeta> SegmentRegister::segment_metas() const {
  std::vector<index::SegmentMeta> metas;
  metas.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) metas.push_back(entry.meta);
  return metas;
}

std::vector<index::SegmentId> SegmentRegister::segment_ids() const {
  std::vector<index::SegmentId> ids;
  ids.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) ids.push_back(id);
  return ids;
}

std::vector<index::SegmentMeta> SegmentRegister::mergeable_metas(
    const std::unordered_set<index::SegmentId>& in_merge) const {
  std::vector<index::SegmentMeta> metas;
  for (const auto& [id, entry] : entries_) {
    // A segment with 5 documents, all 5 deleted, has num_docs() 0 and is skipped even when no
    // merge holds it.
    if (!in_merge.contains(id) && entry.meta.num_docs() > 0) metas.push_back(entry.meta);
  }
  return metas;
}

bool SegmentRegister::contains_all(std::span<const index::SegmentId> ids) const {
  return std::ranges::all_of(ids,
                             [&](const index::SegmentId& id) { return entries_.contains(id); });
}

}  // namespace skelvan::indexer
