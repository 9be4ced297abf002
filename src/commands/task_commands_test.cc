// The task, backlink and filing commands through their handlers, on a
// scratch vault whose AppState holds a notes database and an indexer slot
// that hands the queued jobs to the test: the answers, the files byte for
// byte, the rows, the jobs and the diagnostic lines.
#include "commands/task_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command_test_fixture.h"
#include "search/tasks.h"
#include "vault/links.h"
#include "vault/note.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using search::index::IndexJob;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The helpers split the work as the program does: write() and read() touch only the files under
// root_, index_note() fills the rows an indexer run would leave, and toggle(), tasks() and
// backlinks() go through the command handlers. A test that needs rows has to write the file and
// open the database before it calls index_note().
class TaskCommandsTest : public CommandTestFixture {
 protected:
  void write(std::string_view rel, std::string_view text) {
    // Missing parent folders are made first, since opening the stream does not create them. Binary
    // mode keeps CR LF as given, and the temporary stream is closed at the end of the statement,
    // so the next line already sees the whole file.
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  std::string read(std::string_view rel) {
    // A missing file reads as "", so a test that cares about the difference has to ask fs::exists
    // as well.
    std::ifstream in(root_ / rel, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Records the note at `rel` as the indexer would: its row, links and tasks.
  void index_note(std::string_view rel, std::vector<vault::ParsedLink> links = {}) {
    // The ASSERTs in this helper return from the helper only; the calling test runs on with
    // whatever rows were stored by then.
    auto note = vault::Note::read(root_, rel);
    ASSERT_TRUE(note.has_value()) << note.error().message();
    ASSERT_TRUE(database().upsert_note(*note).has_value());
    ASSERT_TRUE(database().replace_links_for(rel, links).has_value());
    // Tasks are taken from the body without the header, the same text toggle_task_in_file
    // searches, so the line numbers in the rows and those passed to toggle() agree.
    const auto tasks = search::extract_tasks_from_content(note->markdown_content);
    ASSERT_TRUE(database().replace_tasks_for(rel, tasks).has_value());
  }

  runtime::CommandOutcome toggle(std::string_view path, uint32_t line, std::string_view text,
                                 bool want) {
    return invoke(
        toggle_task, "toggle_task",
        Json{{"path", path}, {"line", line}, {"expectedText", text}, {"wantChecked", want}});
  }
  Json tasks() {
    auto listed = invoke(list_tasks, "list_tasks", Json::object());
    EXPECT_TRUE(listed.has_value());
    return listed.value_or(Json());
  }
  Json backlinks(std::string_view note) {
    auto found = invoke(find_backlinks, "find_backlinks", Json{{"notePath", note}});
    // The streamed message is evaluated only when the check fails, so error() is not read on an
    // answer that holds a value.
    EXPECT_TRUE(found.has_value()) << found.error().json();
    return found.value_or(Json());
  }
  // A failed query gives an empty list, which would satisfy IsEmpty(); the EXPECT_TRUE is what
  // makes the test fail then.
  std::vector<db::FilingRow> filings() {
    auto rows = database().filing_history();
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<db::FilingRow>{});
  }
};

// The keys stand in the order toggle_answer writes them. ordered_json compares objects as
// sequences, so swapping the two would make equal answers differ.
nlohmann::ordered_json toggled(bool found, bool checked) {
  return nlohmann::ordered_json{{"toggled", found}, {"checked", checked}};
}

// The double blank and the trailing blanks in the header would be lost if the header were parsed
// and written out again, and the box in the prose line would change if boxes were matched without
// regard to the task. Comparing the whole file catches both.
TEST_F(TaskCommandsTest, ToggleChangesOnlyTheBoxByteCountingLinesFromTheBody) {
  // A three-line header: line 0 is the first line after it.
  const std::string before =
      "---\ntags: [a,  b]   \n---\n- [ ] first\n  - [x] second\n\nprose [ ] here\n";
  write("Projects/plan.md", before);
  open_vault();
  open_database();
  catch_jobs();
  index_note("Projects/plan.md");

  auto answer = toggle("Projects/plan.md", 0, "first", true);
  ASSERT_TRUE(answer.has_value()) << answer.error().json();
  EXPECT_EQ(*answer, toggled(true, true));
  std::string expected = before;
  // find() gives the offset of the "[", and one further is the mark. A toggle swaps one byte for
  // another, so offsets found in `before` stay right for the second toggle too.
  expected[before.find("[ ] first") + 1] = 'x';
  EXPECT_EQ(read("Projects/plan.md"), expected);
  EXPECT_THAT(queued_jobs(), ElementsAre(IndexJob::changed("Projects/plan.md")));

  answer = toggle("Projects/plan.md", 1, "second", false);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, toggled(true, false));
  expected[before.find("[x] second") + 1] = ' ';
  EXPECT_EQ(read("Projects/plan.md"), expected);

  // The task list shows both toggles while the indexer has not run, and the
  // note's row has the new text's hash.
  const Json listed = tasks();
  ASSERT_EQ(listed.size(), 2u);
  // The title carries the checked box, so it comes from the note as read back after the first
  // write: the row index_note stored was made while the box was still empty.
  EXPECT_EQ(listed[0].dump(),
            R"({"notePath":"Projects/plan.md","noteTitle":"- [x] first","line":0,"text":"first",)"
            R"("checked":true,"indent":0})");
  EXPECT_EQ(listed[1]["checked"], false);
  EXPECT_EQ(listed[1]["indent"], 2);
  auto note = vault::Note::read(root_, "Projects/plan.md");
  auto row = database().connection().prepare("SELECT hash FROM notes WHERE path = ?1");
  ASSERT_TRUE(row.has_value());
  // Parameters are numbered from 1 and result columns from 0, as in SQLite. step() has to yield
  // true, meaning a row is there, before the column is read.
  row->bind(1, std::string_view("Projects/plan.md"));
  ASSERT_TRUE(row->step().value_or(false));
  EXPECT_EQ(row->text(0), note->hash);
}

// The file keeps its own line ends, whichever they are: a toggle changes
// the box's byte and no other.
TEST_F(TaskCommandsTest, ToggleKeepsEveryLineEndOfTheFile) {
  open_vault();
  const struct {
    std::string_view layout;
    std::string_view text;
    uint32_t line;  // of the task "b", counted in the body
  } cases[] = {
      {"LF", "- [ ] a\n- [ ] b\n", 1},
      {"CR LF", "- [ ] a\r\n- [ ] b\r\n", 1},
      {"mixed", "- [ ] a\r\n\n- [ ] b\r\nend\n", 2},
      {"no final line end", "- [ ] a\r\n- [ ] b", 1},
      {"CR LF header, LF body", "---\r\ntags: [x]\r\n---\r\n- [ ] a\n- [ ] b\n", 1},
      {"LF header, CR LF body", "---\ntags: [x]\n---\n- [ ] a\r\n- [ ] b\r\n", 1},
      {"blank lines after the header", "---\r\ntags: [x]\r\n---\r\n\r\n\n- [ ] a\r\n- [ ] b", 1},
      {"header that is no mapping", "---\r\nkey: [open\r\n---\r\n- [ ] a\r\n- [ ] b\r\n", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    write("t.md", c.text);
    // Calls the file step directly, so neither a database nor an indexer slot is needed. Each case
    // overwrites t.md, so none depends on the one before.
    auto toggle = toggle_task_in_file(root_, "t.md", c.line, "b", true);
    ASSERT_TRUE(toggle.has_value()) << toggle.error().message();
    EXPECT_TRUE(toggle->found);
    EXPECT_TRUE(toggle->saved.has_value());
    std::string expected(c.text);
    expected[expected.find("[ ] b") + 1] = 'x';
    EXPECT_EQ(read("t.md"), expected);
  }
}

TEST_F(TaskCommandsTest, AToggleThatFindsNothingToChangeWritesNothingAndQueuesNothing) {
  const std::string text = "- [ ] buy milk\n- [x] done already\n";
  write("list.md", text);
  open_vault();
  open_database();
  catch_jobs();
  // Setting the file's time back an hour makes a rewrite with identical bytes visible: it would
  // move the time to now, while the comparison of the text alone would still pass.
  const fs::file_time_type stamp = fs::last_write_time(root_ / "list.md") - std::chrono::hours(1);
  fs::last_write_time(root_ / "list.md", stamp);

  // The first three cases match no task and answer false for both keys, even though true was
  // wanted. The last two match a task already in the wanted state, so `checked` repeats the wanted
  // value. The note is not indexed here, because the match is made against the file and not
  // against the rows.
  const struct {
    uint32_t line;
    std::string_view text;
    bool want;
    Json answer;
  } cases[] = {
      {0, "buy bread", true, toggled(false, false)},   // edited meanwhile
      {1, "buy milk", true, toggled(false, false)},    // right text, wrong line
      {0, "buy mil", true, toggled(false, false)},     // text matched exactly only
      {0, "buy milk", false, toggled(true, false)},    // already unchecked
      {1, "done already", true, toggled(true, true)},  // already checked
  };
  for (const auto& c : cases) {
    auto answer = toggle("list.md", c.line, c.text, c.want);
    ASSERT_TRUE(answer.has_value()) << c.text;
    EXPECT_EQ(*answer, c.answer) << c.text;
  }
  EXPECT_EQ(read("list.md"), text);
  EXPECT_EQ(fs::last_write_time(root_ / "list.md"), stamp) << "the file was rewritten";
  EXPECT_THAT(queued_jobs(), IsEmpty());
}

TEST_F(TaskCommandsTest, AFileChangedOrRemovedBetweenReadAndWriteIsNeverOverwritten) {
  open_vault();
  write("a.md", "- [ ] task\n");
  // The hook runs between the read and check_base, so the hash taken at the read no longer fits
  // the file. The task line itself is unchanged, which shows that a change elsewhere in the note
  // is enough for a CONFLICT.
  auto changed = toggle_task_in_file(root_, "a.md", 0, "task", true,
                                     [&] { write("a.md", "- [ ] task\nadded elsewhere\n"); });
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().code(), "CONFLICT");
  EXPECT_EQ(read("a.md"), "- [ ] task\nadded elsewhere\n");

  // The refused toggle left the box empty, so this call again finds something to change and
  // reaches the hook. With the box already checked it would return before the hook and report
  // success.
  auto gone =
      toggle_task_in_file(root_, "a.md", 0, "task", true, [&] { fs::remove(root_ / "a.md"); });
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "NOTE_GONE");
  EXPECT_FALSE(fs::exists(root_ / "a.md"));

