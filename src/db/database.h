// Database: one open connection to a vault's metadata database, "db.sqlite"
// in the vault's derived-data folder, with every statement the program runs
// on it.
//
// The database holds what can be rebuilt from the notes (a row per note, the
// links and checkbox tasks found in each) and one thing that cannot: the
// filing history, where the user filed each note. It is treated as
// disposable: open_or_recover sets a damaged file aside and starts afresh,
// carrying the filing history over, and leaves a file that cannot be used
// for reasons outside it (permissions, another process, a full disk) alone.
//
// A vault has two connections: the command connection (open_or_recover, kept
// under the application state's database lock) and the indexer task's own
// (open). Both run in write-ahead-log mode, enforce the cascade from notes to
// links, and wait up to 5,000 ms for a lock the other holds.
//
// A Database is used by one thread at a time. Every operation prepares its
// statements when called and ends its transaction before returning; every
// failure is AppError DATABASE_ERROR with SQLite's message.
#ifndef VELMO_DB_DATABASE_H_
#define VELMO_DB_DATABASE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/sqlite.h"
#include "error/app_error.h"
#include "vault/vault_info.h"

namespace velmo::vault {
struct Note;
struct NoteSummary;
struct ParsedLink;
class LinkResolver;
}  // namespace velmo::vault

namespace velmo::search {
struct ParsedTask;
}

namespace velmo::db {

// The database's file name in the data folder, and the prefix of the names
// damaged copies are set aside under ("db.sqlite.corrupt-{seconds}").
inline constexpr std::string_view kDatabaseFileName = "db.sqlite";
inline constexpr std::string_view kSetAsidePrefix = "db.sqlite.corrupt-";
// How long a connection waits for a lock held by another.
inline constexpr int kBusyTimeoutMs = 5000;

// The values of a notes row.
struct NoteRow {
  std::string_view path;  // vault-relative, "/"-separated
  std::string_view title;
  int64_t created_at = 0;   // seconds since the epoch
  int64_t modified_at = 0;  // seconds since the epoch
  uint64_t size_bytes = 0;  // of the note's whole text
  std::string_view hash;    // content hash, lower-case hex
};

// A checkbox task of a visible note, with its note's title.
struct TaskRow {
  std::string note_path;
  std::optional<std::string> title;  // none: the note has no notes row
  uint32_t line = 0;                 // 0-based, in the note's body
  std::string text;
  bool checked = false;
  uint32_t indent = 0;

  friend bool operator==(const TaskRow&, const TaskRow&) = default;
};

// A link pointing at a note, seen from its source.
struct BacklinkRow {
  std::string source_path;
  std::string source_title;  // the source's title, or its path without a notes row
  uint64_t position = 0;     // byte offset of the link in the source's body

  friend bool operator==(const BacklinkRow&, const BacklinkRow&) = default;
};

struct LinkRow {
  std::string source_path;
  std::optional<std::string> target_path;  // none: resolves to no note
  std::string target_text;

  friend bool operator==(const LinkRow&, const LinkRow&) = default;
};

// Where a note was filed.
struct FilingRow {
  std::string path;
  std::string folder;

  friend bool operator==(const FilingRow&, const FilingRow&) = default;
};

// What failed of one note's rows (Database::write_note_rows): each part's
// error, none when it was written.
struct NoteRowsOutcome {
  std::optional<AppError> note_row;
  std::optional<AppError> links;
  std::optional<AppError> tasks;

  bool ok() const { return !note_row && !links && !tasks; }
};

// Note path -> number of links resolving to it.
using BacklinkCountMap = std::unordered_map<std::string, uint32_t>;

struct OpenOutcome;

class Database {
 public:
  // ---- Opening ----

  // Opens or creates the database file `file`: read-write with URI names and
  // without SQLite's connection mutex, extended result codes, a 5,000 ms busy
  // timeout; then in one transaction the schema batch, the `indent`
  // migration and user version 1; then foreign keys on, journal mode WAL,
  // synchronous NORMAL. A failure rolls back, closes the connection and
  // returns SQLite's error unchanged, for open_or_recover to classify.
  static DbResult<Database> open_at(const std::filesystem::path& file);

  // The indexer task's connection: creates `data_dir` with its parents, then
  // open_at on "db.sqlite" in it. No check, no recovery. IO_ERROR when the
  // folder cannot be made, DATABASE_ERROR when the opening fails.
  static Result<Database> open(const std::filesystem::path& data_dir);

