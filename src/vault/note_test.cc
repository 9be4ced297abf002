/*
 * Checks how notes are read and listed: title, JSON form, timestamps, members, errors and listing
 * order. The first tests call functions on values built in memory; the later ones write files into
 * a scratch folder and read them back through Note::read, Note::after_write and
 * Note::list_in_folder. Expected hashes and header dates come from content_hash and
 * created_at_timestamp, so those tests pin agreement with these helpers, not particular numbers.
 * Paths passed to the note functions are relative to the scratch folder's root, while stat and the
 * attribute calls need the full path.
 */
#include "vault/note.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/scratch_folder.h"
#include "vault/content_hash.h"
#include "vault/file_meta.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

// Keeps the listing's order, so one comparison of the result checks both which notes were listed
// and how they were sorted.
std::vector<std::string> paths_of(const std::vector<NoteSummary>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.path);
  return out;
}

// Tries the real operation on the file, since support depends on the file system below it. The
// second call runs only if the first succeeded, and it removes the probe so that a true result
// leaves no extra attribute on the file.
bool xattrs_supported(const fs::path& p) {
  return ::setxattr(p.c_str(), "user.velmo.probe", "1", 1, 0) == 0 &&
         ::removexattr(p.c_str(), "user.velmo.probe") == 0;
}

