// The indexer task: the one writer of a vault's search index and, through a
// database connection of its own, of the rows derived from note files (notes,
// links, tasks). It takes IndexJobs from its channel in batches, re-reads the
// files concerned, replaces their documents and rows, keeps link resolution,
// backlink counts and file stamps current, commits the index 500 ms after the
// first uncommitted change, runs full scans of the vault, and tells the
// windows about progress and commits:
//
//   "velmo:index-progress"   IndexProgress, during full scans only
//   "velmo:index-committed"  null, after every commit (a failed one too)
//
// It ends once every job sender is gone, committing what is pending first.
// Failures are "[indexer]" lines; nothing is returned to anyone.
#ifndef VELMO_SEARCH_INDEX_INDEXER_TASK_H_
#define VELMO_SEARCH_INDEX_INDEXER_TASK_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "error/app_error.h"
#include "runtime/event_sink.h"
#include "search/index/backlink_counts.h"
#include "search/index/file_stamp.h"
#include "search/index/index_job.h"
#include "search/index/note_preparers.h"
#include "search/index/prepared_note.h"
#include "search/index/stored_hashes.h"
#include "search/index/task_database.h"
#include "search/schema.h"
#include "skelvan/index/index.h"
#include "skelvan/writer/index_writer.h"
#include "vault/link_resolver.h"
#include "vault/packed_strings.h"

namespace velmo::search::index {

class VaultRoot;

inline constexpr std::string_view kProgressEvent = "velmo:index-progress";
inline constexpr std::string_view kCommittedEvent = "velmo:index-committed";
// The commit follows the first uncommitted batch by this much.
inline constexpr std::chrono::milliseconds kCommitDelay{500};
// Jobs taken at once.
inline constexpr size_t kMaxBatchJobs = 5000;
// A batch of more jobs than this becomes one full scan.
inline constexpr size_t kMaxAppliedJobs = 200;
// Scan progress is told for every this many notes, and for the last.
inline constexpr size_t kProgressEvery = 25;

enum class ProgressPhase : uint8_t { kIdle = 0, kScanning = 1, kIndexing = 2, kCommitting = 3 };

// "idle", "scanning", "indexing", "committing".
std::string_view phase_name(ProgressPhase phase);

struct IndexProgress {
  uint64_t total = 0;                  // notes of the scan (0 outside the per-note phase)
  uint64_t done = 0;                   // notes visited so far
  std::optional<std::string> current;  // the note being visited
  ProgressPhase phase = ProgressPhase::kIdle;

  // {"total","done","current","phase"} in this order; current null when none.
  nlohmann::ordered_json to_json() const;
  friend bool operator==(const IndexProgress&, const IndexProgress&) = default;
};

// What the task reaches of the application: the windows' events, the
// start-up timing marks and the diagnostic stream.
struct AppHandle {
  runtime::EventSink* events = nullptr;  // REQUIRES: non-null, outlives the task
  // Records a timing mark ("full scan committed").
  std::function<void(std::string_view label)> mark;
  // Writes one "[indexer] {message}" line.
  std::function<void(std::string_view message)> log;

  // The app's own: `events`, runtime::timings::mark and velmo::diag.
  static AppHandle of(runtime::EventSink& events);
};

// Emits "velmo:index-progress" with `progress` to every window.
void send_progress(const AppHandle& app, const IndexProgress& progress);

// A batch as taken from the channel.
struct TakenBatch {
  std::vector<IndexJob> jobs;  // `first`, then jobs already waiting, in order
  bool full_scan = false;      // a FullScan job was met (and consumed)
};

// `first` followed by every job already waiting in `jobs`, without waiting,
// up to kMaxBatchJobs in all; taking stops at the first FullScan, which is
// consumed and not put in the batch.
TakenBatch take_batch(IndexJob first, JobReceiver& jobs);

// Removes a vanished note's rows: its links, its tasks, then its notes row
// and, when that went, its task rows again. Failures are ignored; with no
// database nothing happens.
void forget_note_rows(TaskDatabase* database, std::string_view path);

// Everything the task is given when it starts.
struct IndexerTaskParts {
  skelvan::writer::IndexWriter writer;
  skelvan::index::Index index;  // the writer's index, for reading stored hashes
  JobReceiver jobs;
  SearchSchema schema;
  std::filesystem::path root;      // the vault's canonical root
  std::filesystem::path data_dir;  // the vault's derived-data folder (the database)
  AppHandle app;
  IndexedStamps stamps;
  BacklinkCounts backlinks;
  // Threads that read and parse a full scan's notes ahead of the task's own
  // (none: the task does it itself). Notes are written in walk order either
  // way.
  size_t note_preparers = default_note_preparers();
};

class IndexerTask {
 public:
  // Opens the task's database connection on `parts.data_dir`; on failure
  // writes "[indexer] db open failed: {}" and runs without a database (then
  // only the index is written).
  explicit IndexerTask(IndexerTaskParts parts);
  ~IndexerTask();

