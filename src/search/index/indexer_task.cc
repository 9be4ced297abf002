#include "search/index/indexer_task.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "error/diagnostics.h"
#include "frontmatter/front_matter.h"
#include "runtime/task.h"
#include "runtime/timings.h"
#include "search/index/note_document.h"
#include "search/index/note_preparers.h"
#include "search/index/prepared_note.h"
#include "search/index/row_writer.h"
#include "search/tasks.h"
#include "skelvan/schema/term.h"
#include "vault/content_hash.h"
#include "vault/links.h"
#include "vault/note_files.h"
#include "vault/paths.h"

namespace velmo::search::index {
namespace {

namespace fs = std::filesystem;

// The bytes of text buffers that a scan keeps for its next notes, given
// back by the writer's workers once they indexed a note: some hundreds of
// notes' worth, what the workers' queue holds of a scan's notes at a time.
constexpr size_t kScanTextBufferBytes = size_t{4} << 20;

// The reads that close a full scan (the paths with rows, every link's
// target for the backlink counts) run on a small page cache, which is freed
// before the commit. They come while the workers hold their last segments
// in memory, just before the commit has every worker write one at once; a
// full-size cache kept 17 MB of pages nobody reads again soon, on top of
// the pages the end of a bulk fill left in it.
class ClosingReads {
 public:
  explicit ClosingReads(TaskDatabase* database) : database_(database) {
    if (database_ == nullptr) return;
    std::lock_guard lock(database_->mu);
    database_->db.set_cache_small(true);
    database_->db.release_cache_memory();
  }
  // After the reads, before the commit: their pages are freed, and the
  // cache stays small for the building of a bulk fill's indexes after the
  // commit. The freed pages stay in the heap, where the commit's segments
  // take them again: handing the whole heap's free pages back here
  // (malloc_trim) cost the task thread some 1.5 s at 100,000 notes, one
  // system call and a flush of every core's address translations for each
  // free block of every arena, and lowered no peak that could be measured.
  void release() {
    if (database_ == nullptr) return;
    std::lock_guard lock(database_->mu);
    database_->db.release_cache_memory();
  }
  // The usual cache again, without the pages an index build left in it.
  ~ClosingReads() {
    if (database_ == nullptr) return;
    std::lock_guard lock(database_->mu);
    database_->db.set_cache_small(false);
    database_->db.release_cache_memory();
  }
  ClosingReads(ClosingReads&& other) noexcept
      : database_(std::exchange(other.database_, nullptr)) {}
  ClosingReads(const ClosingReads&) = delete;
  ClosingReads& operator=(const ClosingReads&) = delete;

 private:
  TaskDatabase* database_;  // none: nothing to read or give back
};

// A full scan's rows written into an empty database: its secondary indexes
// are dropped for the scan and built once at its end (Database::
// begin_bulk_fill). On the first opening of a vault this is most of the cost
// of the rows: each link went into two indexes at random places, and once
// those outgrew the page cache every group commit rewrote most of their
// pages.
class BulkFill {
 public:
  BulkFill(TaskDatabase* database, const AppHandle& app) : database_(database), app_(app) {
    if (database_ == nullptr) return;
    std::lock_guard lock(database_->mu);
    auto begun = database_->db.begin_bulk_fill();
    if (!begun) app_.log("starting a bulk fill failed: " + begun.error().message());
    filling_ = begun && *begun;
  }
  // A fill whose scan ended early: its indexes are built here, on this
  // thread.
  ~BulkFill() {
    if (!filling_) return;
    std::lock_guard lock(database_->mu);
    log_failure(database_->db.end_bulk_fill());
  }

  // Whether the database held no rows when the fill began.
  bool active() const { return filling_; }

