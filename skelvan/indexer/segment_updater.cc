#include "skelvan/indexer/segment_updater.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "skelvan/common/log.h"
#include "skelvan/common/thread_pool.h"
#include "skelvan/index/garbage_collect.h"
#include "skelvan/index/save_metas.h"
#include "skelvan/index/segment.h"
#include "skelvan/indexer/apply_deletes.h"
#include "skelvan/indexer/log_merge_policy.h"
#include "skelvan/indexer/merge_segments.h"
#include "skelvan/indexer/segment_manager.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::indexer {

namespace {

constexpr std::string_view kLogTarget = "skelvan::indexer::segment_updater";
constexpr size_t kMergeThreads = 4;

void log(common::LogLevel level, std::string_view message) {
  common::log(level, kLogTarget, message);
}

SkelvanError killed_error() {
  return SkelvanError::system_error(std::string(kSegmentUpdaterKilled));
}

}  // namespace

struct SegmentUpdater::Inner {
  Inner(index::Index index, Stamper stamper, const std::vector<index::SegmentMeta>& committed,
        const DeleteCursor& delete_cursor, index::IndexMeta meta, MergeFunction merge,
        common::ThreadPool task_pool, common::ThreadPool merge_pool)
      : index(std::move(index)),
        stamper(std::move(stamper)),
        segment_manager(committed, delete_cursor),
        active_meta(std::make_shared<const index::IndexMeta>(std::move(meta))),
        merge(std::move(merge)),
        merge_pool(std::move(merge_pool)),
        task_pool(std::move(task_pool)) {}

  const index::Index index;
  const Stamper stamper;  // the writer's, shared
  SegmentManager segment_manager;
  const std::shared_ptr<const MergePolicy> merge_policy = std::make_shared<LogMergePolicy>();
  const MergeOperationInventory merge_operations;
  std::atomic<bool> killed = false;
  std::stop_source stop_merges;  // requested with the kill: running merges end early

  mutable std::shared_mutex active_meta_mutex;          // guards active_meta
  std::shared_ptr<const index::IndexMeta> active_meta;  // the last saved

  const MergeFunction merge;  // empty: no merge is ever started

  // Last, so that they stop (running what is queued) before the rest goes.
  common::ThreadPool merge_pool;  // "merge_thread_0" to "merge_thread_3"
  common::ThreadPool task_pool;   // "segment_updater", one task at a time
};

SkelvanResult<SegmentUpdater> SegmentUpdater::create(index::Index index, Stamper stamper,
                                                     const DeleteCursor& delete_cursor,
                                                     common::ThreadPriority merge_priority) {
  return create(std::move(index), std::move(stamper), delete_cursor, MergeFunction(merge_segments),
                merge_priority);
}

SkelvanResult<SegmentUpdater> SegmentUpdater::create(index::Index index, Stamper stamper,
                                                     const DeleteCursor& delete_cursor,
                                                     MergeFunction merge,
                                                     common::ThreadPriority merge_priority) {
  SkelvanResult<std::vector<index::SegmentMeta>> committed = index.searchable_segment_metas();
  if (!committed) return std::unexpected(std::move(committed.error()));
  auto task_pool =
      common::ThreadPool::create(1, [](size_t) { return std::string("segment_updater"); });
  if (!task_pool) {
    return std::unexpected(SkelvanError::system_error("Failed to spawn segment updater thread"));
  }
  // Nothing waits for a merge but the next one and the writer's closing
  // (which stops running merges): on a machine with fewer cores than busy
  // threads, merges give way to the indexing workers and the caller's
  // thread that feeds them, and catch up on idle cores.
  auto merge_pool = common::ThreadPool::create(
      kMergeThreads, [](size_t i) { return fmt::format("merge_thread_{}", i); }, merge_priority);
  if (!merge_pool) {
    return std::unexpected(SkelvanError::system_error("Failed to spawn segment merging thread"));
  }
  SkelvanResult<index::IndexMeta> meta = index.load_metas();
  if (!meta) return std::unexpected(std::move(meta.error()));
  return SegmentUpdater(std::make_shared<Inner>(std::move(index), std::move(stamper), *committed,
                                                delete_cursor, std::move(*meta), std::move(merge),
                                                std::move(*task_pool), std::move(*merge_pool)));
}

bool SegmentUpdater::submit_task(std::move_only_function<void()> job) const {
  if (!is_alive()) return false;
  // The task holds the updater, so it runs whoever lets go of theirs.
  inner_->task_pool.submit([self = *this, job = std::move(job)]() mutable { job(); });
  return true;
}

FutureResult<void> SegmentUpdater::schedule_add_segment(SegmentEntry entry) const {
  return schedule_task<void>(
      [self = *this, entry = std::move(entry)]() mutable -> SkelvanResult<void> {
        self.inner_->segment_manager.add_segment(std::move(entry));
        self.consider_merge_options();
        return {};
      });
}

FutureResult<OperationStamp> SegmentUpdater::schedule_commit(
    OperationStamp opstamp, std::optional<std::string> payload) const {
  return schedule_task<OperationStamp>(
      [self = *this, opstamp, payload = std::move(payload)]() mutable {
        return self.commit_task(opstamp, std::move(payload));
      });
}

