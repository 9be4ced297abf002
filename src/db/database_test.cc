#include "db/database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"
#include "db/sqlite.h"
#include "search/tasks.h"
#include "testing/scratch_folder.h"
#include "vault/links.h"

namespace velmo::db {
namespace {

using velmo::testing::ScratchFolder;

// The schema batch as the database's contract gives it, written out by hand:
// 1,754 bytes, blank lines and the "…" (three bytes) of the comment included.
constexpr std::string_view kSchemaBatchFixture =
    "CREATE TABLE IF NOT EXISTS notes (\n"
    "  path         TEXT PRIMARY KEY,\n"
    "  title        TEXT NOT NULL,\n"
    "  created_at   INTEGER NOT NULL,\n"
    "  modified_at  INTEGER NOT NULL,\n"
    "  size_bytes   INTEGER NOT NULL,\n"
    "  hash         TEXT NOT NULL\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_notes_modified ON notes(modified_at DESC);\n"
    "CREATE INDEX IF NOT EXISTS idx_notes_title    ON notes(title COLLATE NOCASE);\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS links (\n"
    "  source_path  TEXT NOT NULL,\n"
    "  target_path  TEXT,\n"
    "  target_text  TEXT NOT NULL,\n"
    "  position     INTEGER NOT NULL,\n"
    "  PRIMARY KEY (source_path, position),\n"
    "  FOREIGN KEY (source_path) REFERENCES notes(path) ON DELETE CASCADE\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_links_target      ON links(target_path);\n"
    "CREATE INDEX IF NOT EXISTS idx_links_target_text ON links(target_text);\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS tasks (\n"
    "  note_path TEXT NOT NULL,\n"
    "  line      INTEGER NOT NULL,  -- 0-based line in frontmatter-stripped content\n"
    "  text      TEXT NOT NULL,     -- line content after the checkbox marker, trimmed\n"
    "  checked   INTEGER NOT NULL,\n"
    "  indent    INTEGER NOT NULL DEFAULT 0,  -- leading-whitespace columns (sub-task depth)\n"
    "  PRIMARY KEY (note_path, line)\n"
    ");\n"
    "\n"
    "CREATE INDEX IF NOT EXISTS idx_tasks_checked ON tasks(checked);\n"
    "\n"
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "  key   TEXT PRIMARY KEY,\n"
    "  value TEXT NOT NULL\n"
    ");\n"
    "-- Where each note was moved to (by its path now), to rank Move to\xE2\x80\xA6's\n"
    "-- suggestions. App state, never written into notes.\n"
    "CREATE TABLE IF NOT EXISTS filing_history (\n"
    "  path      TEXT PRIMARY KEY,\n"
    "  folder    TEXT NOT NULL,\n"
    "  filed_at  INTEGER NOT NULL\n"
    ");\n"
    "\n"
    "-- The Inbox triage mode that kept snoozes here was removed before it\n"
    "-- shipped in a release; drop the table from databases that have it.\n"
    "DROP TABLE IF EXISTS triage_snooze;\n";

// Opens the file through Connection alone, without the schema batch or the migration of open_at.
// Tests use it to plant contents that open_at must cope with, to look at a file that open_at
// refused, and to act as a second connection.
Connection raw_open(const std::filesystem::path& file) {
  auto connection = Connection::open(file, Connection::Mode::kReadWriteCreate);
  EXPECT_TRUE(connection.has_value()) << connection.error().message;
  return std::move(*connection);
}

// The first column of every row of `sql`, as text.
std::vector<std::string> column(Connection& connection, std::string_view sql) {
  std::vector<std::string> out;
  auto statement = connection.prepare(sql);
  EXPECT_TRUE(statement.has_value()) << statement.error().message;
  // The failure is already recorded above; returning no rows lets the rest of the test run and
  // report its own mismatches.
  if (!statement) return out;
  while (statement->step().value_or(false)) out.emplace_back(statement->text(0));
  // A step that fails ends the loop just as the last row does, so a read error shows as missing
  // rows in the caller's comparison.
  return out;
}

// Answers the value only when the query gives exactly one row. Otherwise the text tells the
// number, such as "<0 rows>", which matches none of the literal values expected here and explains
// itself in the failure message.
std::string one(Connection& connection, std::string_view sql) {
  const auto rows = column(connection, sql);
  return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
}

TEST(SchemaBatchTest, IsTheContractsTextByteForByte) {
  // Guards the copy itself: if only this check fails, the fixture was edited; if only the next one
  // fails, the size still holds but the texts differ.
  EXPECT_EQ(kSchemaBatchFixture.size(), 1754u);
  EXPECT_EQ(sql::kSchemaBatch, kSchemaBatchFixture);
}

// Ties the list of indexes a fill rebuilds to the schema batch. An index added to the batch but
// not to the list changes the count, and one written differently in the two places is not found.
TEST(SchemaBatchTest, TheIndexesABulkFillBuildsAreEveryIndexOfTheBatch) {
  size_t in_batch = 0;
  for (size_t at = 0; (at = kSchemaBatchFixture.find("CREATE INDEX", at)) != std::string::npos;
       ++at) {
    // Each match moves the search one character on before the next find, so no statement is
    // counted twice; the batch holds five.
    ++in_batch;
  }
  EXPECT_EQ(std::size(sql::kSecondaryIndexes), in_batch);
  for (std::string_view index : sql::kSecondaryIndexes) {
    // The added newline makes an entry match only if it reaches the end of its line in the batch,
    // so one cut short, even by its semicolon, is not found.
    EXPECT_NE(kSchemaBatchFixture.find(std::string(index) + "\n"), std::string::npos) << index;
  }
}

TEST(OpenAtTest, CreatesTheWholeSchemaWithTheConnectionSettings) {
  ScratchFolder folder;
  auto db = Database::open_at(folder.path() / "db.sqlite");
  ASSERT_TRUE(db.has_value()) << db.error().message;
  Connection& c = db->connection();

  EXPECT_EQ(
      column(c, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"),
      (std::vector<std::string>{"filing_history", "idx_links_target", "idx_links_target_text",
                                "idx_notes_modified", "idx_notes_title", "idx_tasks_checked",
                                "links", "notes", "settings", "tasks"}));
  // SQLite keeps each statement's own text, comments inside it included
  // (it drops only the "IF NOT EXISTS").
  const size_t tasks_at = kSchemaBatchFixture.find("CREATE TABLE IF NOT EXISTS tasks");
  // The first ");" after the table's start is its closing line, since the inner parentheses are
  // followed by a newline. Adding 1 keeps the parenthesis and leaves out the semicolon, which
  // SQLite does not store.
  const size_t tasks_end = kSchemaBatchFixture.find(");", tasks_at) + 1;
  std::string tasks_sql(kSchemaBatchFixture.substr(tasks_at, tasks_end - tasks_at));
  tasks_sql.erase(tasks_sql.find("IF NOT EXISTS "), std::string_view("IF NOT EXISTS ").size());
  EXPECT_EQ(one(c, "SELECT sql FROM sqlite_master WHERE name = 'tasks'"), tasks_sql);

  EXPECT_EQ(one(c, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(one(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(c, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(one(c, "PRAGMA temp_store"), "2");   // MEMORY
  // A negative size counts KiB instead of pages: 16,384 KiB, or 16 MiB.
  EXPECT_EQ(one(c, "PRAGMA cache_size"), "-16384");
  // In bytes. SQLite takes a new page size only while the file is still empty, so this shows that
  // it was set before the first table was made.
  EXPECT_EQ(one(c, "PRAGMA page_size"), "16384");
  EXPECT_EQ(one(c, "PRAGMA user_version"), "1");
  EXPECT_FALSE(c.in_transaction());
}

TEST(OpenAtTest, AddsIndentToAnOldTasksTableAndDropsTheSnoozeTable) {
  ScratchFolder folder;
  const auto file = folder.path() / "db.sqlite";
  {
    Connection old = raw_open(file);
    // This tasks table has no `indent`, and CREATE TABLE IF NOT EXISTS leaves an existing table as
    // it is, so only the separate migration can add the column. The version 7 shows that opening
    // overwrites whatever version it finds.
    ASSERT_TRUE(
        old.execute_batch("CREATE TABLE tasks (note_path TEXT NOT NULL, line INTEGER NOT NULL, "
                          "text TEXT NOT NULL, checked INTEGER NOT NULL, "
                          "PRIMARY KEY (note_path, line));"
                          "INSERT INTO tasks VALUES ('a.md', 3, 'old task', 1);"
                          "CREATE TABLE triage_snooze (path TEXT);"
                          "PRAGMA user_version = 7;")
            .has_value());
  }
  auto db = Database::open_at(file);
  ASSERT_TRUE(db.has_value()) << db.error().message;
  Connection& c = db->connection();
  EXPECT_EQ(column(c, "SELECT name FROM pragma_table_info('tasks')"),
            (std::vector<std::string>{"note_path", "line", "text", "checked", "indent"}));
  EXPECT_EQ(one(c, "SELECT dflt_value FROM pragma_table_info('tasks') WHERE name = 'indent'"), "0");
  // The row written before the column existed must survive, and reads the column's default.
  EXPECT_EQ(one(c, "SELECT text || ',' || indent FROM tasks"), "old task,0");
  EXPECT_EQ(one(c, "SELECT count(*) FROM sqlite_master WHERE name = 'triage_snooze'"), "0");
  EXPECT_EQ(one(c, "PRAGMA user_version"), "1");
  // Made with SQLite's default pages, the file keeps them.
  EXPECT_EQ(one(c, "PRAGMA page_size"), "4096");
}

TEST(OpenAtTest, ReopeningChangesNoSchema) {
  ScratchFolder folder;
  const auto file = folder.path() / "db.sqlite";
  std::string schema_before;
  std::string version_before;
  {
    auto db = Database::open_at(file);
    ASSERT_TRUE(db.has_value());
    // Joins the text of every schema entry into one value. The automatic indexes have a NULL text,
    // which group_concat skips.
    schema_before = one(db->connection(), "SELECT group_concat(sql, ';') FROM sqlite_master");
    version_before = one(db->connection(), "PRAGMA schema_version");
  }
  auto db = Database::open_at(file);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(one(db->connection(), "SELECT group_concat(sql, ';') FROM sqlite_master"),
            schema_before);
  // No ALTER ran: the schema cookie moves with every schema change.
  EXPECT_EQ(one(db->connection(), "PRAGMA schema_version"), version_before);
}

TEST(OpenAtTest, ASchemaStatementThatFailsRollsBackAndReportsSqlitesError) {
  ScratchFolder folder;
  const auto file = folder.path() / "db.sqlite";
  {
    // An index name the batch wants for another table.
    Connection old = raw_open(file);
    // The view takes the name `notes`. IF NOT EXISTS lets the batch's CREATE TABLE pass over it,
    // but the index on notes(modified_at) then fails, because SQLite cannot index a view.
    ASSERT_TRUE(old.execute_batch("CREATE TABLE other (x); CREATE VIEW notes AS SELECT 1 AS x;")
                    .has_value());
  }
  auto db = Database::open_at(file);
  ASSERT_FALSE(db.has_value());
  EXPECT_TRUE(db.error().from_sqlite());
  EXPECT_FALSE(db.error().message.empty());
  Connection after = raw_open(file);
  // The two entries are the table and the view planted above, so the failed batch left nothing
  // behind.
  EXPECT_EQ(one(after, "SELECT count(*) FROM sqlite_master"), "2");  // nothing was created
}

TEST(OpenTest, CreatesTheDataFolderOrSaysWhyNot) {
  ScratchFolder folder;
  // Neither of the two folders exists yet, so the parent has to be made as well.
  auto db = Database::open(folder.path() / "vaults" / "0123456789abcdef");
  ASSERT_TRUE(db.has_value()) << db.error().message();
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.path() / "vaults" / "0123456789abcdef" /
                                               "db.sqlite"));

  // A regular file stands where the parent folder would have to be, so the folder cannot be made,
  // and the error is that of the folder and not of the database.
  folder.write("file", "x");
  auto blocked = Database::open(folder.path() / "file" / "sub");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code(), "IO_ERROR");
}

// ---- Filling an empty database in bulk ----

// The schema's own indexes (not SQLite's automatic ones), name and text.
std::vector<std::string> secondary_indexes(Connection& connection) {
  return column(connection,
                "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                "NULL ORDER BY name");
}

// What decides is whether notes, links and tasks are empty. Filing history does not count, since a
// rebuilt database carries it over and must still be able to fill in bulk, while a single task row
// without a notes row is enough to refuse.
TEST(BulkFillTest, OnlyAnEmptyDatabaseDropsItsIndexes) {
  const struct {
    const char* name;
    std::string_view rows;  // written before the fill starts
    // Both the answer expected of begin_bulk_fill and whether the indexes must be gone after it.
    bool fills;
  } kCases[] = {
      {"nothing", "", true},
      {"only filing history", "INSERT INTO filing_history VALUES ('a.md', 'A', 1)", true},
      {"a notes row", "INSERT INTO notes VALUES ('a.md', 'A', 0, 0, 1, 'h')", false},
      {"only a task row", "INSERT INTO tasks VALUES ('a.md', 0, 'do', 0, 0)", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    auto db = Database::open_at(folder.path() / "db.sqlite");
    ASSERT_TRUE(db.has_value());
    ASSERT_EQ(secondary_indexes(db->connection()).size(), 5u);
    ASSERT_TRUE(db->connection().execute_batch(c.rows).has_value());

    auto begun = db->begin_bulk_fill();
    ASSERT_TRUE(begun.has_value()) << begun.error().message();
    EXPECT_EQ(*begun, c.fills);
    // Covers both outcomes: a fill that starts drops every index, and a refused one leaves them in
    // place.
    EXPECT_EQ(secondary_indexes(db->connection()).empty(), c.fills);
    EXPECT_FALSE(db->connection().in_transaction());
  }
}

TEST(BulkFillTest, EndingTheFillBuildsTheIndexesAsTheSchemaWritesThem) {
  ScratchFolder folder;
  auto db = Database::open_at(folder.path() / "db.sqlite");
  ASSERT_TRUE(db.has_value());
  Connection& c = db->connection();
  // Taken before the fill drops them, names and text, to be compared with what the end of the fill
  // builds.
  const auto fresh = secondary_indexes(c);
  // With value_or(false) an error fails the test just as a refusal does.
  ASSERT_TRUE(db->begin_bulk_fill().value_or(false));
  EXPECT_EQ(one(c, "PRAGMA cache_size"), "-4096");  // the fill's smaller cache
  ASSERT_TRUE(c.execute_batch("INSERT INTO notes VALUES ('a.md', 'A', 0, 5, 1, 'h');"
                              "INSERT INTO notes VALUES ('b.md', 'b', 0, 7, 1, 'h');"
                              "INSERT INTO links VALUES ('a.md', 'b.md', 'b', 3);"
                              "INSERT INTO links VALUES ('b.md', NULL, 'gone', 0);"
                              "INSERT INTO tasks VALUES ('a.md', 2, 'do', 1, 0);")
                  .has_value());

  ASSERT_TRUE(db->end_bulk_fill().has_value());
  EXPECT_EQ(secondary_indexes(c), fresh);
  EXPECT_EQ(one(c, "PRAGMA integrity_check"), "ok");  // every index holds every row
  EXPECT_EQ(db->find_backlinks_to("b.md").value_or(std::vector<BacklinkRow>{}),
            (std::vector<BacklinkRow>{{"a.md", "A", 3}}));
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(one(c, "PRAGMA temp_store"), "2");  // back in memory once the indexes are built
  EXPECT_EQ(one(c, "PRAGMA cache_size"), "-16384");

  // Nothing missing: nothing changes, and a database with rows is no fill.
  const std::string version = one(c, "PRAGMA schema_version");
  ASSERT_TRUE(db->end_bulk_fill().has_value());
  // Here the fallback is true, so that an error cannot pass for the expected refusal.
  EXPECT_EQ(db->begin_bulk_fill().value_or(true), false);
  // SQLite raises schema_version with each schema change, so an equal number means that no index
  // was dropped or built again.
  EXPECT_EQ(one(c, "PRAGMA schema_version"), version);
}

// A fill has no index on the link targets, so it counts them another way:
// the counts must be those the index gives once built.
TEST(BulkFillTest, BacklinkCountsDuringAFillAreThoseAfterIt) {
  ScratchFolder folder;
  auto db = Database::open_at(folder.path() / "db.sqlite");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->begin_bulk_fill().value_or(false));
  // No note has a notes row here, which works because a fill does not check links against notes.
  // Two links of a.md and one of b.md point at hub.md, giving 3; the link without a target counts
  // for no note.
  ASSERT_TRUE(db->connection()
                  .execute_batch("INSERT INTO links VALUES ('a.md', 'hub.md', 'hub', 0);"
                                 "INSERT INTO links VALUES ('a.md', 'b.md', 'b', 5);"
                                 "INSERT INTO links VALUES ('a.md', 'hub.md', 'Hub', 9);"
                                 "INSERT INTO links VALUES ('b.md', NULL, 'gone', 0);"
                                 "INSERT INTO links VALUES ('b.md', 'hub.md', 'hub', 4);")
                  .has_value());
  const BacklinkCountMap expected{{"hub.md", 3}, {"b.md", 1}};

  EXPECT_EQ(db->count_backlinks_per_target().value_or(BacklinkCountMap{}), expected);
  ASSERT_TRUE(db->end_bulk_fill().has_value());
  EXPECT_EQ(db->count_backlinks_per_target().value_or(BacklinkCountMap{}), expected);
}

// During a fill the rows are replaced without being read back first: what
// another connection wrote meanwhile, and what the fill itself wrote before,
// must still end exactly replaced, never doubled or kept.
TEST(BulkFillTest, RowsWrittenDuringAFillReplaceWhateverIsThere) {
  ScratchFolder folder;
  const auto file = folder.path() / "db.sqlite";
  auto db = Database::open_at(file);
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->begin_bulk_fill().value_or(false));
  Connection other = raw_open(file);
  ASSERT_TRUE(other
                  .execute_batch("INSERT INTO notes VALUES ('a.md', 'Old', 1, 1, 1, 'h0');"
                                 "INSERT INTO links VALUES ('a.md', NULL, 'stale', 0);"
                                 "INSERT INTO links VALUES ('a.md', NULL, 'stale', 99);"
                                 "INSERT INTO tasks VALUES ('a.md', 7, 'stale', 0, 0);")
                  .has_value());

  const std::vector<vault::ParsedLink> links = {{"b", "b.md", 0}, {"gone", std::nullopt, 12}};
  const std::vector<search::ParsedTask> tasks = {{"do it", 3, 1, 2, true}};
  const NoteRow row{"a.md", "A", 5, 6, 40, "h1"};
  for (int pass = 0; pass < 2; ++pass) {  // the second writes what the first did
    SCOPED_TRACE(pass);
    EXPECT_TRUE(db->write_note_rows(row, links, tasks).ok());
    Connection& c = db->connection();
    // The columns are joined without separators: title "A", times 5 and 6, size 40 and hash "h1"
    // give "A5640h1". In the links below, "-" stands for a target that is NULL.
    EXPECT_EQ(column(c,
                     "SELECT title || created_at || modified_at || size_bytes || hash "
                     "FROM notes"),
              std::vector<std::string>{"A5640h1"});
    EXPECT_EQ(column(c,
                     "SELECT source_path || ifnull(target_path, '-') || target_text || "
                     "position FROM links ORDER BY position"),
              (std::vector<std::string>{"a.mdb.mdb0", "a.md-gone12"}));
    EXPECT_EQ(column(c, "SELECT note_path || line || text || checked || indent FROM tasks"),
              std::vector<std::string>{"a.md1do it12"});
  }
  ASSERT_TRUE(db->end_bulk_fill().has_value());
  EXPECT_EQ(one(db->connection(), "PRAGMA integrity_check"), "ok");
}

// Inside a fill's row group, the rows of a note that has none are written
// without a savepoint of their own; whatever fails, they end as the rows
// written in a savepoint end (a fill without a group writes them so).
TEST(BulkFillTest, ANoteWithoutRowsEndsAsASavepointWouldLeaveIt) {
  using Links = std::vector<vault::ParsedLink>;
  using Tasks = std::vector<search::ParsedTask>;
  const struct Case {
    const char* name;
    Links links;
    Tasks tasks;
    bool links_fail, tasks_fail;
  } cases[] = {
      {"whole", {{"b", "b.md", 0}, {"gone", std::nullopt, 12}}, {{"do it", 3, 1, 2, true}},
       false, false},
      {"no rows", {}, {}, false, false},
      {"link clash", {{"b", "b.md", 4}, {"c", std::nullopt, 4}}, {{"kept", 9, 2, 0, false}},
       true, false},
      {"task clash", {{"b", "b.md", 4}}, {{"one", 0, 9, 0, false}, {"two", 0, 9, 0, true}},
       false, true},
  };
  // Reads the three tables in a fixed order, so that the contents left by the two runs can be
  // compared as a whole.
  const auto tables = [](Connection& c) {
    return std::vector<std::vector<std::string>>{
        column(c, "SELECT path || title || created_at || modified_at || size_bytes || hash "
                  "FROM notes ORDER BY path"),
        column(c, "SELECT source_path || ifnull(target_path, '-') || target_text || position "
                  "FROM links ORDER BY source_path, position"),
        column(c, "SELECT note_path || line || text || checked || indent FROM tasks "
                  "ORDER BY note_path, line"),
    };
  };
  // Indexed by `grouped`: [0] for the run without a group, [1] for the run inside one.
  std::vector<std::vector<std::string>> written[2];
  for (const bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "in a group" : "alone");
    ScratchFolder folder;
    auto db = Database::open_at(folder.path() / "db.sqlite");
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->begin_bulk_fill().value_or(false));
    // Declared after `db`, so that it is destroyed first: a group still open when an assertion
    // leaves the test is rolled back while its connection exists.
    std::optional<Transaction> group;
    if (grouped) group.emplace(std::move(db->begin_group().value()));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string path = std::string(c.name) + ".md";
      const NoteRowsOutcome outcome =
          db->write_note_rows({path, c.name, 1, 2, 3, "h"}, c.links, c.tasks);
      // The notes row is written in every case, even when the links or the tasks beside it are
      // refused.
      EXPECT_FALSE(outcome.note_row.has_value());
      EXPECT_EQ(outcome.links.has_value(), c.links_fail);
      EXPECT_EQ(outcome.tasks.has_value(), c.tasks_fail);
    }
    // A note that has rows by now has them replaced, as before.
    const Links again = {{"again", std::nullopt, 1}};
    // whole.md had two links and a task from the first case; one link and no task must be left.
    EXPECT_TRUE(db->write_note_rows({"whole.md", "W", 4, 5, 6, "h2"}, again, {}).ok());
    if (group) {
      // Has to come before end_bulk_fill, which requires that no group is open.
      ASSERT_TRUE(group->commit().has_value());
    }
    written[grouped] = tables(db->connection());
    ASSERT_TRUE(db->end_bulk_fill().has_value());
    EXPECT_EQ(one(db->connection(), "PRAGMA integrity_check"), "ok");
  }
  EXPECT_EQ(written[true], written[false]);
  // Equal runs could still be equally wrong, so the contents are checked too. Each string is path,
  // title, times 1 and 2, size 3 and hash; whole.md shows the values of its second write.
  EXPECT_EQ(written[true][0],
            (std::vector<std::string>{"link clash.mdlink clash123h", "no rows.mdno rows123h",
                                      "task clash.mdtask clash123h", "whole.mdW456h2"}));
  EXPECT_EQ(written[true][1],
            (std::vector<std::string>{"task clash.mdb.mdb4", "whole.md-again1"}));
  // Only the task beside the clashing links is left: the clashing tasks were both refused, and
  // those of whole.md were replaced by none.
  EXPECT_EQ(written[true][2], std::vector<std::string>{"link clash.md2kept00"});
}

// A fill does not check links against notes while it runs: what the check
// would refuse or the cascade would delete is done by hand, and the check is
// back once the fill ends.
TEST(BulkFillTest, LinksStayTiedToTheirNotesWhileTheForeignKeyIsOff) {
  ScratchFolder folder;
  auto db = Database::open_at(folder.path() / "db.sqlite");
  ASSERT_TRUE(db.has_value());
  Connection& c = db->connection();
  ASSERT_TRUE(db->begin_bulk_fill().value_or(false));
  EXPECT_EQ(one(c, "PRAGMA foreign_keys"), "0");
  // Makes the notes row of one path fail on demand, to see what becomes of the links and tasks
  // that come with it while SQLite does not check them.
  ASSERT_TRUE(c.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON notes "
                              "WHEN NEW.path = 'bad.md' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .has_value());

  const std::vector<vault::ParsedLink> links = {{"b", "b.md", 0}};
  const std::vector<search::ParsedTask> tasks = {{"do it", 3, 1, 0, false}};
  EXPECT_TRUE(db->write_note_rows({"a.md", "A", 1, 2, 3, "h"}, links, tasks).ok());
  const NoteRowsOutcome refused = db->write_note_rows({"bad.md", "B", 1, 2, 3, "h"}, links, tasks);
  EXPECT_TRUE(refused.note_row.has_value());
  EXPECT_TRUE(refused.links.has_value());  // what the foreign key refuses
  // The tasks table has no foreign key, so the tasks are written even without a notes row.
  EXPECT_FALSE(refused.tasks.has_value());
  EXPECT_EQ(column(c, "SELECT source_path FROM links"), std::vector<std::string>{"a.md"});

  ASSERT_TRUE(db->write_note_rows({"c.md", "C", 1, 2, 3, "h"}, links, {}).ok());
  ASSERT_TRUE(db->delete_note("c.md").has_value());  // its links go with it
  EXPECT_EQ(column(c, "SELECT source_path FROM links"), std::vector<std::string>{"a.md"});

  ASSERT_TRUE(db->end_bulk_fill().has_value());
  EXPECT_EQ(one(c, "PRAGMA foreign_keys"), "1");
  EXPECT_TRUE(column(c, "PRAGMA foreign_key_check").empty());
  // none.md has no notes row, so its links are refused again now that the fill is over.
  EXPECT_FALSE(db->replace_links_for("none.md", links).has_value());
}

TEST(BulkFillTest, AFillThatNeverEndedIsMendedByTheNextOpening) {
  ScratchFolder folder;
  const auto file = folder.path() / "db.sqlite";
  std::vector<std::string> fresh;
  {
    auto db = Database::open_at(file);
    ASSERT_TRUE(db.has_value());
    fresh = secondary_indexes(db->connection());
    // The connection closes at the end of this block without end_bulk_fill, leaving a file whose
    // indexes are missing, as a crash would.
    ASSERT_TRUE(db->begin_bulk_fill().value_or(false));
  }
  auto db = Database::open_at(file);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(secondary_indexes(db->connection()), fresh);
}

// The bytes the connection's page cache holds.
int cache_bytes(Connection& connection) {
  int used = 0, highest = 0;
  // The call also needs a place for a highest value, which is not used here. The last argument, 0,
  // leaves the counters as they are.
  sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return used;
}

TEST(DatabaseTest, TheCacheIsReleasedAndHeldSmallWithEveryRowStillReadable) {
  ScratchFolder folder;
  auto db = Database::open_at(folder.path() / "db.sqlite");
  ASSERT_TRUE(db.has_value());
  Connection& c = db->connection();
  // Enough rows for some hundreds of pages in the cache.
  ASSERT_TRUE(c.execute_batch("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                              " WHERE i < 5000) INSERT INTO notes SELECT 'note ' || i || '.md',"
                              " printf('%.200c', 'x'), 0, i, 1, 'h' FROM n")
                  .has_value());
  // The sum of 1 to 5,000 is 5,000 × 5,001 / 2 = 12,502,500, so a single missing row would show.
  ASSERT_EQ(one(c, "SELECT sum(modified_at) FROM notes"), "12502500");
  const int filled = cache_bytes(c);
  // The titles alone take 5,000 × 200 = 1,000,000 bytes. Without a cache this full, the drop
  // checked below would prove little.
  ASSERT_GT(filled, 500'000);

  db->release_cache_memory();
  EXPECT_LT(cache_bytes(c), filled / 10);
  EXPECT_EQ(one(c, "SELECT sum(modified_at) FROM notes"), "12502500");
  // The notes have no tasks and their paths all differ, so there is one path for each row.
  EXPECT_EQ(db->paths_with_rows().value_or(std::vector<std::string>{}).size(), 5000u);

  db->set_cache_small(true);
  EXPECT_EQ(one(c, "PRAGMA cache_size"), "-4096");
  db->set_cache_small(false);
  EXPECT_EQ(one(c, "PRAGMA cache_size"), "-16384");
}

// ---- The wrapper ----

TEST(SqliteTest, FillTemplateCountsPlainSlotsApartFromNumberedOnes) {
  EXPECT_EQ(fill_template("a {} b {} c", {"1", "2"}), "a 1 b 2 c");
  // Three values fill four places, as `col` is used twice. The ?1 and ?2 are SQL parameters and
  // pass through untouched.
  EXPECT_EQ(fill_template(sql::kRekeyFilingColumn, {"t", "col", "test"}),
            "UPDATE OR REPLACE t SET col = ?2 || substr(col, length(?1) + 1) WHERE test");
  // Braces around anything but a number are no slot and stay in the text.
  EXPECT_EQ(fill_template("no slots {c}", {}), "no slots {c}");
}

TEST(SqliteTest, TransactionGuardRollsBackWhatWasNotCommitted) {
  ScratchFolder folder;
  Connection c = raw_open(folder.path() / "t.sqlite");
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t (x INTEGER PRIMARY KEY)").has_value());
  {
    // Nothing commits this one, so leaving the block must roll back the insert.
    auto transaction = Transaction::begin(c);
    ASSERT_TRUE(transaction.has_value());
    ASSERT_TRUE(c.execute_batch("INSERT INTO t VALUES (1)").has_value());
    EXPECT_TRUE(c.in_transaction());
  }
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(one(c, "SELECT count(*) FROM t"), "0");
  {
    auto transaction = Transaction::begin(c);
    ASSERT_TRUE(c.execute_batch("INSERT INTO t VALUES (2)").has_value());
    ASSERT_TRUE(transaction->commit().has_value());
  }
  // Only the committed row is there: the guard's end after a commit undoes nothing, and the 1
  // rolled back earlier has not returned.
  EXPECT_EQ(one(c, "SELECT x FROM t"), "2");
}

TEST(SqliteTest, AnUnexpectedParameterFailsTheStep) {
  ScratchFolder folder;
  Connection c = raw_open(folder.path() / "t.sqlite");
  auto statement = c.prepare("SELECT ?1");
  ASSERT_TRUE(statement.has_value());
  // The statement has a single parameter, so the second bind is out of range. Binds are chained
  // and give no result to check, so the error has to be kept and reported by the step.
  statement->bind(1, int64_t{5}).bind(2, "unexpected");
  auto row = statement->step();
  ASSERT_FALSE(row.has_value());
  EXPECT_EQ(row.error().primary_code(), 25);  // SQLITE_RANGE
  // A prepared statement is one statement: text after the first is refused and not silently
  // dropped.
  EXPECT_FALSE(c.prepare("SELECT 1; SELECT 2").has_value());
}

}  // namespace
}  // namespace velmo::db
