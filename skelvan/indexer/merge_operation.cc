/*
 * Lists running merges through weak pointers. Constructing a MergeOperation makes the shared
 * record and registers it under the inventory's mutex; nothing has to unregister it, because its
 * entry expires with the last handle and the next call of track or list erases it.
 */
#include "skelvan/indexer/merge_operation.h"

#include <utility>

namespace skelvan::indexer {

MergeOperation::MergeOperation(const MergeOperationInventory& inventory,
                               OperationStamp target_opstamp,
                               std::vector<index::SegmentId> segment_ids)
    : record_(std::make_shared<const Record>(Record{target_opstamp, std::move(segment_ids)})) {
  inventory.track(record_);
}

MergeOperationInventory::MergeOperationInventory() : state_(std::make_shared<State>()) {}

void MergeOperationInventory::track(
    const std::shared_ptr<const MergeOperation::Record>& record) const {
  std::lock_guard lock(state_->mutex);
  // Dead entries go now, so the list stays as long as the live records.
  std::erase_if(state_->entries, [](const auto& entry) { return entry.expired(); });
  state_->entries.push_back(record);
}

std::vector<MergeOperation> MergeOperationInventory::list() const {
  std::vector<MergeOperation> operations;
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->entries, [&](const auto& entry) {
    // Taking the share and testing for life are one step, since another thread may drop the last
    // handle at any moment.
    auto record = entry.lock();
    if (!record) return true;
    operations.push_back(MergeOperation(std::move(record)));
    return false;
  });
  return operations;
}

std::unordered_set<index::SegmentId> MergeOperationInventory::segment_in_merge() const {
  std::unordered_set<index::SegmentId> ids;
  // The listed handles live through the loop and keep the ids valid without the mutex.
  for (const MergeOperation& operation : list()) {
    ids.insert(operation.segment_ids().begin(), operation.segment_ids().end());
  }
  return ids;
}

}  // namespace skelvan::indexer
