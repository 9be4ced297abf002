// Every SQL text the metadata database runs, in one place, exactly as it is
// sent to SQLite. Placeholders "{}" in the templates are filled by
// fill_template (sqlite.h) before the text is prepared; "?N" are SQLite's
// numbered parameters, bound at run time. The texts are part of the
// database's contract with earlier versions of the program (the schema batch
// is run against every existing file), so they change only with a migration.
#ifndef VELMO_DB_SQL_H_
#define VELMO_DB_SQL_H_

#include <string_view>

namespace velmo::db::sql {

// ---- Opening a file -------------------------------------------------------

// Run inside one transaction on every opening; creates what is missing and
// leaves existing tables and rows alone. 1,754 bytes.
inline constexpr std::string_view kSchemaBatch = R"sql(CREATE TABLE IF NOT EXISTS notes (
  path         TEXT PRIMARY KEY,
  title        TEXT NOT NULL,
  created_at   INTEGER NOT NULL,
  modified_at  INTEGER NOT NULL,
  size_bytes   INTEGER NOT NULL,
  hash         TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_notes_modified ON notes(modified_at DESC);
CREATE INDEX IF NOT EXISTS idx_notes_title    ON notes(title COLLATE NOCASE);

CREATE TABLE IF NOT EXISTS links (
  source_path  TEXT NOT NULL,
  target_path  TEXT,
  target_text  TEXT NOT NULL,
  position     INTEGER NOT NULL,
  PRIMARY KEY (source_path, position),
  FOREIGN KEY (source_path) REFERENCES notes(path) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_links_target      ON links(target_path);
CREATE INDEX IF NOT EXISTS idx_links_target_text ON links(target_text);

CREATE TABLE IF NOT EXISTS tasks (
  note_path TEXT NOT NULL,
  line      INTEGER NOT NULL,  -- 0-based line in frontmatter-stripped content
  text      TEXT NOT NULL,     -- line content after the checkbox marker, trimmed
  checked   INTEGER NOT NULL,
  indent    INTEGER NOT NULL DEFAULT 0,  -- leading-whitespace columns (sub-task depth)
  PRIMARY KEY (note_path, line)
);

CREATE INDEX IF NOT EXISTS idx_tasks_checked ON tasks(checked);

CREATE TABLE IF NOT EXISTS settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
-- Where each note was moved to (by its path now), to rank Move to…'s
-- suggestions. App state, never written into notes.
CREATE TABLE IF NOT EXISTS filing_history (
  path      TEXT PRIMARY KEY,
  folder    TEXT NOT NULL,
  filed_at  INTEGER NOT NULL
);

-- The Inbox triage mode that kept snoozes here was removed before it
-- shipped in a release; drop the table from databases that have it.
DROP TABLE IF EXISTS triage_snooze;
)sql";

// The one migration: databases from before sub-task depth lack `indent`.
// The column's name is the second column of each row of table_info.
inline constexpr std::string_view kTasksTableInfo = "PRAGMA table_info(tasks)";
inline constexpr std::string_view kIndentColumn = "indent";
inline constexpr std::string_view kAddIndentColumn =
    "ALTER TABLE tasks ADD COLUMN indent INTEGER NOT NULL DEFAULT 0";
inline constexpr std::string_view kSetUserVersion = "PRAGMA user_version = 1";

// Connection settings applied after the schema transaction, in this order.
inline constexpr std::string_view kForeignKeysOn = "PRAGMA foreign_keys = ON";
// A bulk fill writes each note's links right after its notes row, in one
// savepoint, so the check of every link insert against the notes table (a
// lookup in its key per link, some 12% of the rows' work) can only pass; the
// fill turns it off and end_bulk_fill on again.
inline constexpr std::string_view kForeignKeysOff = "PRAGMA foreign_keys = OFF";
// A new file's page size, set before its first table. A first scan writes
// every row of a vault, and its time went to one log frame, one checkpoint
// copy and one b-tree step per page: at 16 KiB a page holds four times the
// rows of SQLite's default 4 KiB, and the scan's row writing took a third
// less time. The caches are set in bytes, so their memory is the same. A
// file that holds pages keeps the size it was made with.
inline constexpr std::string_view kNewFilePageSize = "PRAGMA page_size = 16384";
inline constexpr std::string_view kJournalModeWal = "PRAGMA journal_mode = WAL";
inline constexpr std::string_view kSynchronousNormal = "PRAGMA synchronous = NORMAL";
// Then the two that keep a scan's row writes off the disk. Every row
// operation inside a group is a savepoint whose undo pages SQLite keeps in a
// temporary file once they pass 64 KiB (Debian's library stores temporary
// data in files), so every page a note's rows touch was written there
// again: in memory they cost a copy. The page cache is raised from 2 MB so
// that the b-tree pages of a group's random index inserts (the link
// targets, the task and note keys) stay cached between notes instead of
// being written to the log and read back.
inline constexpr std::string_view kTempStoreMemory = "PRAGMA temp_store = MEMORY";
inline constexpr std::string_view kCacheSize = "PRAGMA cache_size = -16384";  // KiB: 16 MiB
// While end_bulk_fill builds an index, the sort of every row it holds
// spills to temporary storage; in memory that is tens of megabytes at the
// end of a first scan, so the build spills to a file and the connection
// goes back to memory afterwards.
inline constexpr std::string_view kTempStoreFile = "PRAGMA temp_store = FILE";
// A bulk fill writes its rows into tables without secondary indexes, note
// after note at the end of their keys, and builds the indexes once at its
// end with a sort whose memory the cache size bounds: its cache need not
// hold random index pages, and at the end of a first scan of 100,000 notes
// the full 16 MiB cache sat beside everything else the scan holds. The fill
// runs with a 4 MiB cache and end_bulk_fill gives kCacheSize back.
inline constexpr std::string_view kBulkFillCacheSize = "PRAGMA cache_size = -4096";  // KiB: 4 MiB

// ---- Filling an empty database in bulk ---------------------------------------

// Whether the notes, links and tasks tables hold no row at all.
inline constexpr std::string_view kHoldsNoRows =
    "SELECT NOT EXISTS (SELECT 1 FROM notes) AND NOT EXISTS (SELECT 1 FROM links)"
    " AND NOT EXISTS (SELECT 1 FROM tasks)";
// The secondary indexes of the schema batch, dropped before a bulk fill and
// built again after it. The CREATE texts are the batch's own, byte for byte,
// so the rebuilt schema reads exactly as a fresh one.
inline constexpr std::string_view kDropSecondaryIndexes =
    "DROP INDEX IF EXISTS idx_notes_modified;\n"
    "DROP INDEX IF EXISTS idx_notes_title;\n"
    "DROP INDEX IF EXISTS idx_links_target;\n"
    "DROP INDEX IF EXISTS idx_links_target_text;\n"
    "DROP INDEX IF EXISTS idx_tasks_checked;\n";
inline constexpr std::string_view kSecondaryIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_notes_modified ON notes(modified_at DESC);",
    "CREATE INDEX IF NOT EXISTS idx_notes_title    ON notes(title COLLATE NOCASE);",
    "CREATE INDEX IF NOT EXISTS idx_links_target      ON links(target_path);",
    "CREATE INDEX IF NOT EXISTS idx_links_target_text ON links(target_text);",
    "CREATE INDEX IF NOT EXISTS idx_tasks_checked ON tasks(checked);",
};