  // Ends the fill's writes here and hands the building of the indexes, then
  // `reads`' giving back of the page cache, to `builder`, a thread of its
  // own, and returns at once. At the end of a first scan of 100,000 notes
  // the build is some 2 to 4 s of one thread's work that the index commit
  // does not need: waited for, it was the scan's last seconds, with the
  // writer's workers done and idle. Rows written meanwhile wait for the
  // database's mutex, which the build holds; they read first and are checked
  // against notes as outside a fill, so they are right whether the indexes
  // are there yet or not. REQUIRES: the scan's row group committed;
  // `builder` holds no thread; `this` outlives nothing the builder uses.
  void finish_behind(std::jthread& builder, ClosingReads reads) {
    if (!filling_) return;
    filling_ = false;
    {
      std::lock_guard lock(database_->mu);
      log_failure(database_->db.end_bulk_writes());
    }
    auto build = [database = database_, app = app_, reads = std::move(reads)]() mutable {
      {
        std::lock_guard lock(database->mu);
        if (auto built = database->db.build_missing_indexes(); !built) {
          app.log("building the database's indexes failed: " + built.error().message());
        }
      }
      { ClosingReads done = std::move(reads); }
    };
    try {
      builder = std::jthread([build = std::move(build)]() mutable {
        runtime::name_this_thread("velmo-db-index");
        build();
      });
    } catch (const std::system_error&) {
      // A thread that cannot start leaves the build to this one.
      std::lock_guard lock(database_->mu);
      log_failure(database_->db.build_missing_indexes());
    }
  }

 private:
  void log_failure(const Result<void>& done) const {
    if (!done) app_.log("building the database's indexes failed: " + done.error().message());
  }

  TaskDatabase* database_;
  const AppHandle& app_;
  bool filling_ = false;  // the indexes are dropped and not yet built again
};

bool under_any(std::string_view path, const std::vector<std::string>& folders) {
  return std::ranges::any_of(folders, [&](const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
  });
}

}  // namespace

// ---- Progress and the application ----------------------------------------------

std::string_view phase_name(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::kIdle:
      return "idle";
    case ProgressPhase::kScanning:
      return "scanning";
    case ProgressPhase::kIndexing:
      return "indexing";
    case ProgressPhase::kCommitting:
      return "committing";
  }
  return "idle";
}

nlohmann::ordered_json IndexProgress::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["total"] = total;
  j["done"] = done;
  j["current"] = current ? nlohmann::ordered_json(*current) : nlohmann::ordered_json(nullptr);
  j["phase"] = phase_name(phase);
  return j;
}

AppHandle AppHandle::of(runtime::EventSink& events) {
  return AppHandle{&events, [](std::string_view label) { runtime::timings::mark(label); },
                   [](std::string_view message) { diag("indexer", message); }};
}

void send_progress(const AppHandle& app, const IndexProgress& progress) {
  app.events->emit(runtime::EventTarget::all(), kProgressEvent, progress.to_json());
}

// ---- Batches -------------------------------------------------------------------

TakenBatch take_batch(IndexJob first, JobReceiver& jobs) {
  TakenBatch batch;
  batch.jobs.push_back(std::move(first));
  while (batch.jobs.size() < kMaxBatchJobs) {
    std::optional<IndexJob> next = jobs.try_recv();
    if (!next) break;
    if (next->kind == IndexJob::Kind::kFullScan) {
      batch.full_scan = true;
      break;
    }
    batch.jobs.push_back(std::move(*next));
  }
  return batch;
}

void forget_note_rows(TaskDatabase* database, std::string_view path) {
  if (database == nullptr) return;
  std::lock_guard lock(database->mu);
  (void)database->db.replace_links_for(path, {});
  (void)database->db.replace_tasks_for(path, {});
  (void)database->db.delete_note(path);
}

// ---- The task ------------------------------------------------------------------

struct IndexerTask::ScanOutcome {
  std::vector<std::string> unreadable;  // folders that could not be listed
  HashMap stored;                       // path -> hash of the last commit
  // A path absent from `stored` has no document to delete: `stored` names
  // every document of the last commit and none was added since.
  bool absent_means_no_document = false;
  // Built from the notes found, whose paths it keeps in walk order: the
  // scan's one list of them (a second one cost some 10 MB at 100,000 notes).
  vault::LinkResolver resolver;
  // The positions of the resolver's paths, for lookups by path: built once
  // for the scan's rows, its forgetting of unlisted paths and the task.
  vault::PackedStringIndex listed;
  size_t visited = 0;    // notes visited before the scan ended
  bool stopped = false;  // ended early: every job sender is gone
  // The links written to each note, by its position in the resolver's
  // paths, when the rows went into a database that held none and every
  // group was committed.
  std::optional<std::vector<uint32_t>> link_counts;
};

IndexerTask::IndexerTask(IndexerTaskParts parts) : parts_(std::move(parts)) {
  auto database = db::Database::open(parts_.data_dir);
  if (database) {
    database_ = std::make_unique<TaskDatabase>(std::move(*database));
  } else {
    log("db open failed: " + database.error().message());
  }
}

