/*
 * Checks the query normaliser as a plain function and both attachment handlers through the
 * fixture's invoke(), which waits for an answer given at once or sent later from the blocking
 * pool. A handler test writes files below the scratch folder's "vault" directory, sets the root
 * with open_vault(), and compares the JSON answer or error object. Saves are checked on disk as
 * well: the returned path is parsed for its time and extension, and the bytes are read back.
 */
#include "commands/attachment_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <regex>
#include <string>

#include "commands/command_test_fixture.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

class AttachmentCommandsTest : public CommandTestFixture {
 protected:
  runtime::CommandOutcome find(std::string_view name) {
    return invoke(find_attachment, "find_attachment", Json{{"name", name}});
  }

  // Saves `bytes` as pasted with the header value `file_name` (none: no
  // header) and answers the stored path.
  runtime::CommandOutcome save(std::string bytes, std::optional<std::string> file_name) {
    // Without a name the list stays empty, so the handler sees no header at all, which is a
    // different case from a header with unusable text.
    Headers headers;
    if (file_name) headers.emplace_back("x-velmo-filename", *file_name);
    return invoke(save_attachment, "save_attachment", Json::object(), std::move(bytes),
                  std::move(headers));
  }
};

// Wall-clock milliseconds since the Unix epoch, comparable with the number in a stored file's
// name; a steady clock would have an unrelated start.
uint64_t now_millis() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// " / / /" is trimmed to "/ / /" and loses one slash; the " / /" that is left ends with "/" and is
// refused. "...png" and "a..b" pass because a segment must equal ".." exactly. The NUL row needs
// the sv suffix: as a plain literal it would end before the NUL and read "a.png".
TEST(AttachmentQueryTest, TrimsLeadingSlashesAndLowerCasesAndRefusesWhatNamesNoFile) {
  const struct {
    std::string_view name;
    std::optional<std::string> query;
  } cases[] = {
      {"  /Photo.PNG \t", "photo.png"},
      {"//Trips/Ämter Plan.PDF", "trips/ämter plan.pdf"},
      {"a/./b.png", "a/./b.png"},  // looked for as sent; it matches nothing
      {"", std::nullopt},
      {"   ", std::nullopt},
      {" / ", std::nullopt},
      {" / / /", std::nullopt},
      {"photos/", std::nullopt},  // a folder, never a file
      {"..", std::nullopt},
      {"../secret.png", std::nullopt},
      {"a/../b.png", std::nullopt},
      {"a/..", std::nullopt},
      {"a.png\0.x"sv, std::nullopt},
      {"...png", "...png"},
      {"a..b/c.png", "a..b/c.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_query(c.name), c.query) << c.name;
}

TEST_F(AttachmentCommandsTest, WithoutAVaultBothFailButJsonIsRefusedFirst) {
  const Json no_vault = error_object("GENERIC_ERROR", "Generic error: No vault open");
  EXPECT_EQ(failure_of(find("a.png")), no_vault);
  EXPECT_EQ(failure_of(save("bytes", "a.png")), no_vault);
  // The message carries the prefix "Generic error: ", which the handler's own text does not have.
  const Json expects_bytes =
      error_object("GENERIC_ERROR",
                   "Generic error: save_attachment expects the file's bytes as the request body");
  // No raw body is passed here, so the handler refuses before it asks for the vault, which is
  // still closed.
  EXPECT_EQ(failure_of(invoke(save_attachment, "save_attachment", Json{{"name", "a.png"}})),
            expects_bytes);
  open_vault();
  EXPECT_EQ(failure_of(invoke(save_attachment, "save_attachment", Json::object())), expects_bytes);
  EXPECT_FALSE(fs::exists(root_ / ".attachments"));
  // An argument the command cannot read is refused before anything else.
  EXPECT_TRUE(failure_of(invoke(find_attachment, "find_attachment", Json::object())).is_string());
}

TEST_F(AttachmentCommandsTest, FindsTheShortestPathWhateverTheNamesCaseAndPadding) {
  // Three paths end in photo.png once lower-cased, at depths one to three, so a bare name matches
  // them all and the shortest path must win.
  scratch_.write("vault/photo.png", "root");
  scratch_.write("vault/Trips/photo.png", "trip");
  scratch_.write("vault/Trips/Rome/Photo.PNG", "rome");
  scratch_.write("vault/Trips/Rome/map.jpg", "map");
  open_vault();
  EXPECT_EQ(find("  /Photo.PNG  "), Json("photo.png"));
  // Only the deepest file has "rome" as its parent segment. The comparison ignores case, but the
  // answer keeps the spelling on disk.
  EXPECT_EQ(find("rome/photo.png"), Json("Trips/Rome/Photo.PNG"));
  EXPECT_EQ(find("/trips/photo.png"), Json("Trips/photo.png"));
  EXPECT_EQ(find("MAP.JPG"), Json("Trips/Rome/map.jpg"));
  EXPECT_EQ(find("ome/map.jpg"), Json());  // only whole segments match
  EXPECT_EQ(find("Rome"), Json());         // folders never match
  EXPECT_EQ(find("nowhere.png"), Json());
}

TEST_F(AttachmentCommandsTest, SearchesTheAttachmentsAndArchiveFoldersButNoOtherHiddenOne) {
  scratch_.write("vault/.attachments/1700000000000.png", "pasted");
  scratch_.write("vault/.archive/old.png", "old");
  scratch_.write("vault/.velmo/settings.png", "side file");
  scratch_.write("vault/.git/logo.png", "hidden");
  // A hidden folder is skipped below a visible one too, not just at the vault's root.
  scratch_.write("vault/Work/.cache/thumb.png", "hidden");
  open_vault();
  EXPECT_EQ(find("1700000000000.png"), Json(".attachments/1700000000000.png"));
  EXPECT_EQ(find("old.png"), Json(".archive/old.png"));
  EXPECT_EQ(find("settings.png"), Json());
  // Spelling out the hidden folder does not help: the walk never enters it, so there is no path to
  // compare.
  EXPECT_EQ(find(".velmo/settings.png"), Json());
  EXPECT_EQ(find("logo.png"), Json());
  EXPECT_EQ(find("thumb.png"), Json());
}

TEST_F(AttachmentCommandsTest, QueriesThatNameNoFileAnswerNullWithoutAWalk) {
  scratch_.write("vault/a.png", "a");
  open_vault();
  // A closed pool runs nothing: only an answer given without a walk can be
  // null, and a walk the pool drops answers its text.
  blocking_.close();
  // The last name is six bytes long, NUL included. Without sv it would be "a.png", an existing
  // file that needs a walk.
  const std::string_view names[] = {"..", "../a.png", "x/../a.png", "", "  ", " / / ", "a.png\0"sv};
  for (std::string_view name : names) EXPECT_EQ(find(name), Json()) << name;
  // The counter-check: this file exists, so an open pool would find it. The cancelled text shows
  // that the pool really is closed and that the nulls above came without it.
  EXPECT_EQ(failure_of(find("a.png")),
            error_object("GENERIC_ERROR", "Generic error: the blocking task was cancelled"));
}

TEST_F(AttachmentCommandsTest, SavesUnderTheMillisecondsWithTheHeadersExtension) {
  open_vault();
  ASSERT_FALSE(fs::exists(root_ / ".attachments"));
  // The two clock readings enclose the save, so the time in the file name must lie between them,
  // ends included.
  const uint64_t before = now_millis();
  // The length is given because the bytes hold a NUL, at which a plain literal would be cut off.
  auto saved = save(std::string("\x89PNG\0\r\n", 7), std::nullopt);
  const uint64_t after = now_millis();
  ASSERT_TRUE(saved.has_value()) << saved.error().json();
  std::smatch parts;
  // Kept in a variable because the match results point into this string.
  const std::string path = saved->get<std::string>();
  // No counter is accepted here: the folder is new, so the first name cannot be taken.
  ASSERT_TRUE(std::regex_match(path, parts, std::regex(R"(\.attachments/(\d+)\.bin)"))) << path;
  const uint64_t millis = std::stoull(parts[1]);
  EXPECT_GE(millis, before);
  EXPECT_LE(millis, after);
  EXPECT_TRUE(fs::is_directory(root_ / ".attachments"));
  EXPECT_EQ(scratch_.read("vault/" + path), std::string("\x89PNG\0\r\n", 7));
}

TEST_F(AttachmentCommandsTest, TheExtensionComesFromTheDecodedHeader) {
  open_vault();
  // "%C3%A9t%C3%A9.%C3%84B" decodes to "été.ÄB", whose extension in lower case is "äb". The tab in
  // "a.pd\tf" passes the header check, yet it sits in the extension, which therefore falls back to
  // "bin".
  const struct {
    std::optional<std::string> header;
    std::string ext;
  } cases[] = {
      {std::nullopt, "bin"},         {"Scan%20Report.PDF", "pdf"},
      {"photo.JPEG", "jpeg"},        {"archive.tar.GZ", "gz"},
      {"no-extension", "bin"},       {"%C3%A9t%C3%A9.%C3%84B", "äb"},
      {"caf\xc3\xa9.png", "bin"},                         // not ASCII: the header is not read
      {"a.png\x7f", "bin"},          {"%FF.png", "png"},  // decodes to no UTF-8, so kept as sent
      {"a.p%00ng", "bin"},                                // control characters in the extension
      {"a.%0Apng", "bin"},           {"a.pd\tf", "bin"},
      {"a%00b.png", "png"},  // ...elsewhere they are never used
      {"..%2F..%2Fescape.sh", "sh"},
  };
  for (const auto& c : cases) {
    auto saved = save("bytes", c.header);
    ASSERT_TRUE(saved.has_value()) << c.header.value_or("(none)") << saved.error().json();
    std::smatch parts;
    const std::string path = saved->get<std::string>();
    // Saves in this loop can fall in the same millisecond, so a counter such as "-1" is allowed.
    // It is group 1, which makes the extension group 2.
    ASSERT_TRUE(std::regex_match(path, parts, std::regex(R"(\.attachments/\d+(-\d+)?\.(.*))")))
        << path;
    EXPECT_EQ(parts[2], c.ext) << c.header.value_or("(none)");
    EXPECT_EQ(scratch_.read("vault/" + path), "bytes") << path;
  }
  // Every save made a file of its own, and nothing else was written.
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root_))
    files += entry.is_regular_file();
  // An overwritten file, or one written outside the root by the "..%2F" name, would leave this
  // count short.
  EXPECT_EQ(files, std::size(cases));
}

}  // namespace
}  // namespace velmo::commands
