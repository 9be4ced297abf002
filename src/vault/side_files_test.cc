/*
 * Checks the side file functions on real files in a scratch vault: the exact JSON layout, the load
 * before a change, the lenient read and the store. RecordingParser stands in for a caller's JSON
 * reader, so the tests can tell whether a text reached the parser at all or failed earlier. Tests
 * that load for a change hold VELMO_JSON_LOCK, as that function requires of its callers.
 */
#include "vault/side_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/scratch_folder.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A parser that accepts only the text "ok" and remembers what it saw.
struct RecordingParser {
  std::vector<std::string> seen;

  SideFileParser parser() {
    // The function keeps a pointer to this object, which must therefore outlive it.
    return [this](std::string_view text) -> std::expected<void, std::string> {
      seen.emplace_back(text);
      if (text == "ok") return {};
      return std::unexpected("bad token at 1");
    };
  }
};

class SideFilesTest : public ::testing::Test {
 protected:
  // Makes the side folder in advance, so that a missing file in these tests is not a missing
  // folder.
  void SetUp() override { fs::create_directory(vault_.path() / ".velmo"); }

  testing::ScratchFolder vault_;
};

TEST_F(SideFilesTest, TextIsTwoSpaceIndentedWithoutFinalNewline) {
  ordered_json value = ordered_json::object();
  value["b"] = ordered_json::array({"x", "\xc3\xa9t\xc3\xa9"});
  value["a"] = ordered_json::array();
  value["c"] = "sea-green";
  EXPECT_EQ(side_file_text(value).value(),
            "{\n  \"b\": [\n    \"x\",\n    \"\xc3\xa9t\xc3\xa9\"\n  ],\n  \"a\": [],\n"
            "  \"c\": \"sea-green\"\n}");
  EXPECT_EQ(side_file_text(ordered_json::object()).value(), "{}");

  // The byte 0xFF occurs in no UTF-8 text, so the value cannot be written.
  auto bad = side_file_text(ordered_json{{"k", "\xff"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code(), "SERIALIZATION_ERROR");
}

TEST_F(SideFilesTest, MissingFileIsEmptyContentWithoutParsing) {
  RecordingParser parser;
  std::lock_guard lock(VELMO_JSON_LOCK);
  auto path = load_side_file_for_change(vault_.path(), "x.json", parser.parser());
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*path, vault_.path() / ".velmo" / "x.json");
  // With nothing recorded, a missing file is told apart from an empty one, whose text would have
  // been parsed.
  EXPECT_TRUE(parser.seen.empty());
}

TEST_F(SideFilesTest, UnparsableFileIsSetAsideReplacingAnEarlierCopy) {
  vault_.write(".velmo/x.json", "first");
  vault_.write(".velmo/x.json.bak", "older copy");
  RecordingParser parser;
  std::lock_guard lock(VELMO_JSON_LOCK);

  ::testing::internal::CaptureStderr();
  auto path = load_side_file_for_change(vault_.path(), "x.json", parser.parser());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[velmo] x.json is unreadable (bad token at 1); keeping it as x.json.bak\n");
  ASSERT_TRUE(path.has_value());
  // The path is still answered although nothing is there any more: it is where the caller will
  // store the new content.
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(vault_.read(".velmo/x.json.bak"), "first");

  // A second bad version takes the place of the first copy.
  vault_.write(".velmo/x.json", "second");
  ::testing::internal::CaptureStderr();
  // The message was checked above; here it is captured only to keep it out of the test's output.
  ASSERT_TRUE(load_side_file_for_change(vault_.path(), "x.json", parser.parser()).has_value());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(vault_.read(".velmo/x.json.bak"), "second");
  // One entry per load: the parser gets the whole text, once each time.
  EXPECT_THAT(parser.seen, ::testing::ElementsAre("first", "second"));
}

TEST_F(SideFilesTest, ParsableFileStaysAndUnreadableFileFails) {
  vault_.write(".velmo/x.json", "ok");
  RecordingParser parser;
  std::lock_guard lock(VELMO_JSON_LOCK);
  ASSERT_TRUE(load_side_file_for_change(vault_.path(), "x.json", parser.parser()).has_value());
  EXPECT_EQ(vault_.read(".velmo/x.json"), "ok");

  // Not UTF-8, so the read fails before the parser is reached: no message, no .bak, and the file
  // stays as it was.
  vault_.write(".velmo/y.json", "{\"\xff\": 1}");
  ::testing::internal::CaptureStderr();
  auto not_utf8 = load_side_file_for_change(vault_.path(), "y.json", parser.parser());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_EQ(not_utf8.error().code(), "IO_ERROR");
  EXPECT_EQ(vault_.read(".velmo/y.json"), "{\"\xff\": 1}");
  EXPECT_FALSE(fs::exists(vault_.path() / ".velmo/y.json.bak"));

  // A folder under the file's name gives a read error other than "not found", so it must not pass
  // for empty content.
  fs::create_directory(vault_.path() / ".velmo/z.json");
  auto folder = load_side_file_for_change(vault_.path(), "z.json", parser.parser());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().code(), "IO_ERROR");
  // Only x.json reached the parser; the two failures came before it.
  EXPECT_THAT(parser.seen, ::testing::ElementsAre("ok"));
}

TEST_F(SideFilesTest, SideFolderThatIsALinkIsRefused) {
  testing::ScratchFolder elsewhere;
  // The link's target holds a readable x.json, so an empty answer below can only come from
  // refusing the link.
  elsewhere.write("x.json", "ok");
  fs::remove(vault_.path() / ".velmo");
  fs::create_directory_symlink(elsewhere.path(), vault_.path() / ".velmo");

  EXPECT_EQ(read_side_file_lenient(vault_.path(), "x.json"), std::nullopt);
  RecordingParser parser;
  std::lock_guard lock(VELMO_JSON_LOCK);
  auto path = load_side_file_for_change(vault_.path(), "x.json", parser.parser());
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().code(), "INVALID_PATH");
}

TEST_F(SideFilesTest, LenientReadGivesTextOrNothing) {
  vault_.write(".velmo/x.json", "{}");
  vault_.write(".velmo/bad.json", "\xfe");
  EXPECT_EQ(read_side_file_lenient(vault_.path(), "x.json"), "{}");
  // A file that is not UTF-8 gives the same answer as a missing one; a caller that only displays
  // cannot tell them apart.
  EXPECT_EQ(read_side_file_lenient(vault_.path(), "bad.json"), std::nullopt);
  EXPECT_EQ(read_side_file_lenient(vault_.path(), "missing.json"), std::nullopt);
}

TEST_F(SideFilesTest, StoreReplacesAtomically) {
  const fs::path path = vault_.path() / ".velmo" / "x.json";
  // The first store creates the file and the second replaces it with a longer text.
  ASSERT_TRUE(store_side_file(path, "{}").has_value());
  ASSERT_TRUE(store_side_file(path, "{\n  \"a\": \"b\"\n}").has_value());
  EXPECT_EQ(vault_.read(".velmo/x.json"), "{\n  \"a\": \"b\"\n}");
  // fs::remove deletes a folder only when it is empty, so the file goes first. Without the folder
  // the next store has nowhere to write and must answer with an error.
  fs::remove(vault_.path() / ".velmo/x.json");
  fs::remove(vault_.path() / ".velmo");
  auto failed = store_side_file(path, "{}");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code(), "IO_ERROR");
}

}  // namespace
}  // namespace velmo::vault
