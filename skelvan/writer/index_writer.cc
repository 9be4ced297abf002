#include "skelvan/writer/index_writer.h"

#include <fmt/format.h>
#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "skelvan/common/log.h"
#include "skelvan/error/future_result.h"
#include "skelvan/index/segment.h"
#include "skelvan/indexer/apply_deletes.h"
#include "skelvan/indexer/delete_queue.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_register.h"
#include "skelvan/indexer/segment_updater.h"
#include "skelvan/indexer/segment_writer.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/stacker/huge_page_memory.h"
#include "skelvan/writer/finalize_slots.h"
#include "skelvan/writer/index_writer_status.h"
#include "skelvan/writer/operation_channel.h"
#include "skelvan/writer/term_delete_target.h"
#include "skelvan/writer/worker_plan.h"

namespace skelvan::writer {

namespace {

using common::LogLevel;
using indexer::AddOperation;
using indexer::DeleteCursor;
using indexer::SegmentUpdater;

constexpr std::string_view kLogTarget = "skelvan::indexer::index_writer";
constexpr std::string_view kCommitLogTarget = "skelvan::indexer::prepared_commit";
constexpr std::string_view kWorkerFutureFailure = "An indexing worker ended without a result.";

// ErrorInThread for a failure seen by the writer's callers.
SkelvanError error_in_index_worker_thread(std::string_view text) {
  return SkelvanError::error_in_thread(fmt::format(
      "{}. A worker thread encountered an error (io::Error most likely) or panicked.", text));
}

// The next batch holding an operation, waiting for one; nothing at the end
// of the channel.
std::optional<OperationBatch> next_batch(const OperationReceiver& receiver) {
  while (std::optional<OperationBatch> batch = receiver.recv()) {
    if (!batch->empty()) return batch;
  }
  return std::nullopt;
}

// What one worker thread owns.
struct WorkerContext {
  index::Index index;
  uint64_t budget = 0;
  OperationReceiver receiver;
  SegmentUpdater updater;
  DeleteCursor delete_cursor;
  std::shared_ptr<document::TextBufferPool> text_buffers;  // given each document's texts
  std::shared_ptr<FinalizeSlots> finalize_slots;           // shared by the writer's workers
};

// Documents indexed, handed back to the text buffer pool together: one
// lock of the pool for this many instead of one a text.
constexpr size_t kSpentDocumentsPerHandOver = 16;

// Hands `spent` to the text buffer pool, which has the thread that made the
// documents free them; frees them here when the pool holds no more.
void hand_over(const WorkerContext& worker, std::vector<document::SkelvanDocument>& spent) {
  if (!worker.text_buffers->give_back_documents(spent)) spent.clear();
}

// Builds one segment from `first` and the batches after it until the
// worker's share is used or the channel ends, then writes it, applies the
// deletes queued so far and has the updater register it. A segment the
// updater can no longer take (the writer is being dropped) is abandoned.
SkelvanResult<void> index_documents(const WorkerContext& worker, OperationBatch first,
                                    index::Segment segment, DeleteCursor delete_cursor) {
  auto segment_writer = indexer::SegmentWriter::for_segment(worker.budget, segment);
  if (!segment_writer) return std::unexpected(std::move(segment_writer.error()));
  std::vector<document::SkelvanDocument> spent;
  spent.reserve(kSpentDocumentsPerHandOver);
  std::optional<OperationBatch> batch = std::move(first);
  while (batch) {
    for (AddOperation& operation : *batch) {
      if (auto added = segment_writer->add_document(operation); !added) return added;
      spent.push_back(std::move(operation.document));
      if (spent.size() == kSpentDocumentsPerHandOver) hand_over(worker, spent);
    }
    if (segment_writer->bytes_held() >= worker.budget - kFlushMargin) {
      common::log(LogLevel::kInfo, kLogTarget,
                  fmt::format("Buffer limit reached, flushing segment with maxdoc={}.",
                              segment_writer->max_doc()));
      break;
    }
    batch = next_batch(worker.receiver);
    // The channel ended: this is the worker's last segment (a commit or the
    // writer's end starts new workers). Its arenas go back to the system as
    // soon as it is done with them, while it and the other workers write
    // their last segments at once, instead of as this thread's spares.
    if (!batch) stacker::stop_keeping_spares();
  }
  // Not held through the segment's write, which needs the memory more.
  hand_over(worker, spent);
  if (!worker.updater.is_alive()) return {};

  const uint32_t max_doc = segment_writer->max_doc();
  SKELVAN_CHECK(max_doc > 0, "an indexing worker finished a segment without documents");
  auto doc_opstamps = [&] {
    const FinalizeSlots::Slot slot = worker.finalize_slots->take();
    return std::move(*segment_writer).finalize();
  }();
  if (!doc_opstamps) return std::unexpected(std::move(doc_opstamps.error()));
  index::Segment written = std::move(segment).with_max_doc(max_doc);
  auto alive = indexer::apply_deletes(written, delete_cursor, *doc_opstamps);
  if (!alive) return std::unexpected(std::move(alive.error()));
  written.meta().untrack_temp_docstore();
  indexer::SegmentEntry entry{written.meta(), std::move(*alive), std::move(delete_cursor)};
  return worker.updater.schedule_add_segment(std::move(entry)).wait();
}

// Hands the heap's free pages back to the system once they add up to this
// many bytes. The allocator keeps what a finished segment freed (its sorted
// terms, its column buffers, the documents it held) in the arena of the
// thread that freed it, where another thread's next segment or merge rarely
// reuses it: over a long scan the arenas kept tens of megabytes resident
// that nothing used. Trimming gives back every free stretch of every arena
// with a call of its own, each of which makes every processor running the
// program drop its address translations: trimming after each segment
// whatever was free cost a vault's first scan a tenth of its processor
// time. Under a sanitizer the heap is the sanitizer's, not glibc's:
// trimming glibc's arenas there reads state it never set up and crashes.
constexpr size_t kTrimFreeHeapAbove = size_t{16} << 20;

void release_free_heap() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (mallinfo2().fordblks >= kTrimFreeHeapAbove) malloc_trim(0);
#endif
}

// The body of one indexing worker: a segment per stretch of batches until
// the channel ends (success) or a segment fails (that error).
SkelvanResult<void> run_worker(WorkerContext& worker) {
  while (std::optional<OperationBatch> first = next_batch(worker.receiver)) {
    worker.delete_cursor.skip_to((*first)[0].opstamp);
    auto indexed = index_documents(worker, std::move(*first), worker.index.new_segment(),
                                   worker.delete_cursor);
    if (!indexed) return indexed;
    release_free_heap();
  }
  return {};
}

// run_worker, with an exception (an allocation that failed) turned into
// the worker's error.
SkelvanResult<void> run_worker_guarded(WorkerContext& worker) {
  try {
    return run_worker(worker);
  } catch (const std::exception& exception) {
    return std::unexpected(SkelvanError::error_in_thread(
        fmt::format("An indexing worker panicked: {}", exception.what())));
  } catch (...) {
    return std::unexpected(
        SkelvanError::error_in_thread("An indexing worker panicked: unknown exception"));
  }
}

}  // namespace