  // Through the command, a missing note is the read's own error.
  EXPECT_EQ(failure_of(toggle("a.md", 0, "task", true))["code"], "NOTE_NOT_FOUND");
}

TEST_F(TaskCommandsTest, WithoutADatabaseTheNoteIsStillWrittenAndQueued) {
  write("a.md", "- [ ] task\n");
  open_vault();
  catch_jobs();
  auto answer = toggle("a.md", 0, "task", true);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, toggled(true, true));
  EXPECT_EQ(read("a.md"), "- [x] task\n");
  EXPECT_THAT(queued_jobs(), ElementsAre(IndexJob::changed("a.md")));
}

TEST_F(TaskCommandsTest, AFailedRecordIsADiagnosticLineNotTheCommandsError) {
  write("a.md", "- [ ] task\n");
  open_vault();
  open_database();
  catch_jobs();
  // The notes table stays, so the failure comes from the part of the record that needs the tasks
  // table. By then the file is already written, which is why the command still answers with
  // success and queues its job.
  ASSERT_TRUE(database().connection().execute_batch("DROP TABLE tasks").has_value());
  ASSERT_TRUE(database().connection().execute_batch("DROP TABLE filing_history").has_value());

  ::testing::internal::CaptureStderr();
  auto answer = toggle("a.md", 0, "task", true);
  auto filed = invoke(record_filing, "record_filing", Json{{"path", "a.md"}, {"folder", "Done"}});
  // The capture ends before the first ASSERT, since an early return would leave stderr captured
  // for the rest of the run.
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, toggled(true, true));
  EXPECT_THAT(queued_jobs(), ElementsAre(IndexJob::changed("a.md")));
  ASSERT_TRUE(filed.has_value());
  EXPECT_EQ(*filed, Json());
  // The whole output is compared, so an additional diagnostic line would fail the test as well.
  EXPECT_EQ(lines,
            "[db] recording the task toggle in a.md failed: Database error: no such table: tasks\n"
            "[filing] recording a.md failed: Database error: no such table: filing_history\n");
}