  // The command connection (recovery.cc). Opened when the file is sound;
  // rebuilt (with the Rebuilt notice) when it was damaged: set aside as
  // "db.sqlite.corrupt-{seconds}" with its "-wal" and "-shm", only the two
  // newest such copies kept, the filing history carried over; off (no
  // database, the Off notice with a reason for the user) when it cannot be
  // used, the file then left exactly as it was. Never fails otherwise;
  // writes its "[db]" diagnostic lines itself.
  static OpenOutcome open_or_recover(const std::filesystem::path& data_dir);

  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;

  // Opens a group: the operations called until the returned transaction
  // commits join it. Each of them still succeeds or fails whole (inside a
  // group its transaction is a savepoint), but the group is written by one
  // commit, where each operation alone costs a commit of its own: the
  // indexer writes a full scan's rows in groups. Keep groups short: the
  // other connection's writes wait for the commit (at most 5,000 ms).
  // Dropping the transaction uncommitted rolls the whole group back.
  Result<Transaction> begin_group();

  // ---- Filling an empty database in bulk ----

  // Starts a bulk fill when the notes, links and tasks tables hold no row (a
  // new vault, a rebuilt database): drops their secondary indexes in one
  // transaction and answers true; otherwise changes nothing and answers
  // false. Rows written note after note land at random places in those
  // indexes, and past the page cache every group commit rewrites most of
  // their pages; end_bulk_fill builds each index once from sorted rows
  // instead. Queries stay correct meanwhile, only slower; a fill that never
  // ends (a crash) is mended by the next open_at, whose schema batch creates
  // what is missing. Until end_bulk_fill the connection does not check links
  // against the notes table (each note's links follow its row): a failed
  // notes row in write_note_rows refuses its links, and delete_note deletes
  // the note's links itself.
  // REQUIRES: no group open.
  Result<bool> begin_bulk_fill();

  // Checks links against notes again and builds every secondary index that
  // is missing, each in a transaction of its own, so that the other
  // connection's writes wait for one index at a time. The first failure of a
  // build stops it and is returned (the next open_at builds the rest).
  // The same as end_bulk_writes followed by build_missing_indexes.
  // REQUIRES: no group open.
  Result<void> end_bulk_fill();

  // The first half of end_bulk_fill: rows written from here on read first
  // and are checked against notes again, as outside a fill. The indexes stay
  // missing until build_missing_indexes; queries meanwhile are right, only
  // slower. REQUIRES: no group open.
  Result<void> end_bulk_writes();

  // The second half of end_bulk_fill: builds every secondary index that is
  // missing, each in a transaction of its own; the first failure stops it
  // and is returned. REQUIRES: no group open.
  Result<void> build_missing_indexes();

  // Holds the page cache to the bulk fill's 4 MiB (`small`), or gives it
  // its usual size back. For a run of reads that each page serves once, such
  // as the reads that close a full scan (every note path, every link
  // target): a full-size cache would keep them all while the index writer
  // needs the memory. Only a limit: failing to set it costs memory, not rows.
  void set_cache_small(bool small);

  // Gives back the memory of the page cache's pages that no statement holds;
  // later reads load them from the file again.
  void release_cache_memory();

  // ---- Notes rows ----

  // Inserts or updates the note's row (path, title, times, size, hash). A
  // row that already holds these values is not written again (outside a
  // bulk fill; during one the row is written without being read first).
  Result<void> upsert_note(const vault::Note& note);
  Result<void> upsert_note(const NoteRow& row);

  // One note's rows as a scan writes them: upsert_note(row), then
  // replace_links_for and replace_tasks_for with `links` and `tasks`, in one
  // transaction where those calls take three (inside a group, one savepoint
  // instead of two and a statement). When any part fails, the transaction
  // is rolled back and the three run again as separate calls, so that the
  // outcome is theirs: a failed part leaves its old rows, the others are
  // written.
  NoteRowsOutcome write_note_rows(const NoteRow& row, std::span<const vault::ParsedLink> links,
                                  std::span<const search::ParsedTask> tasks);

  // Deletes the note's row (its links go with it) and then its tasks. Links
  // of other notes pointing at it stay until the next reresolve_links. Not
  // one transaction: a failure on the tasks leaves the row deleted.
  Result<void> delete_note(std::string_view path);

  // Moves every row of the note at `old_path` to `new_path` in one
  // transaction: its notes row (replacing one already at the new path when
  // the old one exists), the links it holds and those pointing at it, its
  // tasks and its filing entry (replacing those at the new path). Same
  // paths: nothing happens.
  Result<void> rename_note(std::string_view old_path, std::string_view new_path);

  // Moves the rows of everything under `old_folder` to `new_folder` in one
  // transaction: notes, links by source and by target, tasks, filing
  // entries by path, and filing folders equal to or under it. Rows already at
  // the new keys are replaced. Only whole folder names match: re-keying "A"
  // leaves "AB/x.md" and "A.md" alone. Same folders: nothing happens.
  Result<void> rekey_folder(std::string_view old_folder, std::string_view new_folder);