SkelvanResult<OperationStamp> SegmentUpdater::commit_task(
    OperationStamp opstamp, std::optional<std::string> payload) const {
  std::vector<SegmentEntry> entries = inner_->segment_manager.segment_entries();
  for (SegmentEntry& entry : entries) {
    SkelvanResult<void> advanced =
        advance_deletes(inner_->index.segment(entry.meta), entry, opstamp);
    if (!advanced) return std::unexpected(std::move(advanced.error()));
  }
  inner_->segment_manager.commit(std::move(entries));
  if (SkelvanResult<void> saved = save_metas(opstamp, std::move(payload)); !saved) {
    return std::unexpected(std::move(saved.error()));
  }
  // A file that could not be deleted stays managed and is tried again at
  // the next collection: the commit itself is done.
  (void)garbage_collect_files(*this);
  consider_merge_options();
  return opstamp;
}

SkelvanResult<void> SegmentUpdater::save_metas(OperationStamp opstamp,
                                               std::optional<std::string> payload) const {
  if (!is_alive()) return {};
  std::vector<index::SegmentMeta> segments =
      inner_->segment_manager.committed_segment_metas(inner_->merge_operations.segment_in_merge());
  std::ranges::stable_sort(segments, std::ranges::greater{}, &index::SegmentMeta::max_doc);
  index::IndexMeta meta{
      .index_settings = inner_->index.settings(),
      .segments = std::move(segments),
      .schema = inner_->index.schema(),
      .opstamp = opstamp,
      .payload = std::move(payload),
  };
  if (SkelvanResult<void> saved = index::save_metas(meta, inner_->index.directory()); !saved) {
    return saved;
  }
  std::shared_ptr<const index::IndexMeta> replaced =
      std::make_shared<const index::IndexMeta>(std::move(meta));
  {
    const std::unique_lock lock(inner_->active_meta_mutex);
    inner_->active_meta.swap(replaced);
  }
  // The old meta, released here, outside the lock: it may be the last
  // holder of segment metas, whose release takes the inventory's lock.
  return {};
}

void SegmentUpdater::kill() const {
  inner_->killed.store(true, std::memory_order_seq_cst);
  // A running merge could not be registered any more; at idle priority on
  // a busy machine it might also take minutes to finish for nothing.
  inner_->stop_merges.request_stop();
}

bool SegmentUpdater::is_alive() const { return !inner_->killed.load(std::memory_order_acquire); }

void SegmentUpdater::wait_merging_threads() const {
  // Merges are started only by tasks and end through a task. Once killed
  // no task can be queued, so after the task thread went idle the merge
  // threads only drain what they hold. Without a kill this settles once
  // both pools are found idle together.
  do {
    inner_->task_pool.wait_idle();
    inner_->merge_pool.wait_idle();
  } while (!inner_->task_pool.idle() || !inner_->merge_pool.idle());
}

std::shared_ptr<const index::IndexMeta> SegmentUpdater::load_meta() const {
  const std::shared_lock lock(inner_->active_meta_mutex);
  return inner_->active_meta;
}

std::shared_ptr<const MergePolicy> SegmentUpdater::get_merge_policy() const {
  return inner_->merge_policy;
}

const index::Index& SegmentUpdater::index() const { return inner_->index; }

const MergeOperationInventory& SegmentUpdater::merge_operations() const {
  return inner_->merge_operations;
}

void SegmentUpdater::consider_merge_options() const {
  const std::unordered_set<index::SegmentId> in_merge = inner_->merge_operations.segment_in_merge();
  auto [committed, uncommitted] = inner_->segment_manager.get_mergeable_segments(in_merge);
  const std::shared_ptr<const MergePolicy> policy = get_merge_policy();
  // Every consideration draws a stamp, merge or not: the uncommitted
  // merges' target, so that the deletes queued until now reach them.
  SkelvanResult<OperationStamp> current = inner_->stamper.stamp();
  if (!current) {
    log(common::LogLevel::kError,
        fmt::format("No merge considered: {}", current.error().to_string()));
    return;
  }
  // A killed updater could never register a merge's result.
  if (!inner_->merge || !is_alive()) return;

  std::vector<MergeOperation> operations;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(uncommitted)) {
    operations.emplace_back(inner_->merge_operations, *current, std::move(candidate.segment_ids));
  }
  const OperationStamp commit_opstamp = load_meta()->opstamp;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(committed)) {
    operations.emplace_back(inner_->merge_operations, commit_opstamp,
                            std::move(candidate.segment_ids));
  }
  // Nobody waits for these merges: their futures are dropped at once.
  for (MergeOperation& operation : operations) (void)start_merge(std::move(operation));
}

