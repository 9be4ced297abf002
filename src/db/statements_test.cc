/*
 * Checks how a Database stores notes, links, tasks and filing history by running its operations on
 * a real SQLite file and reading the tables back. A test usually seeds rows through small fixture
 * helpers, calls one operation, then compares whole tables, as lines of text joined by "|", with
 * what should be left. Two themes recur: a replacement that fails must leave the old rows as they
 * were, and a write that would change nothing must not touch the database. Tests of locking and of
 * uncommitted groups open a second connection to the same file, since only another connection can
 * tell committed rows from pending ones.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/database.h"
#include "search/tasks.h"
#include "testing/scratch_folder.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note.h"

namespace velmo::db {
namespace {

using search::ParsedTask;
using vault::ParsedLink;
using velmo::testing::ScratchFolder;
using Rows = std::vector<std::string>;

// Rows inserted, changed or deleted so far on the connection.
int64_t total_changes(Database& db) { return sqlite3_total_changes64(db.connection().handle()); }

// `resolved` must outlive the link, as a resolver's paths do.
ParsedLink link(std::string target, std::optional<std::string_view> resolved, size_t position) {
  // Only `target` is moved in; `resolved` stays a view, so string literals suit it, while a path
  // built at run time needs an owner that outlives the link.
  return ParsedLink{std::move(target), resolved, position};
}

// Gives each test a fresh database in its own folder. The seeding helpers go through the public
// operations rather than raw SQL, so they replace rows exactly as the program would.
class StatementsTest : public ::testing::Test {
 protected:
  // The ASSERT macros return from the function they are in, which a constructor does not allow,
  // hence EXPECT and the explicit check before `db_` is filled.
  StatementsTest() {
    auto opened = Database::open_at(folder_.path() / "db.sqlite");
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    if (opened) db_.emplace(std::move(*opened));
  }

  Database& db() { return *db_; }

  // The times come in the opposite order to NoteRow's, modified before created: note("a.md", 6, 5)
  // stores created 5 and modified 6. The title is derived from the path given here, so after a
  // rename it still tells which row was moved. Size 10 and hash "abc" are the same for every note
  // made this way.
  void note(std::string_view path, int64_t modified_at = 0, int64_t created_at = 0) {
    const std::string title = "T " + std::string(path);
    ASSERT_TRUE(db().upsert_note(NoteRow{path, title, created_at, modified_at, 10, "abc"}));
  }
  // Replaces the whole list of the source, so a second call for the same note drops the links of
  // the first. A failed ASSERT leaves only this helper; the test that called it runs on.
  void links(std::string_view source, const std::vector<ParsedLink>& list) {
    ASSERT_TRUE(db().replace_links_for(source, list)) << "links of " << source;
  }
  void tasks(std::string_view path, const std::vector<ParsedTask>& list) {
    ASSERT_TRUE(db().replace_tasks_for(path, list)) << "tasks of " << path;
  }
  // Leaves the note with exactly this one task, since it replaces the list. To give a note several
  // tasks, pass them together to tasks().
  void task(std::string_view path, uint32_t line, std::string text, bool checked = false) {
    tasks(path, {ParsedTask{std::move(text), 0, line, 0, checked}});
  }
  void filing(std::string_view path, std::string_view folder, int64_t at = 1) {
    ASSERT_TRUE(db().record_filing(path, folder, at));
  }

  // Every row of `sql`, its columns joined by "|", NULL written "-".
  Rows rows(std::string_view sql) {
    // A statement that cannot be prepared fails the test and yields no rows.
    Rows out;
    auto s = db().connection().prepare(sql);
    EXPECT_TRUE(s.has_value()) << s.error().message;
    if (!s) return out;
    // An error while stepping ends the loop just as the last row does, so it would show up as
    // missing rows in the caller's comparison.
    while (s->step().value_or(false)) {
      std::string row;
      for (int i = 0; i < s->column_count(); ++i) {
        if (i > 0) row += "|";
        // NULL is tested before the text is read, which keeps an unresolved link target ("-")
        // distinct from an empty string.
        row += s->is_null(i) ? "-" : std::string(s->text(i));
      }
      out.push_back(row);
    }
    return out;
  }
  Rows notes() { return rows("SELECT path, title FROM notes ORDER BY path"); }
  // Ordered by source and position, not by insertion, so expected rows are listed by position even
  // when a test passes its links in another order.
  Rows link_table() {
    return rows(
        "SELECT source_path, position, target_path, target_text FROM links "
        "ORDER BY source_path, position");
  }
  Rows task_table() { return rows("SELECT note_path, line, text FROM tasks ORDER BY 1, 2"); }
  Rows filing_table() { return rows("SELECT path, folder FROM filing_history ORDER BY 1"); }

  // Declared before `db_` on purpose: members are destroyed in reverse order, so the database is
  // closed before the folder that holds its file goes away.
  ScratchFolder folder_;
  std::optional<Database> db_;
};

TEST_F(StatementsTest, UpsertDeleteAndTheCascadeToLinks) {
  note("a.md");
  note("b.md");
  links("a.md", {link("b", "b.md", 4)});
  links("b.md", {link("a", "a.md", 0)});
  task("a.md", 2, "do it");
  // The path already has a row, so this overwrites it; the next check reads back every column,
  // with created 5, modified 6 and size 7 in that order.
  ASSERT_TRUE(db().upsert_note(NoteRow{"a.md", "New title", 5, 6, 7, "ff"}));
  EXPECT_EQ(rows("SELECT * FROM notes WHERE path = 'a.md'"), Rows{"a.md|New title|5|6|7|ff"});

  ASSERT_TRUE(db().delete_note("a.md"));
  EXPECT_EQ(notes(), Rows{"b.md|T b.md"});
  // Its own links went with its row; the link pointing at it stays until
  // links are resolved again.
  EXPECT_EQ(link_table(), Rows{"b.md|0|a.md|a"});
  EXPECT_EQ(task_table(), Rows{});
}

TEST_F(StatementsTest, CachedStatementsArePreparedOnceAndResetForEachUse) {
  // The statement is looked up by its SQL text; the same text further down has to give back the
  // same pointer.
  auto first = db().connection().cached("SELECT ?1 + 1");
  ASSERT_TRUE(first.has_value());
  (*first)->bind(1, int64_t{1});
  ASSERT_TRUE((*first)->step().value_or(false));
  EXPECT_EQ((*first)->int64(0), 2);
  // Handed out again mid-row: reset, so the next run starts over.
  auto again = db().connection().cached("SELECT ?1 + 1");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  (*again)->bind(1, int64_t{41});
  ASSERT_TRUE((*again)->step().value_or(false));
  // A leftover binding or row from the first use would give 2 here instead of 42.
  EXPECT_EQ((*again)->int64(0), 42);
  // Text that does not compile comes back as an error rather than as a statement.
  EXPECT_FALSE(db().connection().cached("not sql").has_value());
}

TEST_F(StatementsTest, PathsWithRowsHoldNotesAndTaskOnlyPathsOnce) {
  note("a.md");
  task("a.md", 0, "with a row");
  // Tasks may be stored for a path that has no notes row, unlike links, whose source must have
  // one.
  task("ghost.md", 1, "tasks without a notes row");
  auto paths = db().paths_with_rows();
  ASSERT_TRUE(paths.has_value());
  // Sorted first because the order of the returned paths is not part of what is checked.
  std::ranges::sort(*paths);
  EXPECT_EQ(*paths, (std::vector<std::string>{"a.md", "ghost.md"}));

  // Visited as read: the same set once repeats are dropped, every path
  // with rows and nothing else.
  tasks("a.md", {ParsedTask{"one", 0, 1, 0, false}, ParsedTask{"two", 0, 2, 0, false}});
  note("b.md");
  std::vector<std::string> visited;
  ASSERT_TRUE(
      db().visit_paths_with_rows([&](std::string_view path) { visited.emplace_back(path); }));
  // unique() drops only neighbouring equals, so the visited paths must be sorted first. The
  // visitor may report a path more than once; a.md has a notes row and two tasks here.
  std::ranges::sort(visited);
  const auto repeats = std::ranges::unique(visited);
  visited.erase(repeats.begin(), repeats.end());
  EXPECT_EQ(visited, (std::vector<std::string>{"a.md", "b.md", "ghost.md"}));
}

TEST_F(StatementsTest, ReplacingLinksOrTasksFailsWholeAndKeepsThePreviousRows) {
  note("a.md");
  links("a.md", {link("x", std::nullopt, 1)});
  task("a.md", 1, "kept");
  // Two links at one position break the primary key on the second insert.
  const std::vector<ParsedLink> clash = {link("b", "b.md", 7), link("c", "c.md", 7)};
  // The first link of the clash is valid on its own, so a replacement that was not undone could
  // leave position 7 behind or lose the old link at position 1. The table check below rules out
  // both.
  auto failed = db().replace_links_for("a.md", clash);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "DATABASE_ERROR");
  EXPECT_TRUE(failed.error().message().starts_with("Database error: ")) << failed.error().message();
  EXPECT_EQ(link_table(), Rows{"a.md|1|-|x"});

  const std::vector<ParsedTask> twice = {ParsedTask{"one", 0, 3, 0, false},
                                         ParsedTask{"two", 0, 3, 0, false}};
  EXPECT_FALSE(db().replace_tasks_for("a.md", twice).has_value());
  EXPECT_EQ(task_table(), Rows{"a.md|1|kept"});
  // A failed replacement must also close the transaction it opened, or later operations would run
  // inside it.
  EXPECT_FALSE(db().connection().in_transaction());

  // A source without a notes row breaks the foreign key.
  EXPECT_FALSE(db().replace_links_for("ghost.md", clash).has_value());
}

// Links and tasks go in by statements of several rows: every row lands as
// given whatever the count, in rowid order as one insert per row left them,
// and a clash in a later statement still fails the whole replacement.
TEST_F(StatementsTest, ManyLinksAndTasksOfANoteAreWrittenWholeAcrossStatements) {
  note("a.md");
  // Each round replaces the rows of the round before, with counts on both sides of 16 and larger
  // ones. The last round leaves 100 links and 100 tasks, which the checks after the loop rely on.
  for (size_t count : {1u, 15u, 16u, 17u, 33u, 100u}) {
    SCOPED_TRACE(count);
    std::vector<ParsedLink> link_list;
    std::vector<ParsedTask> task_list;
    std::deque<std::string> paths;  // what the links resolve to; a deque keeps them in place
    Rows expected_links, expected_tasks;
    for (size_t i = 0; i < count; ++i) {
      // Every third link is unresolved, so NULL and real targets are mixed within one write. For i
      // = 5 the link row is "25|t5.md|t5" and the task row, as line, text, checked, indent, is
      // "10|t5|1|1"; for i = 3 the link row is "15|-|t3".
      const bool resolved = i % 3 != 0;
      const std::string target = "t" + std::to_string(i);
      link_list.push_back(link(target,
                               resolved ? std::optional<std::string_view>(
                                              paths.emplace_back(target + ".md"))
                                        : std::nullopt,
                               5 * i));
      expected_links.push_back(std::to_string(5 * i) + "|" + (resolved ? target + ".md" : "-") +
                               "|" + target);
      const auto line = static_cast<uint32_t>(2 * i);
      task_list.push_back(ParsedTask{target, 0, line, static_cast<uint32_t>(i % 4), i % 2 == 1});
      expected_tasks.push_back(std::to_string(line) + "|" + target + "|" + std::to_string(i % 2) +
                               "|" + std::to_string(i % 4));
    }
    links("a.md", link_list);
    tasks("a.md", task_list);
    EXPECT_EQ(rows("SELECT position, target_path, target_text FROM links ORDER BY rowid"),
              expected_links);
    EXPECT_EQ(rows("SELECT line, text, checked, indent FROM tasks ORDER BY rowid"), expected_tasks);
  }
  std::vector<ParsedLink> link_clash;
  std::vector<ParsedTask> task_clash;
  for (size_t i = 0; i < 40; ++i) {
    // Positions 0 to 38 are distinct and only the last entry, i = 39, repeats position 0. The
    // clash thus comes after 39 good rows, which must all be taken back. The tasks below do the
    // same with their lines.
    link_clash.push_back(link("c", std::nullopt, i == 39 ? 0 : i));
    task_clash.push_back(ParsedTask{"c", 0, static_cast<uint32_t>(i == 39 ? 0 : i), 0, false});
  }
  EXPECT_FALSE(db().replace_links_for("a.md", link_clash).has_value());
  EXPECT_FALSE(db().replace_tasks_for("a.md", task_clash).has_value());
  // Still the 100 rows of the last round, neither the 39 good ones of the clash nor an empty
  // table.
  EXPECT_EQ(rows("SELECT count(*) FROM links"), Rows{"100"});
  EXPECT_EQ(rows("SELECT count(*) FROM tasks"), Rows{"100"});
}

TEST_F(StatementsTest, ANotesRowsWrittenTogetherFailPartByPart) {
  note("a.md");
  links("a.md", {link("x", std::nullopt, 1)});
  task("a.md", 1, "kept");
  // The group stays open across all three writes below, so each failing part has to be undone on
  // its own without ending the transaction around it.
  auto group = db().begin_group();  // as a scan writes them
  ASSERT_TRUE(group.has_value());
  const NoteRowsOutcome whole =
      db().write_note_rows(NoteRow{"a.md", "New", 5, 6, 7, "ff"}, std::vector{link("b", "b.md", 4)},
                           std::vector{ParsedTask{"t", 0, 2, 0, false}});
  EXPECT_TRUE(whole.ok());
  EXPECT_EQ(rows("SELECT * FROM notes"), Rows{"a.md|New|5|6|7|ff"});
  EXPECT_EQ(link_table(), Rows{"a.md|4|b.md|b"});
  EXPECT_EQ(task_table(), Rows{"a.md|2|t"});

  // A failing part keeps its old rows; the others are written, and the
  // group goes on.
  const std::vector<ParsedLink> link_clash = {link("c", "c.md", 7), link("d", "d.md", 7)};
  const NoteRowsOutcome links_failed =
      db().write_note_rows(NoteRow{"a.md", "Newer", 5, 6, 7, "ff"}, link_clash,
                           std::vector{ParsedTask{"u", 0, 3, 0, false}});
  // Each field of the outcome holds an error if its part failed and is empty if it succeeded, so
  // has_value() being false is the good case here.
  EXPECT_FALSE(links_failed.note_row.has_value());
  ASSERT_TRUE(links_failed.links.has_value());
  EXPECT_EQ(links_failed.links->code(), "DATABASE_ERROR");
  EXPECT_FALSE(links_failed.tasks.has_value());
  EXPECT_EQ(notes(), Rows{"a.md|Newer"});
  EXPECT_EQ(link_table(), Rows{"a.md|4|b.md|b"});
  EXPECT_EQ(task_table(), Rows{"a.md|3|u"});

  // Now the tasks clash while the note and its links are fine, to show that a failure in the last
  // part does not take the other two with it.
  const std::vector<ParsedTask> task_clash = {ParsedTask{"one", 0, 9, 0, false},
                                              ParsedTask{"two", 0, 9, 0, false}};
  const NoteRowsOutcome tasks_failed =
      db().write_note_rows(NoteRow{"a.md", "Newest", 5, 6, 7, "ff"},
                           std::vector{link("e", std::nullopt, 2)}, task_clash);
  EXPECT_FALSE(tasks_failed.note_row.has_value());
  EXPECT_FALSE(tasks_failed.links.has_value());
  EXPECT_TRUE(tasks_failed.tasks.has_value());
  EXPECT_EQ(notes(), Rows{"a.md|Newest"});
  EXPECT_EQ(link_table(), Rows{"a.md|2|-|e"});
  // Task "u" was written by the previous call, whose links failed; it survives because this call's
  // tasks were undone.
  EXPECT_EQ(task_table(), Rows{"a.md|3|u"});
  ASSERT_TRUE(group->commit().has_value());
  EXPECT_FALSE(db().connection().in_transaction());
}

// A note's texts are bound where they lie, not copied: each must have been
// read by the time the write returns, whichever way the rows go in, and no
// statement may keep pointing at them. The caller's buffers are wiped and
// freed after each write (ASan reports a read of them).
TEST(NoteRowTextsTest, AreReadBeforeTheWriteReturnsAndNotKept) {
  // The three ways to write: with no group open, inside a group, and inside a group opened during
  // a bulk fill.
  enum class Way { kAlone, kInAGroup, kInABulkFill };
  const struct {
    const char* name;
    Way way;
  } kCases[] = {{"alone", Way::kAlone},
                {"in a group, read first", Way::kInAGroup},
                {"in a bulk fill's group", Way::kInABulkFill}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    auto db = Database::open_at(folder.path() / "db.sqlite");
    ASSERT_TRUE(db.has_value());
    // The bulk fill encloses the group: it begins before the group and ends after the group's
    // commit. value_or(false) makes both an error and a plain false fail the test.
    if (c.way == Way::kInABulkFill) {
      ASSERT_TRUE(db->begin_bulk_fill().value_or(false));
    }
    // Held outside the branch so that the transaction lives across all the writes; it stays empty
    // when the rows are written alone.
    std::optional<Transaction> group;
    if (c.way != Way::kAlone) {
      auto begun = db->begin_group();
      ASSERT_TRUE(begun.has_value());
      group.emplace(std::move(*begun));
    }
    // Each text longer than a string keeps inline, so each is on the heap.
    const auto write = [&](std::string_view stem, std::string_view title) {
      auto path = std::make_unique<std::string>(std::string(stem) + "/a note of a long name.md");
      auto text = std::make_unique<std::string>(std::string(title) + ", a title of some length");
      // The hash is the first letter of the stem repeated 32 times, 'o' for "one" and 't' for
      // "two", so the two notes have different hashes to compare at the end.
      auto hash = std::make_unique<std::string>(std::string(32, stem.front()));
      auto target = std::make_unique<std::string>("a target of a link, long enough");
      auto task = std::make_unique<std::string>("a task of a note, long enough too");
      // The path buffer serves twice, as the note's key and as the link's resolved target, so two
      // kinds of row read from it.
      const NoteRowsOutcome written = db->write_note_rows(
          NoteRow{*path, *text, 1, 2, 3, *hash}, std::vector{link(*target, *path, 4)},
          std::vector{ParsedTask{*task, 0, 5, 0, false}});
      EXPECT_TRUE(written.ok());
      // Wiping makes a late read visible even without a sanitizer: text bound but read only
      // afterwards would be stored as a run of '#'. The buffers are freed when the lambda returns.
      for (auto* buffer : {path.get(), text.get(), hash.get(), target.get(), task.get()}) {
        std::fill(buffer->begin(), buffer->end(), '#');
      }
    };
    write("one", "First");
    write("two", "Second");
    // Same values as the first write but in new buffers, so comparing them with the stored row
    // must not reach back to the freed ones.
    write("one", "First");  // unchanged, as a rescan finds it
    if (group) {
      ASSERT_TRUE(group->commit().has_value());
    }
    if (c.way == Way::kInABulkFill) {
      ASSERT_TRUE(db->end_bulk_fill().has_value());
    }

    Rows notes;
    auto read = db->connection().prepare(
        "SELECT path || '|' || title || '|' || hash FROM notes ORDER BY path");
    ASSERT_TRUE(read.has_value());
    while (read->step().value_or(false)) notes.emplace_back(read->text(0));
    EXPECT_EQ(notes, (Rows{"one/a note of a long name.md|First, a title of some length|" +
                               std::string(32, 'o'),
                           "two/a note of a long name.md|Second, a title of some length|" +
                               std::string(32, 't')}));
    auto counts = db->connection().prepare(
        "SELECT (SELECT count(*) FROM links WHERE target_text = 'a target of a link, long "
        "enough'), (SELECT count(*) FROM tasks WHERE text = 'a task of a note, long enough too')");
    ASSERT_TRUE(counts.has_value());
    ASSERT_TRUE(counts->step().value_or(false));
    // One link and one task for each of the two notes; the repeated write of "one" adds none.
    EXPECT_EQ(counts->int64(0), 2);
    EXPECT_EQ(counts->int64(1), 2);
  }
}

TEST_F(StatementsTest, RowsAlreadyStoredAsGivenAreNotWrittenAgain) {
  note("a.md", 6, 5);
  // Links in list order (a line's inline links before its wiki links), not
  // position order; tasks likewise.
  const std::vector<ParsedLink> list = {link("b", "b.md", 30), link("c", std::nullopt, 10),
                                        link("d", "d.md", 20)};
  const std::vector<ParsedTask> todo = {ParsedTask{"later", 0, 4, 2, false},
                                        ParsedTask{"first", 0, 1, 0, true}};
  links("a.md", list);
  tasks("a.md", todo);
  // The counter also rises when a row is deleted and inserted again with the same values, so an
  // equal total shows that the rows were left alone, which comparing the tables could not.
  const int64_t before = total_changes(db());
  note("a.md", 6, 5);
  links("a.md", list);
  tasks("a.md", todo);
  // b.md has no notes row, yet an empty list is accepted, as there is no link row to break the
  // foreign key.
  links("b.md", {});  // nothing stored, nothing given
  tasks("b.md", {});
  EXPECT_EQ(total_changes(db()), before);
  EXPECT_FALSE(db().connection().in_transaction());

  // Any difference in any stored value writes the whole replacement.
  struct Case {
    const char* what;
    std::vector<ParsedLink> links;
    std::vector<ParsedTask> tasks;
    Rows link_rows;
    Rows task_rows;
  };
  // The cases build on each other: each one is written over the rows the previous case left, so
  // reordering them changes what is being tested. The first differs from `list` only in "c" now
  // resolving to c.md, the second from the first only in "b" losing its target. Expected links are
  // in position order, 10, 20, 30, though given as 30, 10, 20.
  const Case cases[] = {
      {"a target now resolves",
       {link("b", "b.md", 30), link("c", "c.md", 10), link("d", "d.md", 20)},
       todo,
       {"a.md|10|c.md|c", "a.md|20|d.md|d", "a.md|30|b.md|b"},
       {"a.md|1|first", "a.md|4|later"}},
      {"a target no longer resolves",
       {link("b", std::nullopt, 30), link("c", "c.md", 10), link("d", "d.md", 20)},
       todo,
       {"a.md|10|c.md|c", "a.md|20|d.md|d", "a.md|30|-|b"},
       {"a.md|1|first", "a.md|4|later"}},
      {"a link and a task fewer",
       {link("c", "c.md", 10), link("d", "d.md", 20)},
       {ParsedTask{"first", 0, 1, 0, true}},
       {"a.md|10|c.md|c", "a.md|20|d.md|d"},
       {"a.md|1|first"}},
      {"a link moved, a task checked",
       {link("c", "c.md", 11), link("d", "d.md", 20)},
       {ParsedTask{"first", 0, 1, 0, false}},
       {"a.md|11|c.md|c", "a.md|20|d.md|d"},
       {"a.md|1|first"}},
      {"a text changed, a task indented",
       {link("C", "c.md", 11), link("d", "d.md", 20)},
       {ParsedTask{"first", 0, 1, 4, false}},
       {"a.md|11|c.md|C", "a.md|20|d.md|d"},
       {"a.md|1|first"}},
  };
  for (const Case& c : cases) {
    links("a.md", c.links);
    tasks("a.md", c.tasks);
    EXPECT_EQ(link_table(), c.link_rows) << c.what;
    EXPECT_EQ(task_table(), c.task_rows) << c.what;
  }
  // task_table() leaves out checked and indent, so they are read separately: the last case stored
  // an unchecked task with indent 4.
  EXPECT_EQ(rows("SELECT checked, indent FROM tasks"), Rows{"0|4"});

  // A notes row with one value changed is written.
  for (const NoteRow& row :
       {NoteRow{"a.md", "T a.md", 5, 7, 10, "abc"}, NoteRow{"a.md", "T a.md", 4, 7, 10, "abc"},
        NoteRow{"a.md", "Other", 4, 7, 10, "abc"}, NoteRow{"a.md", "Other", 4, 7, 11, "abc"},
        NoteRow{"a.md", "Other", 4, 7, 11, "abd"}}) {
    // Each row differs from the stored one in a single value, in turn modified 6 to 7, created 5
    // to 4, the title, size 10 to 11 and the hash. A comparison that skipped one of these columns
    // would leave the counter unchanged in that round.
    const int64_t at = total_changes(db());
    ASSERT_TRUE(db().upsert_note(row));
    EXPECT_EQ(total_changes(db()), at + 1) << row.title << " " << row.created_at;
  }
  EXPECT_EQ(rows("SELECT * FROM notes"), Rows{"a.md|Other|4|7|11|abd"});
}

TEST_F(StatementsTest, RenameToItselfChangesNothing) {
  note("a.md");
  links("a.md", {link("a", "a.md", 0)});
  // A rename drops whatever is stored at the new path, as the next test shows. Done blindly with
  // both paths equal, that would drop the note itself.
  ASSERT_TRUE(db().rename_note("a.md", "a.md"));
  ASSERT_TRUE(db().rekey_folder("A", "A"));
  EXPECT_EQ(notes(), Rows{"a.md|T a.md"});
  EXPECT_EQ(link_table(), Rows{"a.md|0|a.md|a"});
}

TEST_F(StatementsTest, RenameOntoAnExistingRowReplacesIt) {
  note("old.md");
  note("new.md");
  note("other.md");
  links("old.md", {link("other", "other.md", 3)});
  links("new.md", {link("stale", "other.md", 9)});
  // One link points at each of the two paths. After the rename both must lead to new.md, while
  // their texts, "old" and "new", stay as written in the note.
  links("other.md", {link("old", "old.md", 0), link("new", "new.md", 5)});
  task("old.md", 1, "moved task");
  task("new.md", 2, "stale task");
  filing("old.md", "Projects");
  filing("new.md", "Elsewhere");

  ASSERT_TRUE(db().rename_note("old.md", "new.md"));
  EXPECT_EQ(notes(), (Rows{"new.md|T old.md", "other.md|T other.md"}));
  EXPECT_EQ(link_table(),
            (Rows{"new.md|3|other.md|other", "other.md|0|new.md|old", "other.md|5|new.md|new"}));
  EXPECT_EQ(task_table(), Rows{"new.md|1|moved task"});
  EXPECT_EQ(filing_table(), Rows{"new.md|Projects"});
}

TEST_F(StatementsTest, RenameWithoutAnOldRowMovesWhatPointsAtIt) {
  note("new.md");
  note("src.md");
  links("src.md", {link("old", "old.md", 0)});
  task("old.md", 4, "orphan task");
  filing("old.md", "Inbox");

  // With no row at old.md there is nothing to replace new.md with, so that row keeps its own
  // title. Incoming links, tasks and filings are still moved, each by its own path column.
  ASSERT_TRUE(db().rename_note("old.md", "new.md"));
  EXPECT_EQ(notes(), (Rows{"new.md|T new.md", "src.md|T src.md"}));
  EXPECT_EQ(link_table(), Rows{"src.md|0|new.md|old"});
  EXPECT_EQ(task_table(), Rows{"new.md|4|orphan task"});
  EXPECT_EQ(filing_table(), Rows{"new.md|Inbox"});
}

TEST_F(StatementsTest, RekeyMovesWholeFolderNamesOnlyAndReplacesRowsAtTheNewKeys) {
  // "AB/z.md" and "A.md" begin with the letter A but do not lie in folder A, so matching on the
  // bare prefix "A" instead of "A/" would move them by mistake. "B/x.md" already occupies the key
  // that "A/x.md" moves to.
  for (std::string_view path : {"A/x.md", "A/sub/y.md", "AB/z.md", "A.md", "B/x.md", "n.md"}) {
    note(path);
  }
  links("n.md", {link("x", "A/x.md", 0), link("y", "A/sub/y.md", 10), link("z", "AB/z.md", 20),
                 link("a", "A.md", 30)});
  links("A/x.md", {link("n", "n.md", 1)});
  links("B/x.md", {link("stale", "n.md", 2)});
  task("A/x.md", 0, "moved");
  task("B/x.md", 0, "stale");
  task("AB/z.md", 0, "stays");
  filing("A/x.md", "A");
  filing("A/sub/y.md", "A/sub");
  filing("n.md", "AB");
  filing("B/x.md", "Stale");

  ASSERT_TRUE(db().rekey_folder("A", "B"));
  EXPECT_EQ(notes(), (Rows{"A.md|T A.md", "AB/z.md|T AB/z.md", "B/sub/y.md|T A/sub/y.md",
                           "B/x.md|T A/x.md", "n.md|T n.md"}));
  // Link targets into the folder follow it; the stale destination's own
  // links went with its row.
  EXPECT_EQ(link_table(), (Rows{"B/x.md|1|n.md|n", "n.md|0|B/x.md|x", "n.md|10|B/sub/y.md|y",
                                "n.md|20|AB/z.md|z", "n.md|30|A.md|a"}));
  EXPECT_EQ(task_table(), (Rows{"AB/z.md|0|stays", "B/x.md|0|moved"}));
  // Both columns are rekeyed: folder "A" becomes "B" and "A/sub" becomes "B/sub", while "AB"
  // stays. The "Stale" filing of B/x.md was replaced by the one moved there.
  EXPECT_EQ(filing_table(), (Rows{"B/sub/y.md|B/sub", "B/x.md|B", "n.md|AB"}));
}

TEST_F(StatementsTest, RekeyCountsCharactersNotBytes) {
  note("É/x.md");
  filing("É/x.md", "É");
  // "É" is one character but two bytes in UTF-8, and SQLite's substr() counts characters in text.
  // Cutting after one character leaves "/x.md" and gives "Ü/x.md"; cutting after two would swallow
  // the slash and give "Üx.md".
  ASSERT_TRUE(db().rekey_folder("É", "Ü"));
  EXPECT_EQ(notes(), Rows{"Ü/x.md|T É/x.md"});
  EXPECT_EQ(filing_table(), Rows{"Ü/x.md|Ü"});
}

TEST_F(StatementsTest, TaskListHidesHiddenAndArchivedNotesCaseSensitively) {
  const struct {
    std::string_view path;
    bool shown;
  } cases[] = {
      {".hidden/n.md", false}, {"a/.b/n.md", false},         {".n.md", false},
      {"Archive/n.md", false}, {"Archive/deep/n.md", false}, {"archive/n.md", true},
      {"Archived/n.md", true}, {"a/b.c/n.md", true},
  };
  for (const auto& c : cases) {
    // All notes share one modification time, so their order in the list is decided by path alone.
    note(c.path, 100);
    task(c.path, 0, "open");
  }
  Rows shown;
  auto listed = db().list_tasks();
  ASSERT_TRUE(listed.has_value());
  for (const TaskRow& row : *listed) shown.push_back(row.note_path);
  Rows expected;
  for (const auto& c : cases) {
    if (c.shown) expected.emplace_back(c.path);
  }
  // Plain byte order, with capitals before small letters: "Archived/n.md", "a/b.c/n.md",
  // "archive/n.md".
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  // Each note has one open task, so the count must leave out the same notes as the list does.
  EXPECT_EQ(db().count_open_tasks().value(), expected.size());
}

TEST_F(StatementsTest, TaskListOrderTitlesAndToggles) {
  note("old.md", 10);
  note("new.md", 20);
  tasks("old.md", {ParsedTask{"b", 0, 5, 2, true}, ParsedTask{"a", 0, 1, 0, false}});
  tasks("new.md", {ParsedTask{"c", 0, 0, 4, false}});
  task("rowless.md", 0, "no row");

  // The most recently modified note comes first, tasks within a note follow their line rather than
  // the order given, and a path without a notes row comes last with no title.
  const std::vector<TaskRow> expected = {
      {"new.md", "T new.md", 0, "c", false, 4},
      {"old.md", "T old.md", 1, "a", false, 0},
      {"old.md", "T old.md", 5, "b", true, 2},
      {"rowless.md", std::nullopt, 0, "no row", false, 0},
  };
  EXPECT_EQ(db().list_tasks().value(), expected);
  // Open tasks are "c", "a" and "no row"; "b" is checked, so it is listed but not counted.
  EXPECT_EQ(db().count_open_tasks().value(), 3u);

  ASSERT_TRUE(db().set_task_checked(true, "old.md", 1));
  ASSERT_TRUE(db().set_task_checked(false, "old.md", 5));
  EXPECT_EQ(rows("SELECT line, checked FROM tasks WHERE note_path = 'old.md' ORDER BY line"),
            (Rows{"1|1", "5|0"}));
}

TEST_F(StatementsTest, NextInboxNoteInAnyLetterCaseAndDepth) {
  EXPECT_EQ(db().next_inbox_note().value(), std::nullopt);
  note("Inbox/late.md", 0, 300);
  note("inbox/deep/early.md", 7, 100);
  note("INBOX/mid.md", 0, 200);
  // This note and the next are older than any real inbox note, so either would be returned if a
  // longer folder name or an Inbox below another folder were taken for the inbox.
  note("Inboxes/earliest.md", 0, 1);
  note("Projects/Inbox/earliest.md", 0, 2);
  const auto next = db().next_inbox_note().value();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->path, "inbox/deep/early.md");
  EXPECT_EQ(next->title, "T inbox/deep/early.md");
  // The folder is reported as "Inbox", neither in the path's own spelling nor with its subfolder
  // "deep".
  EXPECT_EQ(next->folder, "Inbox");
  EXPECT_EQ(next->created_at, 100);
  EXPECT_EQ(next->modified_at, 7);
  EXPECT_EQ(next->size_bytes, 10u);
  EXPECT_FALSE(next->metadata.has_value());
}

TEST_F(StatementsTest, BacklinksOutgoingTargetsAndCounts) {
  note("hub.md");
  note("a.md");
  note("b.md");
  links("a.md", {link("hub", "hub.md", 40), link("b", "b.md", 5), link("missing", std::nullopt, 1),
                 link("hub again", "hub.md", 2), link("b", "b.md", 50)});
  links("b.md", {link("hub", "hub.md", 0)});
  // A link row whose source has no notes row (foreign keys were off).
  ASSERT_TRUE(db().connection()
                  .execute_batch("PRAGMA foreign_keys = OFF;"
                                 "INSERT INTO links VALUES ('gone.md', 'hub.md', 'hub', 3);"
                                 "PRAGMA foreign_keys = ON;")
                  .has_value());

  // One entry for each link, not for each source, ordered by source and then position: a.md
  // appears at 2 and 40. Where the source has no notes row, its path stands in for the title.
  const std::vector<BacklinkRow> backlinks = {{"a.md", "T a.md", 2},
                                              {"a.md", "T a.md", 40},
                                              {"b.md", "T b.md", 0},
                                              {"gone.md", "gone.md", 3}};
  EXPECT_EQ(db().find_backlinks_to("hub.md").value(), backlinks);
  // hub.md first occurs at position 2 and b.md at 5. Their repeats at 40 and 50 add nothing, nor
  // does the unresolved link at position 1.
  EXPECT_EQ(db().outgoing_targets("a.md").value(), (std::vector<std::string>{"hub.md", "b.md"}));
  // hub.md gets two links from a.md, one from b.md and one from gone.md; b.md gets two from a.md.
  // Every link counts, even several from one note.
  EXPECT_EQ(db().count_backlinks_per_target().value(),
            (BacklinkCountMap{{"hub.md", 4}, {"b.md", 2}}));
  // Five links from a.md, one from b.md and the one inserted by hand; the unresolved link is
  // included.
  EXPECT_EQ(db().link_rows().value().size(), 7u);
}

TEST_F(StatementsTest, ReresolveWritesOnlyChangedTargets) {
  const std::vector<std::string> paths = {"a.md", "b.md", "sub/c.md"};
  for (const auto& p : paths) note(p);
  // The stored targets are already what the resolver finds for these paths, with "c" matching
  // sub/c.md by its name alone, so the first pass has nothing to change.
  links("a.md", {link("b", "b.md", 0), link("c", "sub/c.md", 10), link("d", std::nullopt, 20)});
  vault::LinkResolver same(paths);
  const int64_t before = total_changes(db());
  EXPECT_EQ(db().reresolve_links(same).value(), 0u);
  EXPECT_EQ(total_changes(db()), before);

  // "d.md" appears and "b.md" goes: two rows change, one stays.
  const std::vector<std::string> now = {"a.md", "sub/c.md", "d.md"};
  EXPECT_EQ(db().reresolve_links(vault::LinkResolver(now)).value(), 2u);
  EXPECT_EQ(link_table(), (Rows{"a.md|0|-|b", "a.md|10|sub/c.md|c", "a.md|20|d.md|d"}));
}

TEST_F(StatementsTest, AReadThenWriteOperationWaitsForTheOtherConnectionsWrite) {
  note("a.md");
  auto other = Database::open_at(folder_.path() / "db.sqlite");
  ASSERT_TRUE(other.has_value());
  // BEGIN IMMEDIATE takes the write lock at once, before the thread starts, so the rename below is
  // sure to run into an open write or its commit.
  ASSERT_TRUE(
      other->connection()
          .execute_batch("BEGIN IMMEDIATE; INSERT INTO notes VALUES ('b.md', 'B', 0, 0, 0, 'h');")
          .has_value());
  std::jthread writer([&] {
    // The pause gives the rename time to reach the lock while it is still held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(other->connection().execute_batch("COMMIT").has_value());
  });
  // Renaming reads before it writes; it waits for the commit instead of
  // failing as busy.
  EXPECT_TRUE(db().rename_note("a.md", "c.md").has_value());
  writer.join();
  EXPECT_EQ(notes(), (Rows{"b.md|B", "c.md|T a.md"}));
}

TEST_F(StatementsTest, AGroupCommitsOnceAndEachOperationInItStillFailsWhole) {
  auto other = Database::open_at(folder_.path() / "db.sqlite");
  ASSERT_TRUE(other.has_value());
  // Reads through the second connection, which sees only what has been committed; the fixture's
  // own connection would also see the group's pending rows.
  const auto other_notes = [&] {
    Rows out;
    auto s = other->connection().prepare("SELECT path FROM notes ORDER BY path");
    while (s->step().value_or(false)) out.emplace_back(s->text(0));
    return out;
  };
  {
    auto group = db().begin_group();
    ASSERT_TRUE(group.has_value());
    note("a.md");
    links("a.md", {link("b", std::nullopt, 1)});
    // A failing operation takes back only its own work.
    const std::vector<ParsedLink> clash = {link("x", std::nullopt, 2), link("y", std::nullopt, 2)};
    EXPECT_FALSE(db().replace_links_for("a.md", clash).has_value());
    note("b.md");
    EXPECT_EQ(other_notes(), Rows{});  // nothing is written before the commit
    ASSERT_TRUE(group->commit().has_value());
  }
  EXPECT_EQ(other_notes(), (Rows{"a.md", "b.md"}));
  EXPECT_EQ(link_table(), Rows{"a.md|1|-|b"});
  {
    auto group = db().begin_group();
    note("c.md");
    ASSERT_TRUE(db().rename_note("a.md", "d.md").has_value());
  }  // dropped uncommitted: the whole group goes
  // Neither c.md nor the rename to d.md remains, although each operation had succeeded on its own.
  EXPECT_EQ(notes(), (Rows{"a.md|T a.md", "b.md|T b.md"}));
  EXPECT_FALSE(db().connection().in_transaction());
}

TEST_F(StatementsTest, FilingHistoryRecordsReplacesAndForgets) {
  filing("a.md", "Projects", 5);
  // History keeps one row per path, so this replaces "Projects" along with its time, 5, instead of
  // adding a second entry.
  filing("a.md", "Areas", 6);
  filing("b.md", "Inbox", 7);
  EXPECT_EQ(rows("SELECT * FROM filing_history ORDER BY path"),
            (Rows{"a.md|Areas|6", "b.md|Inbox|7"}));
  ASSERT_TRUE(db().forget_filing("a.md"));
  EXPECT_EQ(db().filing_history().value(), (std::vector<FilingRow>{{"b.md", "Inbox"}}));
}

}  // namespace
}  // namespace velmo::db
