/*
 * Keeps the index's segments in two registers, uncommitted and committed, behind one reader-writer
 * lock. New segments enter as uncommitted, and a commit replaces the contents of both registers
 * with a new committed set. A merge takes copies of its sources at the start and swaps them for
 * the result at the end, leaving the lock free in between, so the registers may change while it
 * runs.
 */
#include "skelvan/indexer/segment_manager.h"

#include <fmt/format.h>

#include <mutex>
#include <string>

#include "skelvan/common/log.h"

namespace skelvan::indexer {

namespace {

constexpr std::string_view kLogTarget = "skelvan::indexer::segment_manager";

// "[abcd1234, ...]": ids in their short form.
std::string short_ids(std::span<const index::SegmentId> ids) {
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    text += ids[i].short_uuid_string();
  }
  return text + "]";
}

}  // namespace

void SegmentManager::add_segment(SegmentEntry entry) {
  const std::unique_lock lock(mutex_);
  registers_.uncommitted.add(std::move(entry));
}

// Returns copies, uncommitted entries first, taken under one lock so that both registers are seen
// at the same moment.
std::vector<SegmentEntry> SegmentManager::segment_entries() const {
  const std::shared_lock lock(mutex_);
  std::vector<SegmentEntry> entries = registers_.uncommitted.segment_entries();
  for (SegmentEntry& entry : registers_.committed.segment_entries()) {
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The committed metas come first in the pair, the reverse of the order in segment_entries.
std::pair<std::vector<index::SegmentMeta>, std::vector<index::SegmentMeta>>
SegmentManager::get_mergeable_segments(const std::unordered_set<index::SegmentId>& in_merge) const {
  const std::shared_lock lock(mutex_);
  return {registers_.committed.mergeable_metas(in_merge),
          registers_.uncommitted.mergeable_metas(in_merge)};
}

std::vector<index::SegmentMeta> SegmentManager::committed_segment_metas(
    const std::unordered_set<index::SegmentId>& in_merge) {
  {
    // The inner block releases the exclusive lock before the shared one is taken, as one thread
    // must not hold both on the same mutex.
    const std::unique_lock lock(mutex_);
    for (const index::SegmentMeta& meta : registers_.committed.segment_metas()) {
      // An empty segment that is being merged has to stay, because end_merge looks up all its
      // sources and fails if one is gone.
      if (meta.num_docs() == 0 && !in_merge.contains(meta.id())) {
        registers_.committed.remove(meta.id());
      }
    }
  }
  const std::shared_lock lock(mutex_);
  return registers_.committed.segment_metas();
}

// The given entries become the whole committed set. Whatever the caller leaves out, committed or
// not, is dropped from the registers.
void SegmentManager::commit(std::vector<SegmentEntry> entries) {
  const std::unique_lock lock(mutex_);
  registers_.committed.clear();
  registers_.uncommitted.clear();
  for (SegmentEntry& entry : entries) registers_.committed.add(std::move(entry));
}

SkelvanResult<std::vector<SegmentEntry>> SegmentManager::start_merge(
    std::span<const index::SegmentId> ids) const {
  const std::shared_lock lock(mutex_);
  const SegmentRegister* source = nullptr;
  // The ids must all sit in one register: one uncommitted and one committed id together are
  // refused.
  if (registers_.uncommitted.contains_all(ids)) {
    source = &registers_.uncommitted;
  } else if (registers_.committed.contains_all(ids)) {
    source = &registers_.committed;
  } else {
    return std::unexpected(SkelvanError::invalid_argument(
        "Merge operation sent for segments that are not all uncommitted or committed."));
  }
  std::vector<SegmentEntry> entries;
  entries.reserve(ids.size());
  // The dereference relies on the contains_all check above, made under the same lock.
  for (const index::SegmentId& id : ids) entries.push_back(*source->get(id));
  return entries;
}

// Looks the sources up again instead of relying on start_merge. If a commit has meanwhile moved
// them from uncommitted to committed, the result goes to the committed register and the status
// says so.
SkelvanResult<SegmentsStatus> SegmentManager::end_merge(std::span<const index::SegmentId> ids,
                                                        std::optional<SegmentEntry> merged) {
  const std::unique_lock lock(mutex_);
  SegmentRegister* target = nullptr;
  SegmentsStatus status{};
  if (registers_.uncommitted.contains_all(ids)) {
    target = &registers_.uncommitted;
    status = SegmentsStatus::kUncommitted;
  } else if (registers_.committed.contains_all(ids)) {
    target = &registers_.committed;
    status = SegmentsStatus::kCommitted;
  } else {
    common::log(common::LogLevel::kWarn, kLogTarget,
                fmt::format("segment_ids: {}, committed_ids: {}, uncommitted_ids {}",
                            short_ids(ids), short_ids(registers_.committed.segment_ids()),
                            short_ids(registers_.uncommitted.segment_ids())));
    common::log(common::LogLevel::kWarn, kLogTarget, "couldn't find segment in SegmentManager");
    return std::unexpected(SkelvanError::invalid_argument(
        "The segments that were merged could not be found in the SegmentManager. This is not "
        "necessarily a bug, and can happen after a rollback for instance."));
  }
  // Nothing is changed before this point, so a failed lookup leaves both registers as they were.
  for (const index::SegmentId& id : ids) target->remove(id);
  // Without a merged entry the sources simply disappear: three sources leave the register three
  // entries shorter, or two shorter when there is a result.
  if (merged) target->add(std::move(*merged));
  return status;
}

}  // namespace skelvan::indexer