TEST_F(TaskCommandsTest, WithoutAVaultOrDatabaseReadersAnswerEmptyAndWritersNothing) {
  EXPECT_EQ(failure_of(toggle("a.md", 0, "task", true)),
            error_object("GENERIC_ERROR", "Generic error: No vault open"));
  EXPECT_EQ(failure_of(invoke(find_backlinks, "find_backlinks", Json{{"notePath", "a.md"}})),
            error_object("GENERIC_ERROR", "Generic error: No vault open"));
  // The first pass runs with no vault and opens one at its end; the second repeats the same checks
  // with the vault open and its database off. The two failures above have to be checked before
  // this loop, because afterwards "No vault open" no longer applies.
  for (int open = 0; open < 2; ++open) {
    EXPECT_EQ(invoke(task_count, "task_count", Json::object()), Json(0));
    EXPECT_EQ(tasks(), Json::array());
    EXPECT_EQ(invoke(record_filing, "record_filing", Json{{"path", "a.md"}, {"folder", "F"}}),
              Json());
    open_vault();  // a vault whose database is off
  }
  // With the vault open, find_backlinks gets past its vault check, and the absent database gives
  // an empty list instead of an error.
  EXPECT_EQ(backlinks("a.md"), Json::array());
}

TEST_F(TaskCommandsTest, TasksOfHiddenNotesAndOfTheArchiveAreNeitherListedNorCounted) {
  open_vault();
  open_database();
  // The first three paths are left out: a hidden folder at the top, a hidden folder further down,
  // and the top-level Archive. "archive" and "Archived" stay visible, so the name is matched whole
  // and with its case.
  for (std::string_view path :
       {".hidden/n.md", "a/.b/n.md", "Archive/n.md", "archive/n.md", "Archived/n.md", "x.md"}) {
    write(path, "- [ ] open\n- [x] done\n");
    index_note(path);
  }
  // Tasks of a note without a row: listed last, without a title.
  const std::vector<search::ParsedTask> orphan = {{"lost", 0, 0, 0, false}};
  ASSERT_TRUE(database().replace_tasks_for("gone.md", orphan).has_value());

  std::vector<std::string> listed;
  for (const Json& task : tasks()) {
    listed.push_back(task["notePath"].get<std::string>() + ":" + task["text"].get<std::string>());
  }
  // Three visible notes with two tasks each, and the orphan, make seven. The files are written in
  // quick succession, so their order by modification time is not relied on; only the orphan's
  // place at the end is checked.
  EXPECT_THAT(listed, ::testing::UnorderedElementsAre("archive/n.md:open", "archive/n.md:done",
                                                      "Archived/n.md:open", "Archived/n.md:done",
                                                      "x.md:open", "x.md:done", "gone.md:lost"));
  EXPECT_EQ(listed.back(), "gone.md:lost");
  EXPECT_EQ(tasks().back()["noteTitle"], Json());
  // One open task in each of the three visible notes and the orphan's make four; the count
  // includes tasks whose note has no row.
  EXPECT_EQ(invoke(task_count, "task_count", Json::object()), Json(4));
}