std::string worker_thread_name(uint64_t number) {
  std::string name = fmt::format("skv-idx-{}", number);
  // Ten million workers later, the number alone keeps them apart.
  if (name.size() > 15) name = fmt::format("{}", number % 1'000'000'000'000'000);
  return name;
}

struct IndexWriter::State {
  State(index::Index index_, size_t thread_count_, uint64_t per_thread_budget_,
        indexer::Stamper stamper_)
      : index(std::move(index_)),
        thread_count(thread_count_),
        per_thread_budget(per_thread_budget_),
        stamper(std::move(stamper_)) {}

  index::Index index;
  size_t thread_count = 0;
  uint64_t per_thread_budget = 0;
  indexer::Stamper stamper;
  indexer::DeleteQueue delete_queue;
  std::optional<SegmentUpdater> updater;  // set once created
  // Shared with every worker, which gives it the texts of what it indexed.
  std::shared_ptr<document::TextBufferPool> text_buffers =
      std::make_shared<document::TextBufferPool>();
  // Shared with every worker, which holds one while it finalizes a segment.
  std::shared_ptr<FinalizeSlots> finalize_slots = std::make_shared<FinalizeSlots>(thread_count);

  // Taken to stamp and queue an operation, so that queue order is stamp
  // order whatever the callers' threads; held for a whole commit and for
  // the drop, which replace what it guards.
  std::mutex operation_mutex;
  std::optional<OperationSender> sender;    // guarded by operation_mutex
  std::optional<IndexWriterStatus> status;  // guarded by operation_mutex
  std::vector<FutureResult<void>> workers;  // guarded by operation_mutex
  uint64_t next_worker_number = 0;          // guarded by operation_mutex

  // Released last, once every thread of the writer is done.
  std::optional<directory::DirectoryLock> lock;

  // A new worker reading the current channel. REQUIRES: operation_mutex held.
  SkelvanResult<void> add_indexing_worker();
  // Waits for every worker; the first error (in start order) or success.
  // REQUIRES: operation_mutex held.
  SkelvanResult<void> join_workers();
  // Starts workers until thread_count run. REQUIRES: operation_mutex held.
  SkelvanResult<void> fill_workers();
  // The drop sequence.
  void shut_down();
};

SkelvanResult<void> IndexWriter::State::add_indexing_worker() {
  std::optional<OperationReceiver> receiver = status->operation_receiver();
  if (!receiver) {
    return std::unexpected(
        SkelvanError::error_in_thread("The index writer was killed. It can happen if an indexing "
                                      "worker encountered an Io error "
                                      "for instance."));
  }
  auto [result, sender] = FutureResult<void>::create(std::string(kWorkerFutureFailure));
  WorkerContext context{index,         per_thread_budget,     std::move(*receiver),
                        *updater,      delete_queue.cursor(), text_buffers,
                        finalize_slots};
  std::jthread thread;
  try {
    thread = std::jthread([context = std::move(context), sender = std::move(sender),
                           bomb = status->create_bomb()]() mutable {
      SkelvanResult<void> outcome = run_worker_guarded(context);
      if (outcome) {
        std::move(bomb).defuse();
      } else {
        // Kills the status before the committing thread hears of the
        // failure, so no add is accepted after it.
        IndexWriterBomb exploded = std::move(bomb);
      }
      std::move(sender).send(std::move(outcome));
    });
  } catch (const std::system_error& error) {
    return std::unexpected(SkelvanError::io_error(IoError::from_errno(error.code().value())));
  }
  // Named from here, so the name is in place once the worker is counted.
  pthread_setname_np(thread.native_handle(), worker_thread_name(next_worker_number).c_str());
  result.attach_worker(std::move(thread));
  ++next_worker_number;
  workers.push_back(std::move(result));
  return {};
}

SkelvanResult<void> IndexWriter::State::join_workers() {
  SkelvanResult<void> first_failure;
  std::vector<FutureResult<void>> joining = std::move(workers);
  workers.clear();
  for (FutureResult<void>& worker : joining) {
    SkelvanResult<void> outcome = std::move(worker).wait();
    if (!outcome && first_failure) first_failure = std::move(outcome);
  }
  return first_failure;
}

SkelvanResult<void> IndexWriter::State::fill_workers() {
  while (workers.size() < thread_count) {
    if (auto started = add_indexing_worker(); !started) return started;
  }
  return {};
}

void IndexWriter::State::shut_down() {
  std::lock_guard lock_operations(operation_mutex);
  if (updater) updater->kill();
  sender.reset();
  (void)join_workers();
  if (updater) updater->wait_merging_threads();
}

IndexWriter::IndexWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
IndexWriter::IndexWriter(IndexWriter&&) noexcept = default;

IndexWriter::~IndexWriter() {
  if (state_ != nullptr) state_->shut_down();
}

void IndexWriter::wait_merging_threads() const { state_->updater->wait_merging_threads(); }

SkelvanResult<IndexWriter> IndexWriter::open(const index::Index& index, uint64_t overall_budget,
                                             common::ThreadPriority merge_priority) {
  const WorkerPlan plan = plan_workers(available_processors(), overall_budget);
  auto lock = index.directory().acquire_lock(directory::kIndexWriterLock);
  if (!lock) {
    return std::unexpected(SkelvanError::lock_failure(std::move(lock.error()),
                                                      std::string(kWriterLockFailureMessage)));
  }
  return create(index, plan.thread_count, plan.per_thread_budget, std::move(*lock), merge_priority);
}

SkelvanResult<IndexWriter> IndexWriter::create(const index::Index& index, size_t thread_count,
                                               uint64_t per_thread_budget,
                                               directory::DirectoryLock lock,
                                               common::ThreadPriority merge_priority) {
  if (auto checked = check_per_thread_budget(per_thread_budget); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto metas = index.load_metas();
  if (!metas) return std::unexpected(std::move(metas.error()));
  auto stamper = indexer::Stamper::resume(metas->opstamp);
  if (!stamper) return std::unexpected(std::move(stamper.error()));

  auto state = std::make_unique<State>(index, std::max<size_t>(1, thread_count), per_thread_budget,
                                       *stamper);
  auto updater =
      SegmentUpdater::create(index, state->stamper, state->delete_queue.cursor(), merge_priority);
  if (!updater) return std::unexpected(std::move(updater.error()));
  state->updater.emplace(std::move(*updater));
  auto [sender, receiver] = operation_channel();
  state->sender.emplace(std::move(sender));
  state->status.emplace(std::move(receiver));
  state->lock.emplace(std::move(lock));

  IndexWriter writer(std::move(state));
  std::lock_guard lock_operations(writer.state_->operation_mutex);
  if (auto started = writer.state_->fill_workers(); !started) {
    return std::unexpected(std::move(started.error()));  // the writer's drop stops the others
  }
  return writer;
}

SkelvanResult<OperationStamp> IndexWriter::add_document(document::SkelvanDocument document) {
  std::lock_guard lock_operations(state_->operation_mutex);
  auto opstamp = state_->stamper.stamp();
  if (!opstamp) return opstamp;
  if (state_->status->is_alive()) {
    OperationBatch batch;
    batch.push_back(AddOperation{*opstamp, std::move(document)});
    if (state_->sender->send(std::move(batch))) return *opstamp;
  }
  return std::unexpected(error_in_index_worker_thread("An index writer was killed."));
}

SkelvanResult<OperationStamp> IndexWriter::delete_term(const schema::Term& term) {
  auto target = term_delete_target(state_->index.schema(), term);
  std::lock_guard lock_operations(state_->operation_mutex);
  auto opstamp = state_->stamper.stamp();
  if (!opstamp) return opstamp;
  if (target) state_->delete_queue.push(indexer::DeleteOperation{*opstamp, std::move(*target)});
  return *opstamp;
}

SkelvanResult<OperationStamp> IndexWriter::commit() {
  State& state = *state_;
  std::lock_guard lock_operations(state.operation_mutex);
  common::log(LogLevel::kInfo, kLogTarget, "Preparing commit");
  auto [sender, receiver] = operation_channel();
  state.sender = std::move(sender);  // the old channel ends once drained
  state.status.emplace(std::move(receiver));
  // Every worker is waited for and replaced even when one failed, so the
  // writer is never left without workers to read the new channel.
  SkelvanResult<void> drained = state.join_workers();
  if (auto restarted = state.fill_workers(); !restarted) {
    return std::unexpected(std::move(restarted.error()));
  }
  if (!drained) return std::unexpected(std::move(drained.error()));

  auto opstamp = state.stamper.stamp();
  if (!opstamp) return opstamp;
  common::log(LogLevel::kInfo, kLogTarget, fmt::format("Prepared commit {}", *opstamp));
  common::log(LogLevel::kInfo, kCommitLogTarget, fmt::format("committing {}", *opstamp));
  return state.updater->schedule_commit(*opstamp, std::nullopt).wait();
}

std::shared_ptr<document::TextBufferPool> IndexWriter::text_buffers() const {
  return state_->text_buffers;
}

size_t IndexWriter::thread_count() const { return state_->thread_count; }
uint64_t IndexWriter::per_thread_budget() const { return state_->per_thread_budget; }

}  // namespace skelvan::writer