FutureResult<std::optional<index::SegmentMeta>> SegmentUpdater::start_merge(
    MergeOperation operation) const {
  using Result = FutureResult<std::optional<index::SegmentMeta>>;
  SKELVAN_CHECK(!operation.segment_ids().empty(), "Segment_ids cannot be empty.");
  SkelvanResult<std::vector<SegmentEntry>> entries =
      inner_->segment_manager.start_merge(operation.segment_ids());
  if (!entries) {
    log(common::LogLevel::kWarn,
        fmt::format("Starting the merge failed for the following reason. This is not fatal. {}",
                    entries.error().to_string()));
    return Result::from_error(std::move(entries.error()));
  }
  log(common::LogLevel::kInfo,
      fmt::format("Starting merge  - {}", index::debug_string(operation.segment_ids())));
  auto [result, sender] = Result::create("Merge operation failed.");
  inner_->merge_pool.submit([self = *this, operation = std::move(operation),
                             entries = std::move(*entries), sender = std::move(sender)]() mutable {
    self.run_merge(std::move(operation), std::move(entries), std::move(sender));
  });
  return std::move(result);
}

void SegmentUpdater::run_merge(MergeOperation operation, std::vector<SegmentEntry> entries,
                               FutureSender<std::optional<index::SegmentMeta>> sender) const {
  // A merge still queued when the updater is killed could never be
  // registered: it is cancelled rather than written for nothing.
  if (!is_alive()) {
    std::move(sender).send(std::unexpected(killed_error()));
    return;
  }
  SkelvanResult<std::optional<SegmentEntry>> merged =
      inner_->merge(inner_->index, std::move(entries), operation.target_opstamp(),
                    inner_->stop_merges.get_token());
  if (!merged) {
    // The files already written for the new segment are managed: a later
    // collection removes them.
    log(common::LogLevel::kWarn,
        fmt::format("Merge of {} was cancelled: {}", index::debug_string(operation.segment_ids()),
                    merged.error().to_string()));
    std::move(sender).send(std::unexpected(std::move(merged.error())));
    return;
  }
  std::move(sender).send(end_merge(std::move(operation), std::move(*merged)));
}

SkelvanResult<std::optional<index::SegmentMeta>> SegmentUpdater::end_merge(
    MergeOperation operation, std::optional<SegmentEntry> merged) const {
  std::optional<index::SegmentMeta> merged_meta;
  if (merged) merged_meta = merged->meta;
  FutureResult<void> ended = schedule_task<void>(
      [self = *this, operation = std::move(operation), merged = std::move(merged)]() mutable {
        return self.end_merge_task(operation, std::move(merged));
      });
  if (SkelvanResult<void> done = std::move(ended).wait(); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return merged_meta;
}

SkelvanResult<void> SegmentUpdater::end_merge_task(const MergeOperation& operation,
                                                   std::optional<SegmentEntry> merged) const {
  log(common::LogLevel::kInfo,
      fmt::format("End merge {}", merged ? merged->meta.debug_string() : std::string("None")));
  const std::string ids = index::debug_string(operation.segment_ids());
  if (merged) {
    // A commit while the merge ran may have applied deletes to the sources
    // that the merge did not see: the merged segment catches up with it.
    DeleteCursor cursor = merged->delete_cursor;
    const OperationStamp committed = load_meta()->opstamp;
    if (const DeleteOperation* next = cursor.current();
        next != nullptr && next->opstamp < committed) {
      SkelvanResult<void> advanced =
          advance_deletes(inner_->index.segment(merged->meta), *merged, committed);
      if (!advanced) {
        log(common::LogLevel::kError,
            fmt::format("Merge of {} was cancelled (advancing deletes failed): {}", ids,
                        advanced.error().to_string()));
        return advanced;
      }
    }
  }
  std::shared_ptr<const index::IndexMeta> previous = load_meta();
  SkelvanResult<SegmentsStatus> status =
      inner_->segment_manager.end_merge(operation.segment_ids(), std::move(merged));
  if (!status) return std::unexpected(std::move(status.error()));
  if (*status == SegmentsStatus::kCommitted) {
    if (SkelvanResult<void> saved = save_metas(previous->opstamp, previous->payload); !saved) {
      // Nobody waits for a merge: without this line the failure would go
      // unseen, and "meta.json" keeps naming the sources until the next save.
      log(common::LogLevel::kError, fmt::format("Saving meta.json after the merge of {} failed: {}",
                                                ids, saved.error().to_string()));
      return saved;
    }
  }
  consider_merge_options();
  // The previous meta may be the last to name the sources' files.
  previous.reset();
  (void)garbage_collect_files(*this);
  return {};
}

SkelvanResult<directory::GarbageCollectionResult> garbage_collect_files(
    const SegmentUpdater& updater) {
  log(common::LogLevel::kInfo, "Running garbage collection");
  const index::Index& index = updater.index();
  SkelvanResult<directory::GarbageCollectionResult> result =
      index::garbage_collect_files(index.directory(), index.inventory());
  if (!result) {
    if (result.error().kind() == SkelvanError::Kind::kLockFailure) {
      log(common::LogLevel::kError, "Failed to acquire lock for GC");
    }
    return result;
  }
  for (const std::string& path : result->failed_to_delete_files) {
    log(common::LogLevel::kError, fmt::format("Failed to delete {}", path));
  }
  return result;
}

}  // namespace skelvan::indexer