TEST(BacklinkContextTest, CutsTheLineAroundTheLinkOnWholeCharacters) {
  // The letters cycle through the alphabet over 300 bytes, so a cut that is off by a few bytes
  // gives a different text.
  const std::string long_line = [] {
    std::string line;
    for (int i = 0; line.size() < 300; ++i) line += static_cast<char>('a' + i % 26);
    return line;
  }();
  const std::string body = "first line\n" + long_line + "\r\nshort [[x]] line\n";
  const uint64_t long_start = 11;
  // The long line starts at 11, after ten letters and a line feed. Its 300 bytes and the CR LF put
  // the start of the short line at 313.
  const uint64_t short_start = long_start + long_line.size() + 2;
  // "é" is two bytes; "日" three.
  const std::string wide = std::string(45, 'a') + "é" + std::string(148, 'b') + "日" + "z";
  // With the link at byte 120 of the long line the cut runs from 70 to 220, hence 150 bytes; at
  // 290 it runs from 240 and stops at the line's end, 300. In `wide`, "é" takes bytes 45 and 46
  // and "日" 195 to 197. Position 96 gives 46 to 196, widened to 45 and 198; position 97 gives 47
  // to 197, where only the end moves, to 198.
  const struct {
    std::string_view body;
    uint64_t position;
    // An empty line and a position beyond the last line both give "", so the result does not tell
    // the two apart.
    std::string context;
  } cases[] = {
      {body, 10, "first line"},  // on the line feed: still its line
      {body, long_start + 10, long_line.substr(0, 110)},
      {body, long_start + 120, "..." + long_line.substr(70, 150)},
      {body, long_start + 290, "..." + long_line.substr(240)},  // the CR is not cut in
      {body, short_start + 6, "short [[x]] line"},
      {body, body.size(), ""},  // the empty line after the last line feed
      {body, body.size() + 1, ""},
      {"  padded [[x]]   ", 9, "padded [[x]]"},
      {"no break", 8, "no break"},  // one past the end of the last line
      {"no break", 9, ""},
      {wide, 46 + 50, "...é" + std::string(148, 'b') + "日"},  // from inside é, to inside 日
      {wide, 47 + 50, "..." + std::string(148, 'b') + "日"},   // to the last byte of 日
  };
  for (const auto& c : cases) {
    EXPECT_EQ(context_around(c.body, c.position), c.context) << c.position;
  }
}

