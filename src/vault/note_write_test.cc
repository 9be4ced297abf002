/*
 * Checks the operations that change files: creating, importing, writing and deleting notes, and
 * choosing a free file name. Most tests act on a scratch vault and then read the stored bytes
 * back, because the rules at stake concern what ends up on disk. A new note's header carries the
 * current time, so stored text is matched against kStampedNote, whose first group captures the
 * body. Deletion is run against a fake trash that can be told to refuse, then against the system
 * one pointed at a private folder.
 */
#include "vault/note.h"

#include <sys/stat.h>

#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "platform/fake/fake_trash.h"
#include "platform/trash.h"
#include "testing/scratch_folder.h"
#include "testing/trash_home.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

// The header that stamps a new note, up to its date.
const std::regex kStampedNote(
    "---\n"
    "created_at: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\n"
    "---\n\n([\\s\\S]*)");

// Formats a given time the way Note::create names its files, for example "2024-03-05-090700".
// Taking the time as an argument lets the test use the second it observed itself.
std::string local_stem(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &local));
}

class NoteWriteTest : public ::testing::Test {
 protected:
  // Drops the text that write_inner returns and keeps only success or error, so the tests judge a
  // write by the file's content.
  Result<void> write(std::string_view path, std::string_view content, bool body_only) {
    auto written = Note::write_inner(vault_.path(), path, content, body_only);
    if (!written) return std::unexpected(std::move(written.error()));
    return {};
  }

  velmo::testing::ScratchFolder vault_;
};

TEST_F(NoteWriteTest, CreatesInOneSecondGiveTheStemThenNumberedNames) {
  // Note::create does not make the folder, so it has to exist first.
  fs::create_directory(vault_.path() / "Inbox");
  // Retried until three creations fall within one second of the clock.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // If the clock reads the same second before and after the three calls, all of them used that
    // second for their names.
    const std::time_t before = std::time(nullptr);
    auto a = Note::create(vault_.path(), "Inbox", "first");
    auto b = Note::create(vault_.path(), "Inbox", "second");
    auto c = Note::create(vault_.path(), "Inbox", "third");
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(a && b && c);
    // The calls straddled two seconds, so their names may not collide. The folder is emptied
    // before the next attempt so that leftover notes cannot shift the numbering.
    if (before != after) {
      fs::remove_all(vault_.path() / "Inbox");
      fs::create_directory(vault_.path() / "Inbox");
      continue;
    }
    const std::string stem = "Inbox/" + local_stem(before);
    EXPECT_EQ(*a, stem + ".md");
    // The unnumbered note counts as the first, so the suffixes begin at 2.
    EXPECT_EQ(*b, stem + "-2.md");
    EXPECT_EQ(*c, stem + "-3.md");
    std::smatch m;
    // The match results point into this string, so it needs a name and must outlive them.
    const std::string stored = vault_.read(*b);
    ASSERT_TRUE(std::regex_match(stored, m, kStampedNote)) << stored;
    EXPECT_EQ(m[1], "second");
    return;
  }
  // Reached only when all five attempts crossed a second.
  FAIL() << "the clock kept crossing a second";
}

// An empty folder name means the vault's root, so the returned path has no slash.
TEST_F(NoteWriteTest, CreateAtTheRootAndInAMissingFolder) {
  auto root = Note::create(vault_.path(), "", "");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->find('/'), std::string::npos);
  auto missing = Note::create(vault_.path(), "nope", "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code(), "IO_ERROR");
  // The missing folder is noticed only when the file is written, and the error then names the
  // folder, not the generated file name the caller never chose.
  EXPECT_EQ(missing.error().message(), "Not found: nope");
}

// Repeats of an imported name are numbered from 1 in parentheses, unlike created notes, which
// continue with "-2".
TEST_F(NoteWriteTest, ImportKeepsTheNameAndNumbersRepeats) {
  auto first = Note::import(vault_.path(), "", "Plan.md", "one");
  auto second = Note::import(vault_.path(), "", "Plan.md", "two");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, "Plan.md");
  EXPECT_EQ(*second, "Plan (1).md");
  std::smatch m;
  const std::string stored = vault_.read("Plan.md");
  ASSERT_TRUE(std::regex_match(stored, m, kStampedNote)) << stored;
  EXPECT_EQ(m[1], "one");
  // The offset from the first file fits the second because both stamps have the same fixed width
  // and both bodies are three bytes long.
  EXPECT_EQ(vault_.read("Plan (1).md").substr(stored.size() - 3), "two");
}