IndexerTask::~IndexerTask() = default;

void IndexerTask::run() {
  for (;;) {
    std::optional<IndexJob> job;
    if (pending_since_) {
      job = parts_.jobs.recv_until(*pending_since_ + kCommitDelay);
      if (!job && !parts_.jobs.closed()) {
        commit_batches();
        continue;
      }
    } else {
      job = parts_.jobs.recv();
    }
    if (!job) {
      // Every sender is gone: keep what was applied, quietly.
      if (pending_since_) (void)parts_.writer.commit();
      return;
    }
    if (job->kind == IndexJob::Kind::kFullScan) {
      full_scan({});
      continue;
    }
    TakenBatch batch = take_batch(std::move(*job), parts_.jobs);
    if (batch.full_scan || batch.jobs.size() > kMaxAppliedJobs) {
      full_scan(batch.jobs);
      continue;
    }
    apply_batch(batch.jobs);
    if (!pending_since_) pending_since_ = Clock::now();
  }
}

void IndexerTask::commit_batches() {
  if (auto committed = parts_.writer.commit(); !committed) {
    log("commit failed: " + committed.error().to_string());
  } else {
    documents_since_commit_ = false;
  }
  pending_since_.reset();
  emit_committed();
}

void IndexerTask::emit_progress(const IndexProgress& progress) const {
  send_progress(parts_.app, progress);
}

void IndexerTask::emit_committed() const {
  parts_.app.events->emit(runtime::EventTarget::all(), kCommittedEvent, nullptr);
}

void IndexerTask::delete_document(std::string_view path) {
  (void)parts_.writer.delete_term(skelvan::schema::Term::from_field_text(parts_.schema.path, path));
}

void IndexerTask::set_known_paths(std::span<const std::string> paths) {
  vault::LinkResolver resolver(paths);
  vault::PackedStringIndex positions = vault::PackedStringIndex::of(resolver.paths());
  adopt_resolver(std::move(resolver), std::move(positions));
}

void IndexerTask::adopt_resolver(vault::LinkResolver resolver, vault::PackedStringIndex positions) {
  resolver_ = std::move(resolver);
  known_index_ = std::move(positions);
}

std::vector<std::string> IndexerTask::known_paths() const {
  std::vector<std::string> paths;
  paths.reserve(resolver_.size());
  for (size_t i = 0; i < resolver_.size(); ++i) paths.emplace_back(resolver_.paths()[i]);
  return paths;
}

bool IndexerTask::is_known(std::string_view path) const {
  return known_index_.find(resolver_.paths(), path).has_value();
}

// ---- Applying a batch ----------------------------------------------------------

void IndexerTask::apply_batch(std::span<const IndexJob> batch) {
  // The last job of each path, in the order of those last jobs.
  struct Last {
    size_t position;
    bool upsert;
  };
  std::unordered_map<std::string_view, Last> last;
  for (size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].kind == IndexJob::Kind::kFullScan) continue;
    last.insert_or_assign(batch[i].path, Last{i, batch[i].kind == IndexJob::Kind::kChanged});
  }
  std::vector<std::pair<size_t, std::string_view>> deletes, upserts;
  for (const auto& [path, job] : last)
    (job.upsert ? upserts : deletes).emplace_back(job.position, path);
  std::ranges::sort(deletes);
  std::ranges::sort(upserts);

  bool known_deleted = false;
  std::unordered_set<std::string_view> new_paths;
  for (const auto& [_, path] : deletes) known_deleted |= is_known(path);
  for (const auto& [_, path] : upserts) {
    if (!is_known(path)) new_paths.insert(path);
  }

  RowGroup group(database_.get(), parts_.stamps, parts_.app.log);
  if (database_) {
    std::lock_guard lock(database_->mu);
    group.open();
  }
  for (const auto& [_, path] : deletes) {
    delete_document(path);
    parts_.stamps.forget(path);
    forget_note_rows(database_.get(), path);
  }

  if (known_deleted || !new_paths.empty()) {
    std::unordered_set<std::string_view> deleted;
    for (const auto& [_, path] : deletes) deleted.insert(path);
    std::vector<std::string> paths;
    paths.reserve(resolver_.size() + new_paths.size());
    for (size_t i = 0; i < resolver_.size(); ++i) {
      const std::string_view path = resolver_.paths()[i];
      if (!deleted.contains(path)) paths.emplace_back(path);
    }
    for (const auto& [_, path] : upserts) {
      if (new_paths.contains(path)) paths.emplace_back(path);
    }
    set_known_paths(paths);
  }

  std::unordered_set<std::string_view> new_failed;
  for (const auto& [_, path] : upserts) {
    auto done = upsert(path);
    if (done) {
      group.stamped(path);
      continue;
    }
    log(fmt::format("upsert {} failed: {}", path, done.error().message()));
    if (new_paths.contains(path)) new_failed.insert(path);
  }
  if (!new_failed.empty()) {
    std::vector<std::string> paths = known_paths();
    std::erase_if(paths, [&](const std::string& path) { return new_failed.contains(path); });
    set_known_paths(paths);
  }
  group.commit();

  if ((known_deleted || new_paths.size() > new_failed.size()) && database_) {
    std::lock_guard lock(database_->mu);
    if (auto done = database_->db.reresolve_links(resolver_); !done) {
      log("re-resolving links failed: " + done.error().message());
    }
  }
  parts_.backlinks.refresh(database_.get());
}