TEST_F(TaskCommandsTest, BacklinksCarryTheirContextSortedBySourceOneReadPerNote) {
  write("target.md", "# Target\n");
  // Positions count from the start of the body, not of the file: the first link is at 4, the first
  // line ends at 18, and the second link follows "again " at 19 + 6 = 25.
  write("b.md", "---\ntags: [x]\n---\nSee [[target]] and\nagain [[target]].\n");
  write("a.md", "[[target]]\n");
  write("c.md", "short\n");
  write("vanished.md", "[[target]]\n");
  open_vault();
  open_database();
  index_note("target.md");
  const auto link = [](size_t position) {
    return vault::ParsedLink{"target", "target.md", position};
  };
  // b.md is indexed before a.md, so an answer in order of insertion would fail the comparison
  // below.
  index_note("b.md", {link(4), link(25)});
  index_note("a.md", {link(0)});
  index_note("c.md", {link(500)});  // past the end of the body
  index_note("vanished.md", {link(0)});
  // The file has to exist while index_note reads it. Removing it afterwards leaves its rows in
  // place, and the answer then omits the note because its body cannot be read.
  fs::remove(root_ / "vanished.md");
  // Replaces the row of a.md with a title its file does not contain, to show that sourceTitle
  // comes from the row while the context comes from the file.
  ASSERT_TRUE(database().upsert_note(db::NoteRow{"a.md", "Alpha", 0, 0, 0, "h"}).has_value());

  const Json found = backlinks("target.md");
  // Parsing the expected text and dumping it again drops its layout. The link in c.md lies past
  // the end of the body and is still listed, with an empty context; only an unreadable note is
  // left out.
  EXPECT_EQ(found.dump(), Json::parse(R"([
    {"sourcePath":"a.md","sourceTitle":"Alpha","context":"[[target]]","position":0},
    {"sourcePath":"b.md","sourceTitle":"See [[target]] and","context":"See [[target]] and","position":4},
    {"sourcePath":"b.md","sourceTitle":"See [[target]] and","context":"again [[target]].","position":25},
    {"sourcePath":"c.md","sourceTitle":"short","context":"","position":500}
  ])")
                              .dump());
  EXPECT_EQ(backlinks("nothing.md"), Json::array());
}

TEST_F(TaskCommandsTest, AFilingIsRecordedReplacedAndForgotten) {
  open_vault();
  open_database();
  const auto file = [&](std::string_view path, Json folder) {
    auto answer = invoke(record_filing, "record_filing", Json{{"path", path}, {"folder", folder}});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, Json());
  };
  file("Inbox/a.md", "Projects");
  EXPECT_THAT(filings(), ElementsAre(db::FilingRow{"Inbox/a.md", "Projects"}));
  file("Inbox/a.md", "Areas/Home");
  EXPECT_THAT(filings(), ElementsAre(db::FilingRow{"Inbox/a.md", "Areas/Home"}));
  // Forgetting a path that was never filed is no error, and the row of the other path stays.
  file("Inbox/other.md", nullptr);  // never filed: nothing changes
  EXPECT_THAT(filings(), ElementsAre(db::FilingRow{"Inbox/a.md", "Areas/Home"}));
  file("Inbox/a.md", nullptr);
  EXPECT_THAT(filings(), IsEmpty());

  // The time is now's, in seconds.
  file("b.md", "F");
  // The history was emptied just above, so the only row is that of b.md and the query needs no
  // condition. The time is read by SQL because the rows compared above hold just a path and a
  // folder.
  auto row = database().connection().prepare("SELECT filed_at FROM filing_history");
  ASSERT_TRUE(row.has_value());
  ASSERT_TRUE(row->step().value_or(false));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Five seconds allow for a slow run, while a time in milliseconds would be far outside.
  EXPECT_NEAR(static_cast<double>(row->int64(0)), static_cast<double>(now), 5.0);
}

}  // namespace
}  // namespace velmo::commands