  // Whether the note has a notes row.
  Result<bool> note_row_exists(std::string_view path);

  // Every path that has a notes row or task rows, each once, in no set
  // order: what a full scan compares with the notes it found.
  Result<std::vector<std::string>> paths_with_rows();
  // The same paths handed to `visit` as they are read, without the set
  // paths_with_rows makes of them: a path may come more than once. A full
  // scan asks once every note of the vault has rows, when the set and a
  // copy of every path took some 20 MB at 100,000 notes beside the index
  // writer's last segments. The first read error ends the visit.
  // REQUIRES: `visit` uses no statement of this database.
  Result<void> visit_paths_with_rows(const std::function<void(std::string_view)>& visit);

  // ---- Links ----

  // Replaces the links held by `source_path` with `links` (list order), in
  // one transaction; on failure the note keeps its previous links. Links
  // already stored exactly so are not written again (a scan of unchanged
  // notes writes nothing).
  // REQUIRES for success: `source_path` has a notes row (foreign key).
  Result<void> replace_links_for(std::string_view source_path,
                                 std::span<const vault::ParsedLink> links);

  // Resolves every stored link again with `resolver` and writes, in one
  // transaction, only the rows whose target changed. Returns their number;
  // an unchanged table costs one read and no write.
  Result<uint64_t> reresolve_links(const vault::LinkResolver& resolver);

  // Note path -> number of links resolving to it, for every target with at
  // least one link. During a bulk fill (no index on the targets) the links
  // are counted as read, without SQLite's sort; the counts are the same.
  Result<BacklinkCountMap> count_backlinks_per_target();
  // The same counts handed to `visit` as they are read, without the map:
  // each target with a number of links resolving to it, a target coming
  // more than once (once per link during a bulk fill) with counts that add
  // up to its backlinks. A full scan asks once every note's links are
  // stored, when a map of every target took some 14 MB at 100,000 notes
  // beside the index writer's last segments. The first read error ends the
  // visit. REQUIRES: `visit` uses no statement of this database.
  Result<void> visit_backlink_counts(
      const std::function<void(std::string_view path, uint32_t count)>& visit);

  // Links resolving to `path`, by source path then position.
  Result<std::vector<BacklinkRow>> find_backlinks_to(std::string_view path);

  // The notes `path` links to, each once, in the order of its first link;
  // unresolved links left out.
  Result<std::vector<std::string>> outgoing_targets(std::string_view path);

  // Every link row, in SQLite's order.
  Result<std::vector<LinkRow>> link_rows();

  // ---- Tasks ----

  // Replaces the tasks of `note_path` with `tasks` (list order), in one
  // transaction; on failure the note keeps its previous tasks. Tasks already
  // stored exactly so are not written again.
  Result<void> replace_tasks_for(std::string_view note_path,
                                 std::span<const search::ParsedTask> tasks);

  // The tasks of visible notes (none under a folder or with a name starting
  // with ".", none under the top-level "Archive", matched case-sensitively):
  // most recently modified note first (0 for a note without a row), then by
  // path and line.
  Result<std::vector<TaskRow>> list_tasks();

  // The unchecked tasks of visible notes.
  Result<uint32_t> count_open_tasks();

  // Records a toggle of the task on `line` of `note_path`.
  Result<void> set_task_checked(bool checked, std::string_view note_path, uint32_t line);

  // ---- Inbox and filing ----

  // The note under "Inbox/" (any letter case, any depth) created first, as a
  // summary with the folder "Inbox" and no metadata; none when there is none.
  Result<std::optional<vault::NoteSummary>> next_inbox_note();

  // Every filing entry, in SQLite's order.
  Result<std::vector<FilingRow>> filing_history();

  // Records that `path` was filed to `folder` at `filed_at` (seconds),
  // replacing an earlier entry for the path.
  Result<void> record_filing(std::string_view path, std::string_view folder, int64_t filed_at);
  Result<void> forget_filing(std::string_view path);

  // The connection itself, for checks that no operation above covers.
  Connection& connection() { return connection_; }

 private:
  explicit Database(Connection connection) : connection_(std::move(connection)) {}

  Connection connection_;
  // Between a begin_bulk_fill that started a fill and end_bulk_fill: rows
  // are replaced without being read back first.
  bool bulk_filling_ = false;
};

// What open_or_recover gives: the database unless off, and the notice for
// the user unless it opened as it was.
struct OpenOutcome {
  std::optional<Database> database;
  std::optional<vault::IndexNotice> notice;
};

}  // namespace velmo::db

#endif  // VELMO_DB_DATABASE_H_