Result<void> IndexerTask::upsert(std::string_view path) {
  auto resolved = vault::resolve_vault_path(parts_.root, path, false);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  auto note = read_note_file(*resolved);
  if (!note) {
    parts_.stamps.forget(path);
    return std::unexpected(AppError::io(std::move(note.error())));
  }
  const std::string hash = vault::content_hash(note->text);
  const uint64_t size = note->text.size();
  frontmatter::ParsedContent parsed = frontmatter::parse_owned_content(std::move(note->text));
  const vault::NoteTimes times = vault::note_timestamps(note->times, parsed.front_matter);
  BodyStructure structure = body_structure(parsed.body, database_ != nullptr, true);
  // The rows' pieces first: the document takes the body over.
  std::vector<vault::ParsedLink> links;
  std::string title;
  if (database_) {
    links = vault::extract_links_from_content(parsed.body, resolver_, path);
    title = first_line_or_default(parsed.body);
  }

  delete_document(path);
  documents_since_commit_ = true;
  auto added = parts_.writer.add_document(note_document(
      parts_.schema, path, size, std::move(parsed), std::move(structure.code), times, hash));
  if (!added)
    return std::unexpected(AppError::generic("add_document: " + added.error().to_string()));
  if (!database_) return {};

  std::lock_guard lock(database_->mu);
  const db::NoteRow row{path, title, times.created_at, times.modified_at, size, hash};
  const db::NoteRowsOutcome written = database_->db.write_note_rows(row, links, structure.tasks);
  if (written.note_row) {
    log(fmt::format("upsert_note_meta {} failed: {}", path, written.note_row->message()));
  }
  if (!written.links) {
    parts_.stamps.record(path, note->stamp);
  } else {
    parts_.stamps.forget(path);
  }
  return {};
}

// ---- The full scan -------------------------------------------------------------

