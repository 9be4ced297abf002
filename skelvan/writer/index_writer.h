// IndexWriter: the one writer of an index. Callers add documents and delete
// terms from any number of threads; every operation gets an increasing
// operation stamp; adds travel through a bounded channel to a few indexing
// worker threads that each build segments in memory and hand them to the
// segment updater; commit makes everything added and deleted so far durable
// in "meta.json".
//
// Threads: the callers; the indexing workers, named "skv-idx-{n}" with a
// number that grows for every worker ever started (workers are replaced at
// every commit); the segment updater's thread and merge threads.
//
// Only one writer may exist per index, in this process or another: the
// writer holds the index's writer lock file for its whole life.
//
// Usage:
//   auto writer = IndexWriter::open(index, 50'000'000);
//   writer->delete_term(path_term);
//   writer->add_document(std::move(doc));
//   writer->commit();
#ifndef SKELVAN_WRITER_INDEX_WRITER_H_
#define SKELVAN_WRITER_INDEX_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "skelvan/common/thread_pool.h"
#include "skelvan/directory/lock.h"
#include "skelvan/document/document.h"
#include "skelvan/document/text_buffer_pool.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/index.h"
#include "skelvan/indexer/stamper.h"
#include "skelvan/schema/term.h"

namespace skelvan::writer {

using indexer::OperationStamp;

// The text of the LockFailure when another writer holds the index.
inline constexpr std::string_view kWriterLockFailureMessage =
    "Failed to acquire index lock. If you are using a regular directory, this means there is "
    "already an `IndexWriter` working on this `Directory`, in this process or in a different "
    "process.";

// The name of indexing worker `number`, within Linux's 15 bytes.
std::string worker_thread_name(uint64_t number);

class IndexWriter {
 public:
  // Opens the writer of `index` with `overall_budget` bytes shared by its
  // workers: one worker per processor this process may run on, at most 8,
  // each given at least 15,000,000 bytes (plan_workers). LockFailure with
  // kWriterLockFailureMessage while another writer holds the index; the
  // errors of create. Merges run at `merge_priority`.
  static SkelvanResult<IndexWriter> open(
      const index::Index& index, uint64_t overall_budget,
      common::ThreadPriority merge_priority = common::ThreadPriority::kBackground);

  // A writer of `index` with `thread_count` workers of `per_thread_budget`
  // bytes each, holding `lock` (the writer lock) until it is destroyed.
  // InvalidArgument "The memory arena in bytes per thread needs to be at
  // least 15000000." or "... cannot exceed 4293967295"; the errors of
  // reading "meta.json", of creating the segment updater and of starting a
  // worker. On any error the lock is released before returning.
  static SkelvanResult<IndexWriter> create(
      const index::Index& index, size_t thread_count, uint64_t per_thread_budget,
      directory::DirectoryLock lock,
      common::ThreadPriority merge_priority = common::ThreadPriority::kBackground);

  IndexWriter(IndexWriter&&) noexcept;
  IndexWriter& operator=(IndexWriter&&) = delete;
  // Stops everything: operations not yet committed are lost. Kills the
  // segment updater, ends the channel, waits for the workers (which abandon
  // the segments they were building) and for running merges, then releases
  // the writer lock.
  ~IndexWriter();

  // Stamps `document` and queues it for a worker; returns its stamp. Waits
  // while 10,000 batches, or 16 MiB of documents, are queued. After a worker failed, and until the
  // next commit, ErrorInThread "An index writer was killed.. A worker
  // thread encountered an error (io::Error most likely) or panicked."; the
  // stamp drawn is not given back.
  SkelvanResult<OperationStamp> add_document(document::SkelvanDocument document);

  // Stamps the delete of every document holding `term` and queues it: the
  // next commit deletes those stamped before it, committed or still
  // queued. A term whose weight cannot be built (a field that is not
  // indexed) deletes nothing and still gets a stamp. Fails only when the
  // stamp counter is exhausted.
  SkelvanResult<OperationStamp> delete_term(const schema::Term& term);

  // Drains the workers, has every segment they built registered, applies
  // every delete, saves "meta.json" and returns the commit's stamp. When a
  // worker failed, every worker is still waited for and restarted, and the
  // first worker's error is returned with nothing saved; the next commit
  // works again. Adds and deletes made from other threads during a commit
  // wait for it.
  SkelvanResult<OperationStamp> commit();

  // Waits until no merge is queued or running, including the merges that
  // the end of one starts in turn; the writer stays usable. Merges are
  // asked for at the end of a commit, so a commit first gets the segments
  // it registered considered. REQUIRES: no commit running on another thread.
  void wait_merging_threads() const;

  // The pool that the workers hand the indexed documents back to, a few at
  // a time, for the producer's next take to free them and keep their texts.
  // It keeps nothing until its holder asks it to (keep_up_to); a producer
  // that takes its documents' buffers from it builds them in memory already
  // in use.
  std::shared_ptr<document::TextBufferPool> text_buffers() const;

  size_t thread_count() const;
  uint64_t per_thread_budget() const;

 private:
  struct State;
  explicit IndexWriter(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;  // null once moved from
};

}  // namespace skelvan::writer

#endif  // SKELVAN_WRITER_INDEX_WRITER_H_
