// SegmentUpdater: the one owner of every change to an index's set of
// segments and to its "meta.json".
//
// Every change runs as a task, one at a time in the order queued, on one
// thread named "segment_updater": registering a segment a worker finished,
// committing (deletes brought up to the commit's stamp, the registered
// segments made the committed set, "meta.json" saved, files nothing names
// any more collected) and ending a merge. At the end of every task that
// succeeds the merge policy is asked for merges, which run on four threads
// "merge_thread_0" to "merge_thread_3" at background priority; nobody waits
// for them.
//
// A SegmentUpdater is a shared handle: every queued task and every merge
// holds one, so the updater outlives the writer until they finish. Killed
// (by the writer's drop), it refuses new tasks with "Segment updater
// killed" and saves nothing; tasks already queued still run.
#ifndef SKELVAN_INDEXER_SEGMENT_UPDATER_H_
#define SKELVAN_INDEXER_SEGMENT_UPDATER_H_

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/thread_pool.h"
#include "skelvan/directory/managed_directory.h"
#include "skelvan/error/future_result.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/index.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/index/segment_meta.h"
#include "skelvan/indexer/delete_queue.h"
#include "skelvan/indexer/merge_operation.h"
#include "skelvan/indexer/merge_policy.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_register.h"
#include "skelvan/indexer/stamper.h"

namespace skelvan::indexer {

// The SystemError text of every task refused or merge ended once the
// updater is killed.
inline constexpr std::string_view kSegmentUpdaterKilled = "Segment updater killed";

// Merges `entries` into one new segment of `index`, their deletes first
// brought up to `target_opstamp`: the merged segment's entry, or none when
// the entries hold no live document (nothing is written then). `stop` is
// requested when the updater is killed: a merge may then end early with an
// error.
using MergeFunction = std::function<SkelvanResult<std::optional<SegmentEntry>>(
    const index::Index& index, std::vector<SegmentEntry> entries, OperationStamp target_opstamp,
    std::stop_token stop)>;

class SegmentUpdater {
 public:
  // An updater of `index` starting from the segments of its "meta.json",
  // each with a copy of `delete_cursor`, drawing stamps from `stamper` (the
  // writer's) and merging through `merge`. Errors: reading "meta.json";
  // SystemError "Failed to spawn segment updater thread" or "Failed to
  // spawn segment merging thread". The merge threads run at
  // `merge_priority`.
  static SkelvanResult<SegmentUpdater> create(
      index::Index index, Stamper stamper, const DeleteCursor& delete_cursor, MergeFunction merge,
      common::ThreadPriority merge_priority = common::ThreadPriority::kBackground);
  // The same, merging with merge_segments.
  static SkelvanResult<SegmentUpdater> create(
      index::Index index, Stamper stamper, const DeleteCursor& delete_cursor,
      common::ThreadPriority merge_priority = common::ThreadPriority::kBackground);

  // Queues `task` on the updater's thread, after every task queued before;
  // the future gives its result. Killed, the task is dropped and the
  // future holds "Segment updater killed" at once. A task that ends
  // without a result gives kSegmentUpdaterFutureFailure.
  template <class T>
  FutureResult<T> schedule_task(std::move_only_function<SkelvanResult<T>()> task) const;

  // Registers a segment a worker finished as uncommitted, then considers
  // merges. The task itself always succeeds.
  FutureResult<void> schedule_add_segment(SegmentEntry entry) const;

  // Commits at `opstamp`: every registered segment's deletes brought up to
  // it, all of them made the committed set, "meta.json" saved with
  // `payload`, unused files collected (a collection failure is ignored),
  // merges considered. Gives `opstamp`, or the first error of advancing
  // deletes (registers unchanged) or saving (registers committed,
  // "meta.json" unchanged).
  FutureResult<OperationStamp> schedule_commit(OperationStamp opstamp,
                                               std::optional<std::string> payload) const;

  // Writes "meta.json" from the committed register (segments without a
  // live document dropped from it first), largest max_doc first, with
  // `opstamp` and `payload`, and makes it the active meta. Killed, does
  // nothing. A failed save leaves the active meta unchanged.
  // REQUIRES: called on the updater's thread (or before any task runs).
  SkelvanResult<void> save_metas(OperationStamp opstamp, std::optional<std::string> payload) const;