// ---- Transactions -----------------------------------------------------------

// Every transaction here writes. Taking the write lock at the start makes a
// connection wait (the busy timeout) for the other connection's write to
// end; a deferred transaction that has read first is refused at once when it
// then tries to write, busy timeout or not.
inline constexpr std::string_view kBegin = "BEGIN IMMEDIATE";
inline constexpr std::string_view kCommit = "COMMIT";
// A transaction opened inside another (a group of operations) is a savepoint,
// so that it still succeeds or fails whole.
inline constexpr std::string_view kSavepoint = "SAVEPOINT velmo_step";
inline constexpr std::string_view kReleaseSavepoint = "RELEASE velmo_step";
inline constexpr std::string_view kRollbackToSavepoint = "ROLLBACK TO velmo_step";
inline constexpr std::string_view kRollback = "ROLLBACK";
inline constexpr std::string_view kDeferForeignKeys = "PRAGMA defer_foreign_keys = ON";

// ---- Damage check and salvage -------------------------------------------------

inline constexpr std::string_view kQuickCheck = "PRAGMA quick_check";
inline constexpr std::string_view kQuickCheckSound = "ok";
inline constexpr std::string_view kSalvageFilingHistory =
    "SELECT path, folder, filed_at FROM filing_history";
inline constexpr std::string_view kCarryOverFiling =
    "INSERT OR REPLACE INTO filing_history (path, folder, filed_at) VALUES (?1, ?2, ?3)";

// ---- Notes -------------------------------------------------------------------

inline constexpr std::string_view kUpsertNote =
    "INSERT INTO notes (path, title, created_at, modified_at, size_bytes, hash)\n"
    "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)\n"
    "             ON CONFLICT(path) DO UPDATE SET\n"
    "               title = excluded.title,\n"
    "               created_at = excluded.created_at,\n"
    "               modified_at = excluded.modified_at,\n"
    "               size_bytes = excluded.size_bytes,\n"
    "               hash = excluded.hash";
