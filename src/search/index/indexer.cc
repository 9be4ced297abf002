/*
 * Opens a vault's index and builds the handle to it, with or without background threads. The full
 * open gets the reader first and the writer second, and starts threads only once it has both, so
 * an error from either returns with nothing left running. The indexer task shares the stamps and
 * backlink counts with the handle and receives its jobs; the watcher gets a job sender of its own
 * and the stop signal's receiver.
 */
#include "search/index/indexer.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "runtime/task.h"
#include "search/index/watcher.h"

namespace velmo::search {
namespace {

namespace fs = std::filesystem;

// Starts `body` on a detached thread; failing to start one is an invariant
// failure of the process.
template <class Body>
void spawn_detached(Body&& body) {
  try {
    std::thread(std::forward<Body>(body)).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::abort();
  }
}

// An index folder opened for reading, with the vault's analyzers.
struct OpenedIndex {
  SearchSchema schema;
  skelvan::index::Index index;
  skelvan::reader::IndexReader reader;
};

// Opens (or creates, or rebuilds) the index in "skelvan" under `data_dir`
// with its reader; no writer.
Result<OpenedIndex> open_for_reading(const fs::path& data_dir) {
  const fs::path folder = data_dir / index::kIndexFolderName;
  std::error_code ec;
  // A folder made here is still empty, so the version check in open_index_folder finds no version
  // file, logs "None" and recreates it: a first opening takes the rebuild path too.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(AppError::io(IoError::from_errno(ec.value())));

  SearchSchema schema = SearchSchema::build();
  auto opened = index::open_index_folder(folder, schema);
  if (!opened) return std::unexpected(std::move(opened.error()));
  skelvan::index::Index index = std::move(*opened);
  // Done before the reader below and the writer in open are made from this index, and before it is
  // copied for the task.
  schema.register_tokenizers(index);

  auto reader = skelvan::reader::try_into(index.reader_builder());
  if (!reader) {
    return std::unexpected(AppError::generic("skelvan reader: " + reader.error().to_string()));
  }
  return OpenedIndex{std::move(schema), std::move(index), std::move(*reader)};
}

}  // namespace

Indexer::Indexer(index::JobSender jobs, skelvan::reader::IndexReader reader, SearchSchema schema,
                 skelvan::index::Index index, fs::path root, index::IndexedStamps stamps,
                 index::BacklinkCounts backlinks, std::shared_ptr<index::StopSender> stop,
                 std::shared_future<void> task_ended)
    : jobs_(std::move(jobs)),
      reader_(std::move(reader)),
      schema_(std::move(schema)),
      index_(std::move(index)),
      root_(std::move(root)),
      stamps_(std::move(stamps)),
      backlinks_(std::move(backlinks)),
      stop_(std::move(stop)),
      task_ended_(std::move(task_ended)) {}

Result<Indexer> Indexer::open(const fs::path& root, const fs::path& data_dir, index::AppHandle app,
                              index::WriterLockWait wait) {
  auto opened = open_for_reading(data_dir);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const fs::path folder = data_dir / index::kIndexFolderName;
  SearchSchema& schema = opened->schema;
  skelvan::index::Index& index = opened->index;

  auto writer = index::open_writer(index, wait);
  if (!writer) return std::unexpected(std::move(writer.error()));

  auto [jobs, receiver] = index::make_job_channel();
  index::IndexedStamps stamps;
  index::BacklinkCounts backlinks;

  std::promise<void> ended;
  std::shared_future<void> task_ended = ended.get_future().share();
  // Copied, like the watcher's handle below, before `app` moves into the task's parts; the log is
  // used again at the end of this function.
  auto log = app.log;
  index::AppHandle watcher_app = app;
  spawn_detached(
      [parts = index::IndexerTaskParts{std::move(*writer), index, std::move(receiver), schema, root,
                                       data_dir, std::move(app), stamps, backlinks},
       ended = std::move(ended)]() mutable {
        runtime::name_this_thread("velmo-indexer");
        {
          // The block destroys the task, and with it the writer and its lock, before the future
          // becomes ready, so whoever waits on task_ended finds the lock released.
          index::IndexerTask task(std::move(parts));
          task.run();
        }
        ended.set_value();
      });

  auto [stop, stop_receiver] = index::make_stop_signal();
  // `jobs` is copied here and moved into the handle later: the watcher's own sender keeps the
  // task's channel open until the watcher ends, even with every handle gone.
  spawn_detached([parts = index::WatcherParts::of(root, jobs, std::move(stop_receiver),
                                                  std::move(watcher_app))]() mutable {
    runtime::name_this_thread("velmo-watcher");
    index::watcher_thread(std::move(parts));
  });

  (void)jobs.send(index::IndexJob::full_scan());
  log("opened index at " + folder.string());
  return Indexer(std::move(jobs), std::move(opened->reader), std::move(schema), std::move(index),
                 root, std::move(stamps), std::move(backlinks),
                 std::make_shared<index::StopSender>(std::move(stop)), std::move(task_ended));
}

Result<Indexer> Indexer::without_task(const fs::path& root, const fs::path& data_dir,
                                      index::JobSender jobs) {
  auto opened = open_for_reading(data_dir);
  if (!opened) return std::unexpected(std::move(opened.error()));
  std::promise<void> ended;
  // The future keeps this result after the local promise is gone.
  ended.set_value();
  // The receiver goes away on return; the sender is kept so that shutdown() has a signal to send
  // on.
  auto [stop, stop_receiver] = index::make_stop_signal();
  return Indexer(std::move(jobs), std::move(opened->reader), std::move(opened->schema),
                 std::move(opened->index), root, index::IndexedStamps{}, index::BacklinkCounts{},
                 std::make_shared<index::StopSender>(std::move(stop)), ended.get_future().share());
}

// The sender is shared, so a call on one copy signals the watcher that serves them all.
void Indexer::shutdown() const { stop_->send(true); }

}  // namespace velmo::search