// Only leading hashes are dropped: "  ### Deep ##  " gives "Deep ##". When nothing but hashes
// would remain, the last run of them is the title, so "###" stays "###" and "#  #" gives "#". No
// space is needed after the hash, and Unicode spaces such as U+00A0 and U+3000 count as blank.
TEST(ExtractTitleTest, FirstNonBlankLineWithoutLeadingHashes) {
  const struct {
    std::string_view body;
    std::string_view title;
  } cases[] = {
      {"", "Untitled"},
      {" \n\t\r\n\u00a0\n", "Untitled"},
      {"# Plan\nmore", "Plan"},
      {"\n\n  ### Deep ##  \r\nnext", "Deep ##"},
      {"###\nnext", "###"},
      {"#  #\n", "#"},
      {"## \t ##\n", "##"},
      {"#tag first\n", "tag first"},
      {"\u3000Plain *markdown* stays\u2003\n", "Plain *markdown* stays"},
      {"no line feed", "no line feed"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_title(c.body), c.title) << c.body;
}

// Absent metadata must appear as an explicit null, not as a missing member, in both the full note
// and the summary.
TEST(NoteJsonTest, MembersInTheirOrderWithNullMetadata) {
  Note note;
  note.path = "Inbox/a.md";
  note.title = "A";
  note.content = "# A\n";
  note.folder = "Inbox";
  note.created_at = 1700000000;
  // A negative time must pass through as a signed number.
  note.modified_at = -5;
  note.size_bytes = 4;
  note.hash = "1f";
  note.markdown_content = "# A\n";
  // Comparing the dumped text also pins the order of the members, which looking them up by key
  // would not.
  EXPECT_EQ(note.to_json().dump(),
            R"({"path":"Inbox/a.md","title":"A","content":"# A\n","folder":"Inbox",)"
            R"("createdAt":1700000000,"modifiedAt":-5,"sizeBytes":4,"hash":"1f",)"
            R"("metadata":null,"markdownContent":"# A\n"})");

  NoteSummary summary;
  summary.path = "a.md";
  summary.title = "A";
  summary.folder = "";
  summary.created_at = 1;
  summary.modified_at = 2;
  summary.size_bytes = 3;
  EXPECT_EQ(summary.to_json().dump(),
            R"({"path":"a.md","title":"A","folder":"","createdAt":1,"modifiedAt":2,)"
            R"("sizeBytes":3,"metadata":null})");

  // A header travels as the frontmatter's own object, in the same place.
  summary.metadata.emplace();
  // Only the tags are set, so the expected text also shows that the unset header members are
  // written as null and not left out.
  summary.metadata->tags = std::vector<std::string>{"x"};
  EXPECT_EQ(summary.to_json().dump(),
            R"({"path":"a.md","title":"A","folder":"","createdAt":1,"modifiedAt":2,)"
            R"("sizeBytes":3,"metadata":{"tags":["x"],"created_at":null,"updated_at":null,)"
            R"("word_count":null,"char_count":null,"properties":null}})");
}

TEST(NoteTimestampsTest, HeaderDateThenFileDateThenZero) {
  frontmatter::FrontMatter dated;
  dated.created_at = "2024-03-05 09:07:00";
  frontmatter::FrontMatter undated;
  frontmatter::FrontMatter bad_date;
  bad_date.created_at = "yesterday";
  const auto header_time = frontmatter::created_at_timestamp(dated);
  // The value is dereferenced below, so the test has to stop here if the date did not parse.
  ASSERT_TRUE(header_time.has_value());

  const FileTimes file{.created = 1000, .modified = 2000};
  EXPECT_EQ(note_timestamps(file, dated).created_at, *header_time);
  EXPECT_EQ(note_timestamps(file, dated).modified_at, 2000);
  EXPECT_EQ(note_timestamps(file, undated).created_at, 1000);
  // A header date that cannot be parsed counts as no date at all: the file's 1000 is used, not 0
  // and not an error.
  EXPECT_EQ(note_timestamps(file, bad_date).created_at, 1000);
  EXPECT_EQ(note_timestamps(file, std::nullopt).created_at, 1000);
  // With neither a header date nor a file creation time the result is 0. The modification time of
  // -7 also becomes 0, so negative file times are cut off here and not in to_json, which prints -5
  // unchanged.
  const FileTimes unknown{.created = std::nullopt, .modified = -7};
  EXPECT_EQ(note_timestamps(unknown, std::nullopt).created_at, 0);
  EXPECT_EQ(note_timestamps(unknown, std::nullopt).modified_at, 0);
}

// googletest builds a new fixture object for each test, so no test sees a folder object used by
// another.
class NoteReadTest : public ::testing::Test {
 protected:
  velmo::testing::ScratchFolder vault_;
};

TEST_F(NoteReadTest, ReadsEveryMemberFromTheFile) {
  const std::string text =
      "---\ntags: [a]\ncreated_at: 2024-03-05 09:07:00\n---\n\n# Plan é\nbody\n";
  vault_.write("Projects/plan.md", text);
  frontmatter::FrontMatter header;
  header.created_at = "2024-03-05 09:07:00";

  auto note = Note::read(vault_.path(), "Projects/plan.md");
  ASSERT_TRUE(note.has_value()) << note.error().message();
  EXPECT_EQ(note->path, "Projects/plan.md");
  EXPECT_EQ(note->title, "Plan é");
  EXPECT_EQ(note->content, text);
  EXPECT_EQ(note->folder, "Projects");
  // A number compared with an empty optional is unequal, so a date that failed to parse would fail
  // this check and not slip through.
  EXPECT_EQ(note->created_at, frontmatter::created_at_timestamp(header));
  struct stat st;
  ASSERT_EQ(::stat((vault_.path() / "Projects/plan.md").c_str(), &st), 0);
  EXPECT_EQ(note->modified_at, st.st_mtime);
  // Size and hash are taken over the whole file, header included, unlike markdown_content below.
  EXPECT_EQ(note->size_bytes, text.size());
  EXPECT_EQ(note->hash, content_hash(text));
  ASSERT_TRUE(note->metadata.has_value());
  EXPECT_EQ(note->metadata->tags, std::vector<std::string>{"a"});
  // The blank line after the closing "---" goes with the header, so the body starts directly at
  // the heading.
  EXPECT_EQ(note->markdown_content, "# Plan é\nbody\n");
}

// A write that landed stays answered as saved when reading it back fails:
// the note is then the text written, with the file's own times.
TEST_F(NoteReadTest, AfterWriteIsTheReadNoteOrTheTextWrittenWhenReadingFails) {
  const std::string text = "---\ntags: [a]\n---\n# Saved\nbody\n";
  vault_.write("a.md", text);
  const Note read = Note::after_write(vault_.path(), "a.md", text);
  EXPECT_EQ(read.content, text);

  // Bytes that are not UTF-8 cannot be read back as a note.
  vault_.write("b.md", "\xff\xfe");
  // Makes sure that reading really fails, because otherwise the next call would not reach the
  // fallback.
  ASSERT_FALSE(Note::read(vault_.path(), "b.md").has_value());
  // The file holds two invalid bytes while the argument holds a full note, so every text member
  // checked below can only have come from the argument.
  const Note written = Note::after_write(vault_.path(), "b.md", text);
  EXPECT_EQ(written.path, "b.md");
  EXPECT_EQ(written.title, "Saved");
  EXPECT_EQ(written.content, text);
  EXPECT_EQ(written.hash, content_hash(text));
  EXPECT_EQ(written.size_bytes, text.size());
  EXPECT_EQ(written.markdown_content, "# Saved\nbody\n");
  ASSERT_TRUE(written.metadata.has_value());
  EXPECT_EQ(written.metadata->tags, std::vector<std::string>{"a"});
  struct stat st;
  ASSERT_EQ(::stat((vault_.path() / "b.md").c_str(), &st), 0);
  EXPECT_EQ(written.modified_at, st.st_mtime);
  // Both routes give the same hash for the same text, so a caller comparing hashes need not know
  // which one was taken.
  EXPECT_EQ(read.hash, written.hash);
}

TEST_F(NoteReadTest, SizeCountsBytesAndTheHashCoversTheHeader) {
  vault_.write("e.md", "é");
  vault_.write("h1.md", "---\nx: 1\n---\nsame body\n");
  vault_.write("h2.md", "---\nx: 2\n---\nsame body\n");
  // One character, but two bytes in UTF-8.
  EXPECT_EQ(Note::read(vault_.path(), "e.md")->size_bytes, 2u);
  EXPECT_EQ(Note::read(vault_.path(), "e.md")->folder, "");
  // The bodies are equal and only the header value differs, so a hash of the body alone would make
  // these two match.
  EXPECT_NE(Note::read(vault_.path(), "h1.md")->hash, Note::read(vault_.path(), "h2.md")->hash);
}

// Doubled slashes, "." parts and a trailing slash do not change the folder: "Inbox//a.md" still
// gives "Inbox".
TEST_F(NoteReadTest, TheFolderIsTakenFromThePathsComponents) {
  vault_.write("Inbox/a.md", "a");
  vault_.write("b.md", "b");
  const struct {
    std::string_view path;
    std::string_view folder;
  } cases[] = {
      {"Inbox/a.md", "Inbox"},
      {"Inbox/a.md/", "Inbox"},
      {"Inbox//a.md", "Inbox"},
      {"Inbox/./a.md", "Inbox"},
      {"b.md/", ""},
      {"b.md", ""},
  };
  for (const auto& c : cases) {
    auto note = Note::read(vault_.path(), c.path);
    ASSERT_TRUE(note.has_value()) << c.path;
    EXPECT_EQ(note->folder, c.folder) << c.path;
    // The path itself is not tidied up; it comes back exactly as the caller spelled it.
    EXPECT_EQ(note->path, c.path);
  }
}

TEST_F(NoteReadTest, CreationDateComesFromTheRecordedAttributeWithoutAHeader) {
  const auto file = vault_.write("n.md", "plain");
  // Without user attributes the recorded date could not be read back, so the test is skipped and
  // not failed.
  if (!xattrs_supported(file)) GTEST_SKIP() << "no user extended attributes here";
  // A time in January 1970 cannot be mistaken for the new file's own creation time.
  file_meta::set_created(file, 1'234'567);
  EXPECT_EQ(Note::read(vault_.path(), "n.md")->created_at, 1'234'567);
}

TEST_F(NoteReadTest, FailuresNameThePathAsGiven) {
  // A directory with a note's name passes the path checks and fails only on reading, with error
  // number 21 (EISDIR) on Linux.
  fs::create_directory(vault_.path() / "folder.md");
  // The valid start does not help: one bad sequence makes the whole file unreadable as a note.
  vault_.write("bad.md", "ok \xff\xfe");
  const struct {
    std::string_view path;
    std::string_view code;
    std::string message;
  } cases[] = {
      {"missing.md", "NOTE_NOT_FOUND", "Note not found: missing.md"},
      {"folder.md", "IO_ERROR", "Is a directory (os error 21): folder.md"},
      {"bad.md", "IO_ERROR", "File is not valid UTF-8: bad.md"},
      {"../x.md", "INVALID_PATH", "Invalid path: path must be relative to the vault: ../x.md"},
  };
  for (const auto& c : cases) {
    auto note = Note::read(vault_.path(), c.path);
    ASSERT_FALSE(note.has_value()) << c.path;
    EXPECT_EQ(note.error().code(), c.code) << c.path;
    EXPECT_EQ(note.error().message(), c.message);
  }
}

class ListInFolderTest : public ::testing::Test {
 protected:
  velmo::testing::ScratchFolder vault_;
};

TEST_F(ListInFolderTest, KeepsOnlyReadableLowerCaseMarkdownFilesSortedByLowerCasedPath) {
  // Of these names the root listing drops "AGENTS.md", the upper-case ending "Notes.MD", the bare
  // ".md", the text file and both files in "sub", since a listing does not descend into
  // subfolders. Hidden names such as ".plan.md" are kept.
  for (const char* name : {"b.md", "A.md", ".plan.md", "Ärmel.md", "ärger.md", "AGENTS.md",
                           "Notes.MD", ".md", "c.txt", "sub/inner.md", "sub/AGENTS.md"}) {
    // The heading repeats the file name, so the title of each note can be predicted from its path.
    vault_.write(name, std::string("# ") + name);
  }
  // 0xC3 opens a two-byte sequence and 0x28 cannot continue it. One such file is left out without
  // failing the whole listing.
  vault_.write("bad.md", "\xc3\x28");
  vault_.write("name\xff.md", "# no path leads here");  // no path names it
  fs::create_directory(vault_.path() / "folder.md");
  // The target is a good note that is listed itself, so the link is missing from the result
  // because it is a link.
  fs::create_symlink(vault_.path() / "b.md", vault_.path() / "link.md");

  auto root = Note::list_in_folder(vault_.path(), "");
  ASSERT_TRUE(root.has_value()) << root.error().message();
  // Full lower-casing puts "ärger" before "Ärmel"; byte order of the raw
  // names would not.
  EXPECT_EQ(paths_of(*root),
            (std::vector<std::string>{".plan.md", "A.md", "b.md", "ärger.md", "Ärmel.md"}));
  EXPECT_EQ((*root)[1].title, "A.md");
  EXPECT_EQ((*root)[1].folder, "");
  // "# A.md" is 2 + 4 = 6 bytes.
  EXPECT_EQ((*root)[1].size_bytes, 6u);

  // A trailing slash is accepted. It is not doubled in the paths, but the folder member keeps it
  // as given.
  auto sub = Note::list_in_folder(vault_.path(), "sub/");
  ASSERT_TRUE(sub.has_value());
  // "AGENTS.md" is left out at the root only; in a subfolder it is an ordinary note.
  EXPECT_EQ(paths_of(*sub), (std::vector<std::string>{"sub/AGENTS.md", "sub/inner.md"}));
  EXPECT_EQ((*sub)[0].folder, "sub/");
}

TEST_F(ListInFolderTest, InboxIsNewestFirstAndOtherSpellingsSortByPath) {
  // Both folders get the same three notes, so only the spelling of the folder's name can explain a
  // different order. The dates run a, c, b from oldest to newest, which keeps date order and path
  // order distinct.
  for (const char* folder : {"Inbox", "inbox"}) {
    vault_.write(std::string(folder) + "/a.md", "---\ncreated_at: 2024-01-01 10:00:00\n---\nold\n");
    vault_.write(std::string(folder) + "/b.md", "---\ncreated_at: 2024-06-01 10:00:00\n---\nnew\n");
    vault_.write(std::string(folder) + "/c.md",
                 "---\ncreated_at: 2024-03-01 10:00:00\n---\nmiddle\n");
  }
  auto inbox = Note::list_in_folder(vault_.path(), "Inbox");
  ASSERT_TRUE(inbox.has_value());
  EXPECT_EQ(paths_of(*inbox), (std::vector<std::string>{"Inbox/b.md", "Inbox/c.md", "Inbox/a.md"}));
  auto lower = Note::list_in_folder(vault_.path(), "inbox");
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(paths_of(*lower), (std::vector<std::string>{"inbox/a.md", "inbox/b.md", "inbox/c.md"}));
}

// A folder that does not exist is a success with no notes, whereas a path leading out of the vault
// is an error, so callers can tell the two apart.
TEST_F(ListInFolderTest, AMissingFolderIsEmptyAndAnUnsafePathIsRefused) {
  auto missing = Note::list_in_folder(vault_.path(), "nowhere");
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->empty());
  auto outside = Note::list_in_folder(vault_.path(), "..");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().code(), "INVALID_PATH");
}

}  // namespace
}  // namespace velmo::vault