inline constexpr std::string_view kDeleteNote = "DELETE FROM notes WHERE path = ?1";
// A note's stored rows, read before they are replaced: rows that are already
// as they would be written are not written again.
inline constexpr std::string_view kStoredNoteRow =
    "SELECT title, created_at, modified_at, size_bytes, hash FROM notes WHERE path = ?1";
inline constexpr std::string_view kStoredLinksFrom =
    "SELECT position, target_path, target_text FROM links WHERE source_path = ?1 "
    "ORDER BY position";
inline constexpr std::string_view kStoredNoteTasks =
    "SELECT line, text, checked, indent FROM tasks WHERE note_path = ?1 ORDER BY line";
inline constexpr std::string_view kDeleteNoteTasks = "DELETE FROM tasks WHERE note_path = ?1";
inline constexpr std::string_view kNoteRowExists = "SELECT 1 FROM notes WHERE path = ?1";
// Whether any table holds a row of the note ?1: a bulk fill writes the rows
// of a note that has none without clearing them first.
inline constexpr std::string_view kNoteHoldsRows =
    "SELECT EXISTS (SELECT 1 FROM notes WHERE path = ?1)"
    " OR EXISTS (SELECT 1 FROM links WHERE source_path = ?1)"
    " OR EXISTS (SELECT 1 FROM tasks WHERE note_path = ?1)";
inline constexpr std::string_view kPathsWithRows =
    "SELECT path FROM notes UNION SELECT note_path FROM tasks";
// The same paths read in table order, a note's path once per task row: the
// UNION above gathers every path into a temporary set before its first row.
inline constexpr std::string_view kPathsWithRowsInTableOrder =
    "SELECT path FROM notes UNION ALL SELECT note_path FROM tasks";

// Moving one note's rows, ?1 = new path, ?2 = old path, in this order.
inline constexpr std::string_view kRenameNoteRow = "UPDATE notes SET path = ?1 WHERE path = ?2";
inline constexpr std::string_view kRenameLinkSources =
    "UPDATE links SET source_path = ?1 WHERE source_path = ?2";
inline constexpr std::string_view kRenameLinkTargets =
    "UPDATE links SET target_path = ?1 WHERE target_path = ?2";
inline constexpr std::string_view kDropTasksAtNewPath = "DELETE FROM tasks WHERE note_path = ?1";
inline constexpr std::string_view kRenameTasks =
    "UPDATE tasks SET note_path = ?1 WHERE note_path = ?2";
inline constexpr std::string_view kDropFilingAtNewPath =
    "DELETE FROM filing_history WHERE path = ?1";
inline constexpr std::string_view kRenameFiling =
    "UPDATE filing_history SET path = ?1 WHERE path = ?2";

// ---- Re-keying a folder: templates and fragments, ?1 = old folder, ?2 = new ----

// True when column {c} lies under the old folder: it starts with ?1 and "/".
inline constexpr std::string_view kUnderFolderTest = "substr({c}, 1, length(?1) + 1) = ?1 || '/'";
// The column's value with the old folder replaced by the new one.
inline constexpr std::string_view kRekeyedValue = "?2 || substr({}, length(?1) + 1)";
// The filing folder test: the old folder itself, or anything under it.
inline constexpr std::string_view kFolderOrUnderTest = "{} = ?1 OR {}";
inline constexpr std::string_view kDropNotesAtRekeyedPaths =
    "DELETE FROM notes WHERE path IN (SELECT {} FROM notes WHERE {})";
inline constexpr std::string_view kDropTasksAtRekeyedPaths =
    "DELETE FROM tasks WHERE note_path IN (SELECT {} FROM tasks WHERE {})";
inline constexpr std::string_view kRekeyColumn = "UPDATE OR REPLACE {} SET {} = {} WHERE {}";
inline constexpr std::string_view kRekeyFilingColumn =
    "UPDATE OR REPLACE {} SET {} = ?2 || substr({1}, length(?1) + 1) WHERE {}";

// ---- Links -------------------------------------------------------------------

inline constexpr std::string_view kDeleteLinksFrom = "DELETE FROM links WHERE source_path = ?1";
// A note's links by statements of several rows: kInsertLinksHead, then
// kInsertLinksRow filled with the row's three parameters for each row,
// separated by ", ". ?1 is the source path every row shares; row i (from 0)
// takes ?(3i+2) target path, ?(3i+3) target text, ?(3i+4) position.
inline constexpr std::string_view kInsertLinksHead =
    "INSERT INTO links (source_path, target_path, target_text, position) VALUES ";
