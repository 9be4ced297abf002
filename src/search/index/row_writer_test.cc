// The rows of a full scan written on a thread of their own: written and
// handed back in the order given, the same with the thread as without it,
// a failed note or group commit logged with its stamps forgotten, notes let
// in within the bytes of their texts, the notes still waiting when it
// finishes written all the same, and the links it
// counts by target equal to the database's counts, or none once a group's
// rows were lost.
#include "search/index/row_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "db/database.h"
#include "search/index/indexer_testing.h"
#include "testing/scratch_folder.h"
#include "vault/links.h"

namespace velmo::search::index {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

std::string path_of(size_t i) { return "n" + std::to_string(i) + ".md"; }

// The path of note `i`, kept for the whole test program: a link holds a view
// of the path it resolves to, as a resolver that outlives the link keeps it.
std::string_view kept_path_of(size_t i) {
  static std::mutex mu;
  static std::deque<std::string> kept;  // grown at its end, which moves no path
  std::lock_guard lock(mu);
  while (kept.size() <= i) kept.push_back(path_of(kept.size()));
  return kept[i];
}

// The paths of notes 0 to `last`, which links may resolve to, and their
// index.
struct LinkableNotes {
  explicit LinkableNotes(size_t last) {
    for (size_t i = 0; i <= last; ++i) paths.push_back(path_of(i));
    positions = vault::PackedStringIndex::of(paths);
  }
  vault::PackedStrings paths;
  vault::PackedStringIndex positions;
};

// A read note with a title, one link to the next note, a task on every third
// note and a stamp of its own.
PreparedNote note_at(size_t i) {
  PreparedNote note;
  note.read = true;
  note.size = 100 + i;
  note.hash = "h" + std::to_string(i);
  note.stamp = FileStamp{note.size, static_cast<int64_t>(1'000'000 + i), 7};
  note.times = {static_cast<int64_t>(i), static_cast<int64_t>(i + 1)};
  note.title = "T" + std::to_string(i);
  note.links.push_back({"n" + std::to_string(i + 1), kept_path_of(i + 1), 3});
  if (i % 3 == 0) note.tasks.push_back({"do " + std::to_string(i), 0, 2, 0, i % 2 == 0});
  return note;
}

// The notes counted more than 0 times, with their counts, by path.
std::vector<std::pair<std::string, uint32_t>> by_path(const vault::PackedStrings& notes,
                                                      const std::vector<uint32_t>& counts) {
  std::vector<std::pair<std::string, uint32_t>> out;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (counts[i] != 0) out.emplace_back(notes[i], counts[i]);
  }
  std::ranges::sort(out);
  return out;
}

// The vault's rows as a second connection sees them.
class Rows {
 public:
  explicit Rows(const std::filesystem::path& data) : db_(db::Database::open(data)) {
    EXPECT_TRUE(db_.has_value());
  }
  // The first column of every row of `sql`.
  std::vector<std::string> column(std::string_view sql) {
    std::vector<std::string> out;
    if (!db_) return out;
    auto statement = db_->connection().prepare(sql);
    EXPECT_TRUE(statement.has_value());
    while (statement && statement->step().value_or(false)) out.emplace_back(statement->text(0));
    return out;
  }
  std::vector<std::string> note_paths() { return column("SELECT path FROM notes ORDER BY rowid"); }
  // Each target with its backlink count, as the database gives them, by path.
  std::vector<std::pair<std::string, uint32_t>> backlink_counts() {
    std::vector<std::pair<std::string, uint32_t>> out;
    if (!db_) return out;
    EXPECT_TRUE(db_->visit_backlink_counts([&](std::string_view path, uint32_t count) {
                     out.emplace_back(path, count);
                   })
                    .has_value());
    std::ranges::sort(out);
    return out;
  }

 private:
  Result<db::Database> db_;
};

class RowWriterTest : public ::testing::Test {
 protected:
  RowWriterTest() {
    auto db = db::Database::open(scratch_.path());
    EXPECT_TRUE(db.has_value());
    if (db) database_ = std::make_unique<TaskDatabase>(std::move(*db));
  }

  // The paths of the notes handed back, in the order they came, and the
  // threads they came on.
  RowWriter::Spent record_spent() {
    return [this](PreparedNote note) {
      spent_.push_back(note.hash);
      spent_on_.push_back(std::this_thread::get_id());
    };
  }

  velmo::testing::ScratchFolder scratch_;
  std::unique_ptr<TaskDatabase> database_;
  IndexedStamps stamps_;
  testing::RecordingApp app_;
  // Only the rows thread (or add's caller without one) appends; read after
  // finish, which joins it.
  std::vector<std::string> spent_;
  std::vector<std::thread::id> spent_on_;
};

