// Indexer: a vault's open search index, the handle through which the rest of
// the back end reaches it. Commands send it IndexJobs, search through its
// index, read its backlink counts and snapshot its file stamps. Copies share
// everything (the vault root is copied).
//
// Indexer::open starts two threads that outlive the handle on purpose, each
// owning what it uses:
//   - the indexer task ("velmo-indexer", indexer_task.h), the only owner of
//     the index writer; it ends once every job sender is gone, committing
//     what is pending first, and then frees the folder's writer lock;
//   - the file-system watcher ("velmo-watcher", watcher.h), which queues the
//     jobs of outside changes until the stop signal is raised or the last
//     Indexer copy is gone, or it fails.
// Nobody joins them: a closing vault must not wait for a commit. The next
// open of the same vault waits for the writer lock instead (open_writer).
#ifndef VELMO_SEARCH_INDEX_INDEXER_H_
#define VELMO_SEARCH_INDEX_INDEXER_H_

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "error/app_error.h"
#include "search/index/backlink_counts.h"
#include "search/index/file_stamp.h"
#include "search/index/index_folder.h"
#include "search/index/index_job.h"
#include "search/index/indexer_task.h"
#include "search/schema.h"
#include "skelvan/index/index.h"
#include "skelvan/reader/index_reader.h"

namespace velmo::search {

class Indexer {
 public:
  // Opens the index of the vault at `root` (canonical) in "skelvan" under
  // `data_dir` (created with its parents: AppError::Io), rebuilding a folder
  // of another version or schema; takes the writer (waiting as `wait` says
  // while another holds it); starts the indexer task and the watcher
  // thread; queues a full scan; writes "[indexer] opened index at {folder}".
  // Errors: those of open_index_folder and open_writer, and "skelvan reader:
  // {}" (AppError::Generic) when the index cannot be read.
  static Result<Indexer> open(const std::filesystem::path& root,
                              const std::filesystem::path& data_dir, index::AppHandle app,
                              index::WriterLockWait wait = {});

  // An Indexer over the index in "skelvan" under `data_dir` (opened or
  // created as open does) that runs no task, no watcher and no scan: every
  // job sent goes to `jobs`, whose receiver the caller holds. For tests of
  // the code that queues jobs, which can then see exactly what was queued.
  // Its task_ended() is ready at once.
  static Result<Indexer> without_task(const std::filesystem::path& root,
                                      const std::filesystem::path& data_dir, index::JobSender jobs);

  // Raises the watcher thread's stop signal. The indexer task is not
  // stopped: it ends by itself once this Indexer, its copies and the watcher
  // are gone.
  void shutdown() const;

  // Queues `job` for the indexer task; never waits. Answers false when the
  // task has ended (senders may ignore that).
  bool send(index::IndexJob job) const { return jobs_.send(std::move(job)); }

  const index::JobSender& job_sender() const { return jobs_; }
  // Reloads after every commit: searches see a commit shortly after it.
  const skelvan::reader::IndexReader& reader() const { return reader_; }
  const SearchSchema& schema() const { return schema_; }
  const skelvan::index::Index& index() const { return index_; }
  const std::filesystem::path& vault_root() const { return root_; }
  const index::IndexedStamps& stamps() const { return stamps_; }
  const index::BacklinkCounts& backlink_counts() const { return backlinks_; }

  // Ready once the indexer task has ended and dropped its writer.
  std::shared_future<void> task_ended() const { return task_ended_; }

 private:
  Indexer(index::JobSender jobs, skelvan::reader::IndexReader reader, SearchSchema schema,
          skelvan::index::Index index, std::filesystem::path root, index::IndexedStamps stamps,
          index::BacklinkCounts backlinks, std::shared_ptr<index::StopSender> stop,
          std::shared_future<void> task_ended);

  index::JobSender jobs_;                    // this copy's sender of the task's channel
  skelvan::reader::IndexReader reader_;      // in ReloadOnCommit mode, shared
  SearchSchema schema_;                      // the field handles
  skelvan::index::Index index_;              // the opened index, shared
  std::filesystem::path root_;               // the vault's canonical root
  index::IndexedStamps stamps_;              // shared with the task
  index::BacklinkCounts backlinks_;          // shared with the task
  std::shared_ptr<index::StopSender> stop_;  // the watcher's stop signal, shared
  std::shared_future<void> task_ended_;      // set when the task ends
};

}  // namespace velmo::search

#endif  // VELMO_SEARCH_INDEX_INDEXER_H_