TEST_F(NoteWriteTest, ImportStoresAnUpperCaseEndingInLowerCaseSoItIsListed) {
  fs::create_directory(vault_.path() / "sub");
  auto stored = Note::import(vault_.path(), "sub", "notes.MD", "x");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, "sub/notes.md");
  // Listing the folder is the real point: a note stored as "notes.MD" would exist on disk but not
  // show up here.
  auto listed = Note::list_in_folder(vault_.path(), "sub");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].path, "sub/notes.md");
}

TEST_F(NoteWriteTest, ImportRefusals) {
  // An ordinary file used as a folder must be refused with the same message as a folder that does
  // not exist.
  vault_.write("file", "");
  const struct {
    std::string_view folder, name, message;
  } cases[] = {
      {"", "notes.txt", "Invalid path: only Markdown files can be added: notes.txt"},
      {"nope", "a.md", "Invalid path: no such folder: nope"},
      {"file", "a.md", "Invalid path: no such folder: file"},
      {"", "a/b.md", "Invalid path: note name must be a single non-empty path component"},
      {"", "", "Invalid path: note name must be a single non-empty path component"},
  };
  // The name is checked before its ending and the ending before the folder, so the empty name
  // reports a bad name and not a wrong file type.
  for (const auto& c : cases) {
    auto r = Note::import(vault_.path(), c.folder, c.name, "x");
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(NoteWriteTest, BodyOnlyWriteKeepsTheHeaderByteForByte) {
  // The header part here includes the byte order mark, the blank line before "---", the odd
  // spacing, the comment and the blank lines after the closing "---". A header that was parsed and
  // written out again would lose some of this.
  const std::string header = "\xEF\xBB\xBF\n---\ntitle:   Plan  # mine\ntags: [a]\n---\n\n\n";
  vault_.write("n.md", header + "old body\n");
  // Even a header sent by the editor is body text here.
  ASSERT_TRUE(write("n.md", "---\ntags: [b]\n---\nnew body\n", true));
  EXPECT_EQ(vault_.read("n.md"), header + "---\ntags: [b]\n---\nnew body\n");
}

// In "a.md" the sent header wins; in "b.md" none is sent, so the old one is kept in front of the
// new body; "c.md" has none on either side, so the sent text becomes the whole file.
TEST_F(NoteWriteTest, FullTextReplacesTheHeaderOnlyWhenItBringsOne) {
  vault_.write("a.md", "---\nx: 1\n---\nold\n");
  vault_.write("b.md", "---\nx: 1\n---\nold\n");
  vault_.write("c.md", "no header\n");
  ASSERT_TRUE(write("a.md", "---\nx: 2\n---\nnew\n", false));
  ASSERT_TRUE(write("b.md", "new\n", false));
  ASSERT_TRUE(write("c.md", "new\n", true));
  EXPECT_EQ(vault_.read("a.md"), "---\nx: 2\n---\nnew\n");
  EXPECT_EQ(vault_.read("b.md"), "---\nx: 1\n---\nnew\n");
  EXPECT_EQ(vault_.read("c.md"), "new\n");
}

TEST_F(NoteWriteTest, ACrLfNoteStaysCrLfWithoutDoubledCarriageReturns) {
  vault_.write("w.md", "---\r\nx: 1\r\n---\r\n\r\nold\r\n");
  // Three line ends in one text: "one" gains a carriage return, "two" keeps its single one, and
  // "three" keeps both, since only the one directly before the line feed is dropped and written
  // anew.
  ASSERT_TRUE(write("w.md", "one\ntwo\r\nthree\r\r\n", true));
  EXPECT_EQ(vault_.read("w.md"), "---\r\nx: 1\r\n---\r\n\r\none\r\ntwo\r\nthree\r\r\n");

  // The first line feed decides: LF there keeps the text as sent.
  vault_.write("u.md", "first\nsecond\r\n");
  // The old note's first line feed follows "t", not a carriage return, so nothing is converted,
  // even though its second line ends in CR LF.
  ASSERT_TRUE(write("u.md", "a\r\nb\n", false));
  EXPECT_EQ(vault_.read("u.md"), "a\r\nb\n");
}

TEST_F(NoteWriteTest, AMissingNoteIsWrittenAsNewWithItsFolders) {
  // Body-only makes no difference for a missing note: there is no header to keep, so the text gets
  // a fresh stamp. The parent folders are created before the file is looked for.
  ASSERT_TRUE(write("deep/er/n.md", "hello", true));
  std::smatch m;
  const std::string stored = vault_.read("deep/er/n.md");
  ASSERT_TRUE(std::regex_match(stored, m, kStampedNote)) << stored;
  EXPECT_EQ(m[1], "hello");
}

// Only a missing file counts as new. One that exists but cannot be decoded ends the write with an
// error before anything is stored.
TEST_F(NoteWriteTest, AFileThatIsNotUtf8IsNeverReplaced) {
  // In UTF-8 the byte 0xE9 must be followed by continuation bytes, and the space after it is not
  // one.
  const std::string bytes = "caf\xe9 latin-1\n";
  vault_.write("latin.md", bytes);
  auto r = write("latin.md", "new", false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "File is not valid UTF-8: latin.md");
  EXPECT_EQ(vault_.read("latin.md"), bytes);
}

TEST_F(NoteWriteTest, DeleteGoesThroughTheTrashOrFails) {
  fs::create_directory(vault_.path() / ".bin");
  platform::fake::FakeTrash trash(vault_.path() / ".bin");
  const auto note = vault_.write("a.md", "a");
  ASSERT_TRUE(Note::delete_note(vault_.path(), "a.md", trash));
  // The trash receives the full path of the note, not the vault-relative one passed in.
  EXPECT_EQ(trash.trashed(), std::vector<fs::path>{note});
  EXPECT_FALSE(fs::exists(note));

  // The file is gone by now, so this fails on the existence check and the trash is not asked.
  auto missing = Note::delete_note(vault_.path(), "a.md", trash);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Note not found: a.md");

  vault_.write("b.md", "b");
  trash.refuse_with("no Trash on this disk");
  auto refused = Note::delete_note(vault_.path(), "b.md", trash);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code(), "TRASH_ERROR");
  EXPECT_EQ(refused.error().message(), "Trash error: no Trash on this disk");
  // After a refusal the note must still be in place with its content, since there is no fallback
  // to a permanent delete.
  EXPECT_EQ(vault_.read("b.md"), "b");
}

TEST_F(NoteWriteTest, DeletePutsTheNoteInTheSystemTrashWithItsRecord) {
  // Called before the delete, so that the note lands in the folder the checks below read.
  const fs::path& trash = velmo::testing::use_private_trash();
  const auto note = vault_.write("Projects/gone.md", "keep");
  ASSERT_TRUE(Note::delete_note(vault_.path(), "Projects/gone.md", platform::system_trash()));
  EXPECT_FALSE(fs::exists(note));
  // The trash files the note under its last path component only; where it came from is kept in the
  // record next to it.
  EXPECT_EQ(velmo::testing::read_file(trash / "files" / "gone.md"), "keep");
  const std::string info = velmo::testing::read_file(trash / "info" / "gone.md.trashinfo");
  // The whole record has to match, so a missing or extra line fails the test too.
  EXPECT_TRUE(std::regex_match(
      info, std::regex("\\[Trash Info\\]\nPath=" + note.string() +
                       "\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
      << info;
}

TEST(ResolveFilenameCollisionTest, FirstFreeNumberedVariant) {
  velmo::testing::ScratchFolder dir;
  for (const char* name : {"a.md", "a (1).md", ".env", "README"}) dir.write(name, "");
  // The link's target does not exist, yet the name is taken. The search looks at the link itself
  // with lstat; following it would report the name as free.
  fs::create_symlink("nowhere", dir.path() / "dangling.md");
  const struct {
    std::string_view name, free;
  } cases[] = {
      {"a.md", "a (2).md"},
      {"free.md", "free.md"},
      {".env", " (1).env"},
      {"README", "README (1)"},
      {"dangling.md", "dangling (1).md"},
  };
  // The number goes before the last dot. In ".env" that dot comes first, so nothing stands before
  // the number and the result is " (1).env"; "README" has no dot and gets the number at its end.
  for (const auto& c : cases) {
    auto r = resolve_filename_collision(dir.path(), c.name);
    ASSERT_TRUE(r.has_value()) << c.name;
    EXPECT_EQ(*r, c.free);
  }
}

TEST(ResolveFilenameCollisionTest, NoFreeNameIsAnErrorNotATakenName) {
  velmo::testing::ScratchFolder dir;
  dir.write("x.md", "");
  // The search tries the plain name and then the numbers 1 to 999, so these files together with
  // "x.md" use up every candidate.
  for (int n = 1; n <= 999; ++n) dir.write("x (" + std::to_string(n) + ").md", "");
  auto r = resolve_filename_collision(dir.path(), "x.md");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "INVALID_PATH");
}

}  // namespace
}  // namespace velmo::vault
