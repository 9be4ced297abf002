/*
 * Runs recovery against real database files in scratch folders and checks three results together:
 * the outcome handed back, the diagnostic lines on stderr and the files left on disk. Most cases
 * put a file into a bad state, go through recover, which wraps Database::open_or_recover with a
 * capture of stderr, and then read the folder back. The page-damage case first builds a large
 * filing history, so that it can hit one chosen page and predict which rows survive. Cases that
 * depend on file permissions run the recovery under UnprivilegedFileAccess in a folder below /tmp.
 * set_aside, off and is_environmental are also called directly, where the number or the error code
 * has to be chosen by the test.
 */
#include "db/recovery.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "db/database.h"
#include "testing/scratch_folder.h"
#include "testing/unprivileged.h"

namespace velmo::db {
namespace {

namespace fs = std::filesystem;
using velmo::testing::read_file;
using velmo::testing::ScratchFolder;

// Replaces whatever the file held, since an ofstream truncates by default. The temporary stream
// closes at the end of the statement, so the bytes are in the file before the caller goes on. The
// parent folder must exist.
void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The names in `dir`, sorted.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// Matches by prefix alone, so "-wal" and "-shm" companions are included, and so are names without
// a number such as "db.sqlite.corrupt-x", which keep_newest_copies does not count as copies.
std::set<std::string> set_aside_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const std::string& name : names_in(dir)) {
    if (name.starts_with(kSetAsidePrefix)) names.insert(name);
  }
  return names;
}

// The filing rows of an open database, "path|folder|filed_at", by path.
std::vector<std::string> filing_rows(Database& db) {
  std::vector<std::string> rows;
  auto s = db.connection().prepare("SELECT path, folder, filed_at FROM filing_history ORDER BY 1");
  // A failing step ends the loop just like the last row does, so a read error shows up as a list
  // that is too short.
  while (s->step().value_or(false)) {
    rows.push_back(std::string(s->text(0)) + "|" + std::string(s->text(1)) + "|" +
                   std::to_string(s->int64(2)));
  }
  return rows;
}

// open_or_recover with its diagnostic lines.
struct Recovered {
  OpenOutcome outcome;
  std::string lines;
};
// The result owns the open connection, so the database stays open for as long as the caller keeps
// it.
Recovered recover(const fs::path& data_dir) {
  ::testing::internal::CaptureStderr();
  OpenOutcome outcome = Database::open_or_recover(data_dir);
  return Recovered{std::move(outcome), ::testing::internal::GetCapturedStderr()};
}

TEST(OpenOrRecoverTest, MissingFolderAndFileOpenFresh) {
  ScratchFolder folder;
  const fs::path data = folder.path() / "vaults" / "00000000000000aa";
  // Neither "vaults" nor the folder below it exists yet. A file that is missing is created by the
  // opening and passes the check, so this counts as a normal start and gives no notice.
  Recovered r = recover(data);
  ASSERT_TRUE(r.outcome.database.has_value());
  EXPECT_FALSE(r.outcome.notice.has_value());
  EXPECT_EQ(r.lines, "");
  auto s = r.outcome.database->connection().prepare("PRAGMA user_version");
  ASSERT_TRUE(s->step().value());
  // A new SQLite file has user_version 0, so 1 shows that opening it also set it up.
  EXPECT_EQ(s->int64(0), 1);
  EXPECT_EQ(set_aside_names(data), std::set<std::string>{});
}