  // Refuses every later task; tasks already queued still run. A merge
  // running is asked to stop (its MergeFunction's stop token).
  void kill() const;
  bool is_alive() const;

  // Waits until no task is queued or running and no merge is queued or
  // running; a merge still queued once killed is cancelled without
  // merging, one running is waited for (merge_segments ends it early). After kill() nothing starts again,
  // so the writer calls this in its drop before letting its lock go.
  // REQUIRES: not called from a task or a merge.
  void wait_merging_threads() const;

  // The "meta.json" content last saved (or read at creation).
  std::shared_ptr<const index::IndexMeta> load_meta() const;
  // Always the default LogMergePolicy.
  std::shared_ptr<const MergePolicy> get_merge_policy() const;

  // Asks the merge policy for merges among the segments in no merge, the
  // uncommitted and the committed ones apart, and starts each; draws one
  // stamp (the uncommitted merges' target) whether or not a merge follows.
  // REQUIRES: called on the updater's thread.
  void consider_merge_options() const;

  // Takes `operation`'s sources from the register that holds all of them
  // and queues their merge on the merge threads. The future gives the
  // merged segment's meta, or none when nothing was written; a start that
  // fails (InvalidArgument: the sources are not all in one register) is in
  // the future at once and frees the sources for another merge.
  // REQUIRES: on the updater's thread; operation names a segment.
  FutureResult<std::optional<index::SegmentMeta>> start_merge(MergeOperation operation) const;

  // Hands a finished merge to the updater's thread and waits for it there
  // to replace the sources by `merged` (none: the sources are just
  // removed), saving "meta.json" when they were committed. Gives the
  // merged meta, or the task's error, or "Segment updater killed".
  // REQUIRES: called on a merge thread (or any thread but the updater's).
  SkelvanResult<std::optional<index::SegmentMeta>> end_merge(
      MergeOperation operation, std::optional<SegmentEntry> merged) const;

  // The index whose segments this updater keeps.
  const index::Index& index() const;
  // The merges chosen and not yet ended, failed or refused.
  const MergeOperationInventory& merge_operations() const;

 private:
  struct Inner;
  friend SkelvanResult<directory::GarbageCollectionResult> garbage_collect_files(
      const SegmentUpdater& updater);

  explicit SegmentUpdater(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  // Queues `job` on the updater's thread unless killed; false when killed.
  bool submit_task(std::move_only_function<void()> job) const;

  SkelvanResult<OperationStamp> commit_task(OperationStamp opstamp,
                                            std::optional<std::string> payload) const;
  void run_merge(MergeOperation operation, std::vector<SegmentEntry> entries,
                 FutureSender<std::optional<index::SegmentMeta>> sender) const;
  SkelvanResult<void> end_merge_task(const MergeOperation& operation,
                                     std::optional<SegmentEntry> merged) const;

  std::shared_ptr<Inner> inner_;  // shared by every handle, task and merge
};

// Deletes the managed files of the updater's index that no segment meta
// alive anywhere in the process names (registers, merges, searchers, metas
// held in memory), "meta.json" aside. Gives what was deleted and what
// could not be; errors: the meta lock, the folder sync, ".managed.json".
SkelvanResult<directory::GarbageCollectionResult> garbage_collect_files(
    const SegmentUpdater& updater);

template <class T>
FutureResult<T> SegmentUpdater::schedule_task(
    std::move_only_function<SkelvanResult<T>()> task) const {
  auto [result, sender] = FutureResult<T>::create(std::string(kSegmentUpdaterFutureFailure));
  const bool queued = submit_task([task = std::move(task), sender = std::move(sender)]() mutable {
    std::move(sender).send(task());
  });
  if (!queued) {
    return FutureResult<T>::from_error(
        SkelvanError::system_error(std::string(kSegmentUpdaterKilled)));
  }
  return std::move(result);
}

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_SEGMENT_UPDATER_H_
