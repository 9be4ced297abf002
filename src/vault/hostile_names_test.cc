// Names and paths from outside that hold a NUL or another control character:
// every operation that takes one refuses it before touching the disk, so the
// system never acts on the text before a NUL (which the file system would).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/scratch_folder.h"
#include "vault/folder_ops.h"
#include "vault/folder_side_files.h"
#include "vault/note.h"
#include "vault/precondition.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace std::string_view_literals;

// "<CODE> <message>" of a failure, "ok" of a success.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return std::string(r.error().code()) + " " + r.error().message();
  return "ok";
}

// Every entry below `root` with its content ("/" for a folder), sorted.
std::vector<std::string> snapshot(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string line = entry.path().lexically_relative(root).string() + " = ";
    // With the content in the line, a write that keeps every name still shows up as a difference.
    line += entry.is_directory() ? "/" : testing::read_file(entry.path());
    out.push_back(std::move(line));
  }
  // The iterator visits entries in no specified order; sorting makes two snapshots of the same
  // tree equal.
  std::sort(out.begin(), out.end());
  return out;
}

// Holds a real entry for what stands before the NUL in many of the cases: a.md, Work and Dest all
// exist. An operation that cut its argument at the NUL would find something to act on, and the
// snapshot would show it.
class HostileNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_.write("a.md", "old\n");
    vault_.write("n.md", "[[a]]\n");
    vault_.write("Work/w.md", "w\n");
    fs::create_directories(root() / "Dest");
    fs::create_directories(root() / ".velmo");
  }

  const fs::path& root() const { return vault_.path(); }

  testing::ScratchFolder vault_;
};

TEST_F(HostileNamesTest, EveryOperationRefusesNulAndControlCharactersUntouched) {
  // The message for a refused name does not repeat the name; the one for a refused path ends with
  // the whole path, its NUL included.
  const std::string kBadName = "Invalid path: note name must be a single non-empty path component";
  const std::string kBadFolder =
      "Invalid path: folder name must be a single non-empty path component";
  const std::string kNotRelative = "Invalid path: path must be relative to the vault: ";
  const fs::path& r = root();
  // The sv suffix keeps the full length of a literal. Passed as a plain C string, "a.md\0.x" would
  // end at the NUL and arrive as the valid path a.md. Tabs, line breaks and escapes need no
  // suffix.
  const struct {
    std::string_view what;
    // Stored here and called in the loop below, so that each operation starts after its own
    // snapshot. The lambdas refer to r, which outlives the table.
    std::function<std::string()> run;
    // Compared in full, past the NUL; the s suffix on the appended paths is needed because
    // appending a plain literal would stop there.
    std::string expected;
  } cases[] = {
      {"import", [&] { return outcome(Note::import(r, "", "evil.sh\0.md"sv, "x")); },
       "INVALID_PATH " + kBadName},
      {"import with a line break",
       [&] { return outcome(Note::import(r, "", "two\nlines.md", "x")); },
       "INVALID_PATH " + kBadName},
      {"write", [&] { return outcome(Note::write_inner(r, "a.md\0.x"sv, "new\n", false)); },
       "INVALID_PATH " + kNotRelative + "a.md\0.x"s},
      {"checked write",
       [&] {
         return outcome(precondition::write_checked(r, "a.md\0.x"sv, "new\n", false, std::nullopt));
       },
       "INVALID_PATH " + kNotRelative + "a.md\0.x"s},
      {"read", [&] { return outcome(Note::read(r, "a.md\0.x"sv)); },
       "INVALID_PATH " + kNotRelative + "a.md\0.x"s},
      {"create", [&] { return outcome(Note::create(r, "Work\0x"sv, "x")); },
       "INVALID_PATH " + kNotRelative + "Work\0x"s},
      {"rename note", [&] { return outcome(Note::rename_file(r, "n.md", "b\0c"sv)); },
       "INVALID_PATH " + kBadName},
      {"rename note with a tab", [&] { return outcome(Note::rename_file(r, "n.md", "b\tc")); },
       "INVALID_PATH " + kBadName},
      {"move note",
       [&] { return outcome(Note::move_note_scoped(r, "n.md", "Dest\0x"sv, nullptr)); },
       "INVALID_PATH " + kNotRelative + "Dest\0x"s},
      {"create folder", [&] { return outcome(create_folder(r, "", "New\0x"sv)); },
       "INVALID_PATH " + kBadFolder},
      {"create folder with an escape", [&] { return outcome(create_folder(r, "", "New\x1b")); },
       "INVALID_PATH " + kBadFolder},
      {"create folder path", [&] { return outcome(create_folder_path(r, "Dest/a\0b"sv)); },
       "INVALID_PATH " + kBadFolder},
      {"rename folder", [&] { return outcome(rename_folder(r, "Work", "Work\0x"sv)); },
       "INVALID_PATH " + kBadFolder},
      {"rename folder with a line break",
       [&] { return outcome(rename_folder(r, "Work", "Work\nx")); }, "INVALID_PATH " + kBadFolder},
      {"move folder", [&] { return outcome(move_folder(r, "Work", "Dest\0x"sv)); },
       "INVALID_PATH " + kNotRelative + "Dest\0x"s},
      {"folder colour", [&] { return outcome(set_folder_color(r, "Work\0x"sv, "sea-green")); },
       "INVALID_PATH " + kNotRelative + "Work\0x"s},
      {"folder order",
       [&] {
         // An entry of the order list is checked as a folder name, not as a path, so the expected
         // error is the one for names, although the parent "" is valid.
         const std::vector<std::string> names = {"Work\0x"s};
         return outcome(set_folder_order(r, "", names));
       },
       "INVALID_PATH " + kBadFolder},
  };
  for (const auto& c : cases) {
    // Taken anew for each case, so an operation that did alter the vault fails its own case and
    // not those after it. The expectations do not end the test, and c.what tells which case
    // failed.
    const std::vector<std::string> before = snapshot(root());
    EXPECT_EQ(c.run(), c.expected) << c.what;
    EXPECT_EQ(snapshot(root()), before) << c.what;
  }
}

}  // namespace
}  // namespace velmo::vault