TEST(OpenOrRecoverTest, ATextFileIsSetAsideAndReplaced) {
  ScratchFolder folder;
  const fs::path file = folder.path() / "db.sqlite";
  write(file, "these are not the bytes of a database, but some text\n");
  Recovered r = recover(folder.path());
  ASSERT_TRUE(r.outcome.database.has_value());
  EXPECT_EQ(r.outcome.notice, vault::IndexNotice::rebuilt());
  // The reason in parentheses is SQLite's own message, because here the opening or the check fails
  // with an error. The fixed text "quick_check found damage" appears only when the check runs to
  // its end and reports something other than "ok".
  EXPECT_EQ(r.lines,
            "[db] " + file.string() + " is damaged (file is not a database); replacing it\n");
  const auto copies = set_aside_names(folder.path());
  // The copy's number comes from the clock, so the test counts the copies and takes the first
  // instead of expecting a name.
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_file(folder.path() / *copies.begin()),
            "these are not the bytes of a database, but some text\n");
  EXPECT_TRUE(r.outcome.database->upsert_note(NoteRow{"a.md", "A", 1, 2, 3, "h"}).has_value());
}

TEST(OpenOrRecoverTest, SetAsidesWithinOneSecondNeverReplaceAnEarlierCopy) {
  ScratchFolder folder;
  const fs::path file = folder.path() / "db.sqlite";
  // r dies at the end of each round, which closes the fresh database before the next write
  // overwrites its file. Two rounds is also the limit here: keep_newest_copies would drop the
  // first copy after a third.
  for (std::string_view damage : {"first damage", "second damage"}) {
    write(file, damage);
    Recovered r = recover(folder.path());
    ASSERT_EQ(r.outcome.notice, vault::IndexNotice::rebuilt());
  }
  // Two numbers, whether the clock moved on between them or not.
  std::set<std::string> contents;
  // Compares contents, since the numbers depend on the clock. Had the second set-aside replaced
  // the first, only "second damage" would be left.
  for (const std::string& name : set_aside_names(folder.path())) {
    contents.insert(read_file(folder.path() / name));
  }
  EXPECT_EQ(contents, (std::set<std::string>{"first damage", "second damage"}));
}

TEST(SetAsideTest, MovesTheLogAndIndexUnderTheFirstFreeNumber) {
  ScratchFolder folder;
  const fs::path& dir = folder.path();
  // 100 is taken by a copy, 101 by a stray log of one.
  write(dir / "db.sqlite.corrupt-100", "older copy");
  write(dir / "db.sqlite.corrupt-101-wal", "older log");
  write(dir / "db.sqlite", "main");
  write(dir / "db.sqlite-wal", "wal");
  write(dir / "db.sqlite-shm", "shm");
  // Starting at 100, the main name is taken; at 101 the "-wal" name is; 102 has all three names
  // free. Testing the main name alone would settle on 101, and the log could then not follow its
  // database.
  ASSERT_TRUE(set_aside(dir, 100).has_value());
  EXPECT_EQ(names_in(dir),
            (std::set<std::string>{"db.sqlite.corrupt-100", "db.sqlite.corrupt-101-wal",
                                   "db.sqlite.corrupt-102", "db.sqlite.corrupt-102-shm",
                                   "db.sqlite.corrupt-102-wal"}));
  EXPECT_EQ(read_file(dir / "db.sqlite.corrupt-100"), "older copy");
  EXPECT_EQ(read_file(dir / "db.sqlite.corrupt-102-wal"), "wal");

  // Without a log and an index, only the database moves.
  write(dir / "db.sqlite", "again");
  // A number below the existing ones is fine, as set_aside only looks for free names and removes
  // nothing.
  ASSERT_TRUE(set_aside(dir, 7).has_value());
  EXPECT_EQ(read_file(dir / "db.sqlite.corrupt-7"), "again");
  EXPECT_FALSE(fs::exists(dir / "db.sqlite.corrupt-7-wal"));
}