// With or without a thread of its own: a thread must change nothing of what
// is written, only where.
class RowWriterConcurrencyTest : public RowWriterTest,
                                 public ::testing::WithParamInterface<bool> {};

// Enough notes for a full group and many turns of the ring; some could
// not be read and write nothing, yet go back in their turn.
TEST_P(RowWriterConcurrencyTest, NotesAreWrittenAndHandedBackInOrderOnceEach) {
  ASSERT_NE(database_, nullptr);
  const bool own_thread = GetParam();
  constexpr size_t kNotes = kGroupNotes + 37;
  std::vector<std::string> paths;
  for (size_t i = 0; i <= kNotes; ++i) paths.push_back(path_of(i));
  const LinkableNotes targets(kNotes + 1);
  std::vector<std::string> written, expected_spent;
  std::optional<std::vector<uint32_t>> link_counts;
  {
    RowWriter writer(*database_, stamps_, app_.handle().log, record_spent(), own_thread);
    EXPECT_EQ(writer.has_thread(), own_thread);
    writer.count_link_targets(targets.paths, targets.positions);
    for (size_t i = 0; i < kNotes; ++i) {
      PreparedNote note = note_at(i);
      if (i % 500 == 7) {
        note = PreparedNote{};
        note.hash = "unread " + std::to_string(i);
      } else {
        written.push_back(paths[i]);
      }
      expected_spent.push_back(note.hash);
      writer.add(paths[i], std::move(note));
    }
    // A second link to one note, and one that resolves to nothing.
    PreparedNote more = note_at(kNotes);
    more.links.push_back({"n1", kept_path_of(1), 9});
    more.links.push_back({"nowhere", std::nullopt, 12});
    expected_spent.push_back(more.hash);
    written.push_back(paths[kNotes]);
    writer.add(paths[kNotes], std::move(more));
    writer.finish();
    EXPECT_EQ(spent_, expected_spent);
    link_counts = writer.take_link_counts();
  }
  for (const std::thread::id thread : spent_on_) {
    EXPECT_EQ(thread != std::this_thread::get_id(), own_thread);
  }

  Rows rows(scratch_.path());
  EXPECT_EQ(rows.note_paths(), written);
  EXPECT_EQ(rows.column("SELECT count(*) FROM links"),
            std::vector<std::string>{std::to_string(written.size() + 2)});
  ASSERT_TRUE(link_counts.has_value());
  EXPECT_EQ(by_path(targets.paths, *link_counts), rows.backlink_counts());
  EXPECT_EQ(rows.backlink_counts().size(), written.size());
  EXPECT_EQ((*link_counts)[1], 2u);
  // Unread notes link to nothing: the notes after them have no backlink.
  EXPECT_EQ((*link_counts)[8], 0u);
  EXPECT_EQ(rows.column("SELECT title || ' ' || hash || ' ' || created_at || ' ' || modified_at "
                        "|| ' ' || size_bytes FROM notes WHERE path = 'n42.md'"),
            std::vector<std::string>{"T42 h42 42 43 142"});
  EXPECT_EQ(rows.column("SELECT text FROM tasks WHERE note_path = 'n3.md'"),
            std::vector<std::string>{"do 3"});
  const StampMap stamped = stamps_.snapshot();
  EXPECT_EQ(stamped.size(), written.size());
  EXPECT_EQ(stamped.at("n42.md"), note_at(42).stamp);
  EXPECT_FALSE(stamped.contains(path_of(7)));
  EXPECT_THAT(app_.lines(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Threads, RowWriterConcurrencyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Own" : "Caller"; });

// A note whose row is refused keeps its old rows elsewhere, says so part by
// part, and loses its stamp, so that a move rewrites its links as if unseen;
// the notes around it are written.
TEST_F(RowWriterTest, ARefusedNoteIsLoggedAndItsStampForgotten) {
  ASSERT_NE(database_, nullptr);
  ASSERT_TRUE(database_->db.connection()
                  .execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON notes WHEN NEW.path = "
                                 "'n1.md' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                  .has_value());
  stamps_.record("n1.md", FileStamp{1, 2, 3});  // from an earlier scan
  const std::vector<std::string> paths = {path_of(0), path_of(1), path_of(2)};
  const LinkableNotes targets(3);
  std::optional<std::vector<uint32_t>> link_counts;
  {
    RowWriter writer(*database_, stamps_, app_.handle().log, record_spent());
    writer.count_link_targets(targets.paths, targets.positions);
    for (size_t i = 0; i < paths.size(); ++i) writer.add(paths[i], note_at(i));
    writer.finish();
    link_counts = writer.take_link_counts();
  }
  // The refused note's link to n2.md was not written, nor counted.
  EXPECT_EQ(link_counts, (std::vector<uint32_t>{0, 1, 0, 1}));
  EXPECT_THAT(app_.lines(), ElementsAre(HasSubstr("upsert_note_meta n1.md failed: "),
                                        HasSubstr("replace_links n1.md failed: ")));
  EXPECT_THAT(app_.lines()[0], HasSubstr("refused"));
  EXPECT_EQ(Rows(scratch_.path()).note_paths(), (std::vector<std::string>{"n0.md", "n2.md"}));
  const StampMap stamped = stamps_.snapshot();
  EXPECT_FALSE(stamped.contains("n1.md"));
  EXPECT_TRUE(stamped.contains("n0.md"));
  EXPECT_TRUE(stamped.contains("n2.md"));
  EXPECT_EQ(spent_, (std::vector<std::string>{"h0", "h1", "h2"}));
}

// A link to a note the writer was not given to count leaves no counts at all:
// the database holds a link they would miss.
TEST_F(RowWriterTest, ATargetOutsideTheNotesCountedLeavesNoCounts) {
  ASSERT_NE(database_, nullptr);
  const std::vector<std::string> paths = {path_of(0), path_of(1)};
  const LinkableNotes targets(1);
  RowWriter writer(*database_, stamps_, app_.handle().log, nullptr);
  writer.count_link_targets(targets.paths, targets.positions);
  for (size_t i = 0; i < paths.size(); ++i) writer.add(paths[i], note_at(i));
  writer.finish();
  EXPECT_FALSE(writer.take_link_counts().has_value());
  EXPECT_EQ(Rows(scratch_.path()).backlink_counts().size(), 2u);
}

// Notes handed over with their links found but not resolved: each is
// resolved from its own note (a name two folders hold goes to the linking
// note's folder) before it is written and counted.
TEST_F(RowWriterTest, LinksFoundOnlyAreResolvedFromTheirNoteBeforeBeingWritten) {
  ASSERT_NE(database_, nullptr);
  const std::vector<std::string> notes = {"a/x.md", "b/x.md", "a/y.md"};
  const vault::LinkResolver resolver(notes);
  const auto positions = vault::PackedStringIndex::of(resolver.paths());
  std::optional<std::vector<uint32_t>> link_counts;
  {
    RowWriter writer(*database_, stamps_, app_.handle().log, nullptr);
    writer.resolve_links_with(resolver);
    writer.count_link_targets(resolver.paths(), positions);
    const struct {
      std::string_view path;
      std::string_view text;
    } linking[] = {{"a/y.md", "[[x]] [[nowhere]]"}, {"b/w.md", "[[x]]"}};
    for (size_t i = 0; i < std::size(linking); ++i) {
      PreparedNote note = note_at(i);
      note.links = vault::find_links(linking[i].text);
      writer.add(linking[i].path, std::move(note));
    }
    writer.finish();
    link_counts = writer.take_link_counts();
  }
  Rows rows(scratch_.path());
  EXPECT_EQ(rows.column("SELECT source_path || ' ' || coalesce(target_path, '-') FROM links "
                        "ORDER BY source_path, position"),
            (std::vector<std::string>{"a/y.md a/x.md", "a/y.md -", "b/w.md b/x.md"}));
  ASSERT_TRUE(link_counts.has_value());
  EXPECT_EQ(*link_counts, (std::vector<uint32_t>{1, 1, 0}));
  EXPECT_EQ(by_path(resolver.paths(), *link_counts), rows.backlink_counts());
}

// A group whose commit fails loses its rows and the stamps recorded in it,
// with one line; the groups before it stay. Which notes share the doomed
// note's group depends on time as well as counts, so what is checked is
// that each note keeps its rows and its stamp together or neither.
TEST_F(RowWriterTest, AFailedGroupCommitForgetsTheStampsOfItsNotes) {
  ASSERT_NE(database_, nullptr);
  // A row that breaks a deferred foreign key is refused only by the commit.
  ASSERT_TRUE(database_->db.connection()
                  .execute_batch("CREATE TABLE doom (id INTEGER PRIMARY KEY);"
                                 "CREATE TABLE doomed (id INTEGER REFERENCES doom(id) "
                                 "DEFERRABLE INITIALLY DEFERRED);"
                                 "CREATE TRIGGER doom_it AFTER INSERT ON notes WHEN NEW.path = "
                                 "'n2010.md' BEGIN INSERT INTO doomed VALUES (1); END;")
                  .has_value());
  constexpr size_t kNotes = kGroupNotes + 500;
  std::vector<std::string> paths;
  for (size_t i = 0; i < kNotes; ++i) paths.push_back(path_of(i));
  const LinkableNotes targets(kNotes);
  {
    RowWriter writer(*database_, stamps_, app_.handle().log, nullptr);
    writer.count_link_targets(targets.paths, targets.positions);
    for (size_t i = 0; i < kNotes; ++i) writer.add(paths[i], note_at(i));
    writer.finish();
    // The lost group's links were counted as they were written.
    EXPECT_FALSE(writer.take_link_counts().has_value());
  }
  EXPECT_THAT(app_.lines(), ElementsAre(HasSubstr("writing rows failed: ")));
  const std::vector<std::string> with_rows = Rows(scratch_.path()).note_paths();
  const StampMap stamped = stamps_.snapshot();
  ASSERT_FALSE(with_rows.empty());
  EXPECT_EQ(with_rows.front(), "n0.md");
  EXPECT_LT(with_rows.size(), kNotes);
  EXPECT_EQ(stamped.size(), with_rows.size());
  for (const std::string& path : with_rows) EXPECT_TRUE(stamped.contains(path)) << path;
  EXPECT_FALSE(stamped.contains("n2010.md"));
}

// Notes are let in by the bytes of their texts too, and a note larger than
// the whole bound still gets in alone: behind a small note (when few bytes
// wait, the rows thread must still be woken for it) and behind another.
// After each add returns, the notes not yet handed back hold no more than
// the bound, or are that one note.
TEST_F(RowWriterTest, NotesWaitWithinTheirTextsBytesAndALargerOneGetsInAlone) {
  ASSERT_NE(database_, nullptr);
  constexpr uint64_t kSmall = 100;
  const std::vector<uint64_t> sizes = {
      kSmall,
      3 * kRowsWaitingBytes,  // larger than the bound, behind a small one
      kSmall,
      kRowsWaitingBytes / 2,
      kRowsWaitingBytes / 2,
      kRowsWaitingBytes / 2,
      kRowsWaitingBytes - kSmall + 1,  // the bound reached behind a small one
      3 * kRowsWaitingBytes,
      3 * kRowsWaitingBytes,  // larger than the bound, one behind another
      kSmall,
      kRowsWaitingBytes / 4 + 1,
      kRowsWaitingBytes / 4 + 1,
      kSmall};
  std::vector<std::string> paths;
  for (size_t i = 0; i < sizes.size(); ++i) paths.push_back(path_of(i));
  std::atomic<uint64_t> spent_bytes{0};
  uint64_t added_bytes = 0;
  {
    RowWriter writer(*database_, stamps_, app_.handle().log,
                     [&](PreparedNote note) { spent_bytes += note.size; });
    for (size_t i = 0; i < sizes.size(); ++i) {
      PreparedNote note = note_at(i);
      note.size = sizes[i];
      writer.add(paths[i], std::move(note));
      added_bytes += sizes[i];
      EXPECT_LE(added_bytes - spent_bytes.load(), std::max(kRowsWaitingBytes, sizes[i])) << i;
    }
  }
  EXPECT_EQ(spent_bytes.load(), added_bytes);
  EXPECT_EQ(Rows(scratch_.path()).note_paths(), paths);
  EXPECT_THAT(app_.lines(), IsEmpty());
}

// Notes still waiting when the sender finishes (as when the vault closes
// mid-scan) are written all the same, whether finish is called or the
// writer is just dropped.
TEST_F(RowWriterTest, NotesWaitingWhenItFinishesAreAllWritten) {
  ASSERT_NE(database_, nullptr);
  std::vector<std::string> paths;
  for (size_t i = 0; i < 2 * kRowsWaiting; ++i) paths.push_back(path_of(i));
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "finished");
    const size_t first = dropped ? kRowsWaiting : 0;
    {
      RowWriter writer(*database_, stamps_, app_.handle().log, record_spent());
      {
        // The rows thread waits for the database while the ring fills up.
        std::lock_guard lock(database_->mu);
        for (size_t i = first; i < first + kRowsWaiting; ++i) writer.add(paths[i], note_at(i));
      }
      if (!dropped) writer.finish();
    }
    EXPECT_EQ(Rows(scratch_.path()).note_paths().size(), first + kRowsWaiting);
    EXPECT_EQ(spent_.size(), first + kRowsWaiting);
  }
  EXPECT_EQ(Rows(scratch_.path()).note_paths(), paths);
  EXPECT_THAT(app_.lines(), IsEmpty());
}

}  // namespace
}  // namespace velmo::search::index