void IndexerTask::full_scan(std::span<const IndexJob> batch) {
  std::vector<IndexJob> waiting;
  const size_t folded = batch.size() + parts_.jobs.drain_into(waiting, SIZE_MAX);
  waiting.clear();
  log(fmt::format("full scan started ({} queued jobs folded in)", folded));
  emit_progress({0, 0, std::nullopt, ProgressPhase::kScanning});

  // A previous scan's index build first: a fill starts only on a database
  // without rows, and its end would hand the builder on.
  if (index_build_.joinable()) index_build_.join();
  // An empty database is filled without its secondary indexes, which are
  // built once the commit below is written.
  BulkFill fill(database_.get(), parts_.app);
  // Every row of a database filled from empty is this scan's, or a
  // command's whose job follows: none is stale, and the links it counts as
  // it writes them are all the database holds.
  const bool rows_from_empty = fill.active();
  auto outcome = scan_notes(rows_from_empty);
  std::optional<std::vector<uint32_t>> link_counts;  // by position in resolver_
  std::optional<ClosingReads> closing_reads(database_.get());
  if (!outcome) {
    log("full scan failed: " + outcome.error().message());
  } else if (outcome->stopped) {
    log(fmt::format("full scan stopped after {} of {} notes: the vault was closed",
                    outcome->visited, outcome->resolver.size()));
  } else {
    parts_.stamps.retain(outcome->resolver.paths());
    forget_unlisted(*outcome, !rows_from_empty);
    link_counts = std::move(outcome->link_counts);
    const uint64_t n = outcome->resolver.size();
    emit_progress({n, n, std::nullopt, ProgressPhase::kCommitting});
    adopt_resolver(std::move(outcome->resolver), std::move(outcome->listed));
  }
  // The listing and the stored hashes go before the commit, when the
  // workers write their last segments at once.
  if (outcome) *outcome = ScanOutcome{};

  if (!link_counts) parts_.backlinks.refresh(database_.get());
  closing_reads->release();
  auto committed = parts_.writer.commit();
  // The counts taken as the rows were written become a table (some 10 MB at
  // 100,000 notes) once the commit's last segments, the scan's peak of
  // memory, are written; a search in between ranks the new documents
  // without them for those few milliseconds.
  if (link_counts) {
    parts_.backlinks.replace(PathCountTable(resolver_.paths(), *link_counts));
    link_counts.reset();
  }
  // Every row is committed and the backlink counts are read: what the
  // index build changes is only how fast the database answers, so it runs
  // after the commit, whose peak of memory its page cache (some 8 MB) would
  // add to. A crash before it ends leaves the committed rows without some
  // of their indexes, which the database's next opening creates
  // (Database::open_at).
  fill.finish_behind(index_build_, std::move(*closing_reads));
  closing_reads.reset();
  if (committed) {
    documents_since_commit_ = false;
    log(fmt::format("full scan committed (opstamp={})", *committed));
    parts_.app.mark("full scan committed");
  } else {
    log("commit after scan failed: " + committed.error().to_string());
  }
  pending_since_.reset();
  emit_progress({0, 0, std::nullopt, ProgressPhase::kIdle});
  emit_committed();
}

Result<IndexerTask::ScanOutcome> IndexerTask::scan_notes(bool count_link_targets) {
  ScanOutcome outcome;
  {
    vault::VaultWalk walk;
    if (auto listed = vault::walk_dir(parts_.root, walk); !listed) {
      return std::unexpected(AppError::io(std::move(listed.error())));
    }
    outcome.unreadable = std::move(walk.unreadable_folders);
    if (!walk.ill_named.empty() && !ill_named_reported_) {
      ill_named_reported_ = true;
      log(fmt::format(
          "left out notes and folders whose names are not UTF-8 ({} in all), such as {}",
          walk.ill_named.size(), walk.ill_named.front()));
    }
    // Visited in the byte order of their paths, the database's own order of
    // its keys, rather than the disk's listing order (hashed on many file
    // systems): each note's rows then go at the end of the notes, links and
    // tasks keys instead of at random places in them, and a first scan's
    // rows thread spent a quarter less time.
    std::ranges::sort(walk.notes);
    outcome.resolver = vault::LinkResolver(walk.notes);
    outcome.listed = vault::PackedStringIndex::of(outcome.resolver.paths());
  }
  auto stored = read_stored_hashes(parts_.index, parts_.schema);
  if (!stored) return std::unexpected(std::move(stored.error()));
  outcome.stored = std::move(stored->by_path);
  outcome.absent_means_no_document = stored->complete && !documents_since_commit_;

  const VaultRoot root(parts_.root);
  const size_t n = outcome.resolver.size();
  if (database_) {
    size_t path_bytes = 0;
    for (size_t i = 0; i < n; ++i) path_bytes += outcome.resolver.paths()[i].size();
    parts_.stamps.reserve(n, path_bytes);
  }
  // The notes' texts are read and copied into the buffers of notes indexed
  // before them, not fresh ones: each fresh buffer's pages were a fault.
  const std::shared_ptr<skelvan::document::TextBufferPool> buffers = parts_.writer.text_buffers();
  buffers->keep_up_to(kScanTextBufferBytes);
  {
    const ScanNoteSource source{root,          outcome.resolver.paths(), outcome.stored,
                                parts_.schema, database_ != nullptr,     *buffers};
    // Dropped before the outcome and the buffers it prepares from, and on
    // every way out of the loop: the notes prepared ahead go with it.
    NotePreparers preparers(parts_.note_preparers, n, [&source](size_t position) {
      return prepare_scanned_note(source, position);
    });
    // The rows go to a thread of their own where notes are prepared on
    // threads of their own too: with fewer processors the writer's workers
    // already keep them busy. Each note goes back to its preparer from the
    // rows thread once its rows are written. Dropped before the preparers,
    // and finished on every way out of the loop: the notes handed over are
    // all written, whatever ended the scan.
    std::optional<RowWriter> rows;
    if (database_) {
      rows.emplace(
          *database_, parts_.stamps, parts_.app.log,
          [&preparers](PreparedNote note) { preparers.give_back(std::move(note)); },
          preparers.threads() > 0);
      rows->resolve_links_with(outcome.resolver);
      if (count_link_targets) rows->count_link_targets(outcome.resolver.paths(), outcome.listed);
    }
    for (size_t i = 1; i <= n; ++i) {
      // Nobody can send jobs any more: the vault was closed. Stop here so the
      // writer's lock goes soon, for the vault's next opening.
      if (parts_.jobs.senders_gone()) {
        outcome.stopped = true;
        break;
      }
      const std::string_view path = outcome.resolver.paths()[i - 1];
      if (i % kProgressEvery == 0 || i == n) {
        emit_progress({n, i, std::string(path), ProgressPhase::kIndexing});
      }
      PreparedNote note = preparers.take(i - 1);
      // The rows are handed over before the document is added, as they were
      // written before it.
      std::optional<skelvan::document::SkelvanDocument> document = std::move(note.document);
      note.document.reset();
      const bool stored = note.stored;
      if (rows) {
        rows->add(path, std::move(note));
      } else {
        preparers.give_back(std::move(note));
      }
      add_scanned_document(path, std::move(document), stored, outcome);
      outcome.visited = i;
    }
    // Every row is written and the last group committed before the rows are
    // read (forget_unlisted, the closing reads, the backlink counts).
    if (rows) {
      rows->finish();
      outcome.link_counts = rows->take_link_counts();
    }
  }
  // Nothing kept past the scan: the commit's last segments need the memory.
  buffers->keep_up_to(0);
  return outcome;
}