TEST(OpenOrRecoverTest, KeepsTheTwoNewestCopies) {
  ScratchFolder folder;
  // The new copy's clock number is far above 300, so the distinct numbers sort as clock, 300, 200,
  // 100 and the last two are removed with their companions. The three files of 100 count as one
  // number. "x" is not a number and the bare prefix has no digits, so both names are passed over.
  for (std::string_view name :
       {"db.sqlite.corrupt-100", "db.sqlite.corrupt-100-wal", "db.sqlite.corrupt-100-shm",
        "db.sqlite.corrupt-200", "db.sqlite.corrupt-300", "db.sqlite.corrupt-300-shm",
        "db.sqlite.corrupt-x", "db.sqlite.corrupt-", "notes.txt"}) {
    write(folder.path() / name, name);
  }
  write(folder.path() / "db.sqlite", "damaged");
  Recovered r = recover(folder.path());
  ASSERT_EQ(r.outcome.notice, vault::IndexNotice::rebuilt());
  // The newest earlier copy stays with its files, the older ones go, and
  // names without a number are not copies.
  std::set<std::string> left = set_aside_names(folder.path());
  for (std::string_view kept : {"db.sqlite.corrupt-300", "db.sqlite.corrupt-300-shm",
                                "db.sqlite.corrupt-x", "db.sqlite.corrupt-"}) {
    // erase checks that the name was there and takes it out in one step, so that any copy of 100
    // or 200 still present would spoil the count below.
    EXPECT_EQ(left.erase(std::string(kept)), 1u) << kept;
  }
  // What is left is the new copy, named by the clock.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(read_file(folder.path() / *left.begin()), "damaged");
  EXPECT_TRUE(fs::exists(folder.path() / "notes.txt"));
}

// A database whose filing history fills many pages, with the leaf pages of
// that table in row order.
struct FilingFixture {
  std::vector<std::string> rows;    // "path|folder|filed_at", in insertion order
  std::vector<int64_t> leaf_pages;  // page numbers, in row order
  std::vector<int64_t> leaf_cells;  // rows on each leaf
  // In bytes; turns a page number into an offset in the file.
  int64_t page_size = 0;
};

FilingFixture make_filing_history(const fs::path& file) {
  FilingFixture f;
  auto db = Database::open_at(file);
  EXPECT_TRUE(db.has_value());
  for (int i = 0; i < 2400; ++i) {
    // The numbers run from 1000 to 3399, all four digits long, so text order equals insertion
    // order. The comparison with filing_rows, which sorts by path, relies on this.
    const std::string path = "Projects/note-" + std::to_string(1000 + i) + ".md";
    const std::string folder = "Area " + std::string(40, 'x');
    EXPECT_TRUE(db->record_filing(path, folder, 1700000000 + i).has_value());
    f.rows.push_back(path + "|" + folder + "|" + std::to_string(1700000000 + i));
  }
  // dbstat has one row for each page. Its path column is the page's route down from the root of
  // the tree, not a note's path, so sorting by it gives the leaves in row order; ncell is the
  // number of rows on a leaf.
  auto s = db->connection().prepare(
      "SELECT pageno, ncell FROM dbstat WHERE name = 'filing_history' AND pagetype = 'leaf' "
      "ORDER BY path");
  while (s->step().value_or(false)) {
    f.leaf_pages.push_back(s->int64(0));
    f.leaf_cells.push_back(s->int64(1));
  }
  auto size = db->connection().prepare("PRAGMA page_size");
  EXPECT_TRUE(size->step().value_or(false));
  f.page_size = size->int64(0);
  // The statements were declared after db and so are destroyed before it; one still open would
  // keep SQLite from fully closing the connection.
  return f;  // closing the last connection folds the log into the file
}