  // The main loop, until every job sender is gone.
  void run();

  // Brings index and rows in step with the whole vault and commits; `batch`
  // holds the path jobs it replaces (they are only counted).
  void full_scan(std::span<const IndexJob> batch);

  // Applies path jobs (no FullScan): the last job per path wins, deletes
  // first, then upserts in the order of their last jobs. Does not commit.
  void apply_batch(std::span<const IndexJob> batch);

  // Commits what batches applied, as the deadline does: a failure is
  // logged, the pending instant cleared, the committed event emitted.
  void commit_batches();

  // Reads the note at `path` again and replaces its document and rows. A
  // path that does not resolve or a file that cannot be read fails (its old
  // document stays); a refused document fails after the old one was deleted.
  Result<void> upsert(std::string_view path);

  // The note paths the task knows, in the order it learnt them.
  std::vector<std::string> known_paths() const;
  // Whether a commit is pending (armed by an applied batch).
  bool commit_pending() const { return pending_since_.has_value(); }
  // Whether the task has a database connection.
  bool has_database() const { return database_ != nullptr; }

 private:
  using Clock = std::chrono::steady_clock;

  struct ScanOutcome;

  // The listing and per-note work of a full scan; an error when the vault
  // cannot be listed or the stored hashes cannot be read. With
  // `count_link_targets` the links written are counted by target.
  Result<ScanOutcome> scan_notes(bool count_link_targets);
  // Adds a scanned note's document, when its text changed (none: the index
  // holds it), in place of the one `stored` says the index may hold.
  void add_scanned_document(std::string_view path,
                            std::optional<skelvan::document::SkelvanDocument> document, bool stored,
                            const ScanOutcome& outcome);
  // Forgets the rows (and documents) of paths that the index or the
  // database holds and the scan did not find; without `rows_may_be_stale`
  // the database's paths are not read, only the index's.
  void forget_unlisted(const ScanOutcome& outcome, bool rows_may_be_stale);
  // Makes `paths` the known note paths and builds their resolver.
  void set_known_paths(std::span<const std::string> paths);
  // Makes the paths of `resolver` the known note paths; `positions` indexes
  // them.
  void adopt_resolver(vault::LinkResolver resolver, vault::PackedStringIndex positions);
  bool is_known(std::string_view path) const;
  void delete_document(std::string_view path);
  void emit_progress(const IndexProgress& progress) const;
  void emit_committed() const;
  void log(std::string_view message) const { parts_.app.log(message); }

  IndexerTaskParts parts_;
  std::unique_ptr<TaskDatabase> database_;  // none: running without rows
  // The known note paths, as last learnt, are those of the resolver: a
  // vault's worth of paths is kept once, packed.
  vault::LinkResolver resolver_;
  // Positions in resolver_.paths(), for lookups: not a second copy of every
  // path, which held 12 MB of the task's memory at 100,000 notes.
  vault::PackedStringIndex known_index_;
  std::optional<Clock::time_point> pending_since_;  // first uncommitted batch
  // Documents were added since the last commit that succeeded: the writer
  // may hold documents the committed index lacks. A new writer holds none.
  bool documents_since_commit_ = false;
  // The notes and folders left out for names that are not UTF-8 were
  // reported: once per opening of the vault, not at every scan.
  bool ill_named_reported_ = false;
  // Builds the database's indexes after a first scan's commit, holding the
  // database's mutex; joined by the next full scan or the drop. Last, so
  // that it ends before anything it uses goes.
  std::jthread index_build_;
};

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_INDEXER_TASK_H_
