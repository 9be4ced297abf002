// MergeOperation: the tracked record of one merge, from the moment the
// segment updater chooses it until the merge ends, fails or cannot start;
// MergeOperationInventory: which segments are in a merge right now.
//
// A MergeOperation is a shared handle; the record stays listed in its
// inventory exactly as long as some handle to it lives, so releasing the
// last handle (on any thread) takes its segments out of the merge.
#ifndef SKELVAN_INDEXER_MERGE_OPERATION_H_
#define SKELVAN_INDEXER_MERGE_OPERATION_H_

#include <memory>
#include <mutex>
#include <span>
#include <unordered_set>
#include <vector>

#include "skelvan/index/segment_id.h"
#include "skelvan/indexer/stamper.h"

namespace skelvan::indexer {

class MergeOperationInventory;

class MergeOperation {
 public:
  // A new record of merging `segment_ids` up to the stamp `target_opstamp`,
  // listed by `inventory` while a handle to it lives.
  MergeOperation(const MergeOperationInventory& inventory, OperationStamp target_opstamp,
                 std::vector<index::SegmentId> segment_ids);

  // The stamp up to which the sources' deletes are applied before merging.
  OperationStamp target_opstamp() const { return record_->target_opstamp; }
  // The segments to merge, in the order the merge policy chose.
  std::span<const index::SegmentId> segment_ids() const { return record_->segment_ids; }

  // Handles to the same record.
  bool same_record(const MergeOperation& other) const { return record_ == other.record_; }

 private:
  friend class MergeOperationInventory;
  struct Record {
    OperationStamp target_opstamp;
    std::vector<index::SegmentId> segment_ids;
  };

  explicit MergeOperation(std::shared_ptr<const Record> record) : record_(std::move(record)) {}

  std::shared_ptr<const Record> record_;  // shared by every copy of the handle
};

// The register of live merge records; copies share it. Safe to use from
// several threads.
class MergeOperationInventory {
 public:
  MergeOperationInventory();

  // A handle to every merge record still alive, in no particular order.
  std::vector<MergeOperation> list() const;
  // Every segment id named by a live merge record.
  std::unordered_set<index::SegmentId> segment_in_merge() const;

 private:
  friend class MergeOperation;
  struct State {
    std::mutex mutex;                                                  // guards entries
    std::vector<std::weak_ptr<const MergeOperation::Record>> entries;  // one per record
  };

  void track(const std::shared_ptr<const MergeOperation::Record>& record) const;

  std::shared_ptr<State> state_;
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_MERGE_OPERATION_H_