TEST(OpenOrRecoverTest, ADamagedPageIsFoundAndTheFilingRowsBeforeItAreCarriedOver) {
  ScratchFolder folder;
  const fs::path file = folder.path() / "db.sqlite";
  const FilingFixture f = make_filing_history(file);
  // Two leaves before the damaged one and at least one after it, so that stopping at the damage
  // can be told from skipping over it.
  ASSERT_GE(f.leaf_pages.size(), 4u);
  // With a log still present, a newer copy of the page in it could hide the bytes scribbled into
  // the main file.
  ASSERT_FALSE(fs::exists(folder.path() / "db.sqlite-wal"));

  // Scribble over the second half of the table's third leaf, where its
  // first rows lie (a page fills from its end).
  const size_t damaged = 2;
  {
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    // Pages are numbered from 1. With 4096-byte pages, the second half of page 5 starts at 4 *
    // 4096 + 2048 = 18432.
    io.seekp((f.leaf_pages[damaged] - 1) * f.page_size + f.page_size / 2);
    const std::string junk(static_cast<size_t>(f.page_size / 2), '\xEE');
    io.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }

  Recovered r = recover(folder.path());
  ASSERT_TRUE(r.outcome.database.has_value());
  EXPECT_EQ(r.outcome.notice, vault::IndexNotice::rebuilt());
  EXPECT_EQ(r.lines,
            "[db] " + file.string() + " is damaged (quick_check found damage); replacing it\n");
  // Salvage stops at the first row it cannot read, so intact rows on later leaves are lost too.
  // With 50 and 48 rows on the first two leaves, exactly the first 98 rows are expected.
  const size_t readable = static_cast<size_t>(f.leaf_cells[0] + f.leaf_cells[1]);
  const std::vector<std::string> expected(f.rows.begin(), f.rows.begin() + readable);
  EXPECT_EQ(filing_rows(*r.outcome.database), expected);
}

TEST(OpenOrRecoverTest, ALockHeldPastTheBusyWaitTurnsTheDatabaseOffAndLeavesIt) {
  ScratchFolder folder;
  const fs::path file = folder.path() / "db.sqlite";
  ASSERT_TRUE(Database::open_at(file).has_value());

  const std::string bytes_before = read_file(file);
  // Another program (or a stuck copy of this one) holds the write lock.
  auto holder = Connection::open(file, Connection::Mode::kReadWriteCreate);
  ASSERT_TRUE(holder.has_value());
  // EXCLUSIVE takes the lock at once instead of at the first write. It is released only after
  // recover returns, so the busy wait has to run out.
  ASSERT_TRUE(holder->execute_batch("BEGIN EXCLUSIVE").has_value());

  const auto started = std::chrono::steady_clock::now();
  Recovered r = recover(folder.path());
  const auto waited = std::chrono::steady_clock::now() - started;
  // A lower bound with 100 ms of slack: it shows that the opening waited for the lock and did not
  // give up at once.
  EXPECT_GE(waited, std::chrono::milliseconds(kBusyTimeoutMs - 100));
  EXPECT_FALSE(r.outcome.database.has_value());
  // BUSY counts as environmental, so open_or_recover returns before salvage and set-aside, and a
  // sound file that is merely in use stays where it is.
  EXPECT_EQ(r.outcome.notice,
            vault::IndexNotice::off("another copy of Velmo or another app is using it"));
  EXPECT_EQ(r.lines, "[db] database unavailable: database is locked\n");
  ASSERT_TRUE(holder->execute_batch("ROLLBACK").has_value());
  EXPECT_EQ(read_file(file), bytes_before);
  EXPECT_EQ(set_aside_names(folder.path()), std::set<std::string>{});
}