void IndexerTask::add_scanned_document(std::string_view path,
                                       std::optional<skelvan::document::SkelvanDocument> document,
                                       bool stored, const ScanOutcome& outcome) {
  // Unchanged: the index already holds its document.
  if (!document) return;
  // A first scan would otherwise queue a delete per note that matches
  // nothing: each waits in the writer's memory until the commit, which then
  // looks its term up in every segment.
  if (stored || !outcome.absent_means_no_document) delete_document(path);
  documents_since_commit_ = true;
  auto added = parts_.writer.add_document(std::move(*document));
  if (!added)
    log(fmt::format("add doc {} failed: add_document: {}", path, added.error().to_string()));
}

void IndexerTask::forget_unlisted(const ScanOutcome& outcome, bool rows_may_be_stale) {
  const vault::PackedStrings& found = outcome.resolver.paths();
  auto stale = [&](std::string_view path) {
    return !outcome.listed.find(found, path).has_value() && !under_any(path, outcome.unreadable);
  };
  RowGroup group(database_.get(), parts_.stamps, parts_.app.log);
  if (database_) {
    std::lock_guard lock(database_->mu);
    group.open();
  }
  for (const auto& [path, _] : outcome.stored) {
    if (!stale(path)) continue;
    delete_document(path);
    forget_note_rows(database_.get(), path);
  }
  // Rows the index does not know of (after a wipe of the index, or a time
  // without a database) would otherwise stay for good: ghost tasks, a next
  // Inbox note that does not exist.
  if (!database_ || !rows_may_be_stale) return;
  // Only the stale paths are kept, not every path with rows: the read comes
  // at the end of a scan, beside the index writer's fullest segments. A
  // path with several rows is read as often, so the stale ones are sorted
  // and made unique before their rows go.
  std::vector<std::string> unlisted;
  {
    std::lock_guard lock(database_->mu);
    const auto read = database_->db.visit_paths_with_rows([&](std::string_view path) {
      if (!stale(path)) return;
      std::string owned(path);
      if (!outcome.stored.contains(owned)) unlisted.push_back(std::move(owned));
    });
    if (!read) log("reading the paths with rows failed: " + read.error().message());
  }
  std::sort(unlisted.begin(), unlisted.end());
  unlisted.erase(std::unique(unlisted.begin(), unlisted.end()), unlisted.end());
  for (const std::string& path : unlisted) forget_note_rows(database_.get(), path);
}

}  // namespace velmo::search::index