inline constexpr std::string_view kInsertLinksRow = "(?1, ?{}, ?{}, ?{})";
// The same insert for the rows of a note that had none, whose writer deletes
// them all when one fails: a failing statement keeps the rows it inserted
// before, so SQLite keeps no journal of the statement's pages to take them
// back.
inline constexpr std::string_view kInsertNewLinksHead =
    "INSERT OR FAIL INTO links (source_path, target_path, target_text, position) VALUES ";
inline constexpr std::string_view kAllLinksForResolving =
    "SELECT source_path, position, target_path, target_text FROM links";
inline constexpr std::string_view kSetLinkTarget =
    "UPDATE links SET target_path = ?1 WHERE source_path = ?2 AND position = ?3";
inline constexpr std::string_view kCountBacklinksPerTarget =
    "SELECT target_path, COUNT(*) FROM links\n"
    "             WHERE target_path IS NOT NULL\n"
    "             GROUP BY target_path";
// The same counts while a bulk fill has dropped idx_links_target: without it
// the grouping sorts every link first (at 100,000 notes some 1.5 s of CPU,
// where the index answers in 0.1 s), so the targets are read in table
// order and counted by the caller.
inline constexpr std::string_view kLinkTargets =
    "SELECT target_path FROM links WHERE target_path IS NOT NULL";
inline constexpr std::string_view kFindBacklinksTo =
    "SELECT l.source_path, COALESCE(n.title, l.source_path) as source_title, l.position\n"
    "             FROM links l\n"
    "             LEFT JOIN notes n ON n.path = l.source_path\n"
    "             WHERE l.target_path = ?1\n"
    "             ORDER BY l.source_path, l.position";
inline constexpr std::string_view kOutgoingTargets =
    "SELECT target_path FROM links\n"
    "             WHERE source_path = ?1 AND target_path IS NOT NULL\n"
    "             GROUP BY target_path ORDER BY MIN(position)";
inline constexpr std::string_view kLinkRows =
    "SELECT source_path, target_path, target_text FROM links";

// ---- Tasks -------------------------------------------------------------------

// A note's tasks by statements of several rows, as its links: ?1 is the
// note's path, row i (from 0) takes ?(4i+2) line, ?(4i+3) text, ?(4i+4)
// checked, ?(4i+5) indent.
inline constexpr std::string_view kInsertTasksHead =
    "INSERT INTO tasks (note_path, line, text, checked, indent) VALUES ";
inline constexpr std::string_view kInsertTasksRow = "(?1, ?{}, ?{}, ?{}, ?{})";
inline constexpr std::string_view kInsertNewTasksHead =
    "INSERT OR FAIL INTO tasks (note_path, line, text, checked, indent) VALUES ";
// Leaves out notes under a hidden folder or with a hidden name, and the
// top-level "Archive" (case-sensitively).
inline constexpr std::string_view kVisibleTaskCondition =
    "t.note_path NOT LIKE '.%' AND t.note_path NOT LIKE '%/.%' AND t.note_path NOT GLOB "
    "'Archive/*'";
inline constexpr std::string_view kListTasks =
    "SELECT t.note_path, n.title, t.line, t.text, t.checked, t.indent\n"
    "             FROM tasks t\n"
    "             LEFT JOIN notes n ON n.path = t.note_path\n"
    "             WHERE {}\n"
    "             ORDER BY COALESCE(n.modified_at, 0) DESC, t.note_path, t.line";
inline constexpr std::string_view kCountOpenTasks =
    "SELECT COUNT(*) FROM tasks t WHERE t.checked = 0 AND {}";
inline constexpr std::string_view kSetTaskChecked =
    "UPDATE tasks SET checked = ?1 WHERE note_path = ?2 AND line = ?3";

// ---- Inbox and filing history --------------------------------------------------

// LIKE compares ASCII letters without case, so "inbox/" and "INBOX/" match.
inline constexpr std::string_view kInboxPattern = "Inbox/%";
inline constexpr std::string_view kNextInboxNote =
    "SELECT path, title, created_at, modified_at, size_bytes\n"
    "             FROM notes\n"
    "             WHERE path LIKE ?1\n"
    "             ORDER BY created_at ASC\n"
    "             LIMIT 1";
inline constexpr std::string_view kFilingHistory = "SELECT path, folder FROM filing_history";
inline constexpr std::string_view kRecordFiling =
    "INSERT INTO filing_history (path, folder, filed_at) VALUES (?1, ?2, ?3)\n"
    "             ON CONFLICT(path) DO UPDATE SET folder = excluded.folder, filed_at = "
    "excluded.filed_at";
inline constexpr std::string_view kForgetFiling = "DELETE FROM filing_history WHERE path = ?1";

}  // namespace velmo::db::sql

#endif  // VELMO_DB_SQL_H_