// A folder that an unprivileged user can reach: the build tree, and even
// $TMPDIR, may lie below a folder only its owner can enter, /tmp may not.
class ReachableFolder {
 public:
  ReachableFolder() {
    std::string pattern = "/tmp/velmo-db-XXXXXX";
    // mkdtemp fills in the X's in place, so pattern holds the real name afterwards. It creates the
    // folder for its owner alone, hence the wider permissions below.
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    path_ = pattern;
    fs::permissions(path_, fs::perms(0755));
  }
  ~ReachableFolder() {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(path_, ec)) {
      // A test may leave a folder without write permission, and its entries could then not be
      // deleted. Each folder is visited before its contents, so it is opened up in time.
      if (entry.is_directory()) fs::permissions(entry.path(), fs::perms(0755), ec);
    }
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(OpenOrRecoverTest, AFileThatCannotBeWrittenTurnsTheDatabaseOff) {
  ReachableFolder folder;
  const fs::path data = folder.path() / "data";
  fs::create_directory(data);
  // Set explicitly because the umask may narrow what create_directory grants. The folder stays
  // writable, so the file's own mode is the sole obstacle.
  fs::permissions(data, fs::perms(0777));
  const fs::path file = data / "db.sqlite";
  ASSERT_TRUE(Database::open_at(file).has_value());
  fs::permissions(file, fs::perms(0444));
  const std::string bytes_before = read_file(file);

  // Declared outside the block so that the result outlives the unprivileged object. Root ignores
  // mode bits, so a run as root would otherwise get past the 0444.
  Recovered r;
  {
    velmo::testing::UnprivilegedFileAccess unprivileged;
    r = recover(data);
  }
  EXPECT_FALSE(r.outcome.database.has_value());
  EXPECT_EQ(r.outcome.notice, vault::IndexNotice::off("Velmo isn't allowed to write to it"));
  // Three SQLite codes lead to this reason, so the message after the prefix is left open.
  EXPECT_TRUE(r.lines.starts_with("[db] database unavailable: ")) << r.lines;
  EXPECT_EQ(read_file(file), bytes_before);
  EXPECT_EQ(set_aside_names(data), std::set<std::string>{});
}

TEST(OpenOrRecoverTest, ADamagedFileThatCannotBeSetAsideTurnsTheDatabaseOff) {
  ReachableFolder folder;
  const fs::path data = folder.path() / "data";
  fs::create_directory(data);
  const fs::path file = data / "db.sqlite";
  write(file, "damaged text");
  fs::permissions(file, fs::perms(0666));
  // Must come after the file is written. The file itself can be read, so its damage is found, but
  // renaming it needs write permission on the folder.
  fs::permissions(data, fs::perms(0555));

  Recovered r;
  {
    velmo::testing::UnprivilegedFileAccess unprivileged;
    r = recover(data);
  }
  EXPECT_FALSE(r.outcome.database.has_value());
  // This is the rename error's own text: set_aside_failed does not go through off, which handles
  // database errors.
  EXPECT_EQ(r.outcome.notice, vault::IndexNotice::off("Permission denied (os error 13)"));
  EXPECT_EQ(r.lines, "[db] " + file.string() +
                         " is damaged (file is not a database); replacing it\n"
                         "[db] couldn't set the damaged database aside: Permission denied (os "
                         "error 13)\n");
  EXPECT_EQ(read_file(file), "damaged text");
}

TEST(OffTest, ReasonsByPrimaryCode) {
  // Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
  // & 255 is 5, SQLITE_BUSY. The I/O error row shows that an environmental error can still be
  // reported in its own words.
  const struct {
    DbError error;
    std::string_view reason;
    bool environmental;
  } cases[] = {
      {{SQLITE_READONLY_DBMOVED, "moved"}, "Velmo isn't allowed to write to it", true},
      {{SQLITE_PERM, "perm"}, "Velmo isn't allowed to write to it", true},
      {{SQLITE_CANTOPEN, "cantopen"}, "Velmo isn't allowed to write to it", true},
      {{SQLITE_BUSY_SNAPSHOT, "busy"}, "another copy of Velmo or another app is using it", true},
      {{SQLITE_LOCKED, "locked"}, "another copy of Velmo or another app is using it", true},
      {{SQLITE_FULL, "full"}, "the disk is full", true},
      {{SQLITE_IOERR_READ, "disk I/O error"}, "disk I/O error", true},
      {{SQLITE_CORRUPT, "malformed"}, "malformed", false},
      {{SQLITE_NOTADB, "not a db"}, "not a db", false},
      {{0, "not from SQLite"}, "not from SQLite", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(off(c.error), c.reason);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[db] database unavailable: " + c.error.message + "\n");
    EXPECT_EQ(is_environmental(c.error), c.environmental);
  }
}

}  // namespace
}  // namespace velmo::db
