// The Inbox commands through their handlers, on a scratch vault with a notes
// database and an indexer slot that hands the queued jobs to the test.
#include "commands/inbox_commands.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "commands/command_test_fixture.h"
#include "vault/note.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using search::index::IndexJob;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Works on two separate stores: write() puts files on disk under the vault root, while row() puts
// rows in the database with no file behind them. A test of the count therefore needs only files,
// and a test of the next note needs only rows.
class InboxCommandsTest : public CommandTestFixture {
 protected:
  // The folder exists on disk before any test opens the vault, so the test without a vault can
  // check that nothing was written into it.
  InboxCommandsTest() { fs::create_directories(root_ / "Inbox"); }

  void write(std::string_view rel, std::string_view text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  runtime::CommandOutcome capture(std::string_view content) {
    return invoke(capture_to_inbox, "capture_to_inbox", Json{{"content", content}});
  }
  bool has_row(std::string_view path) { return database().note_row_exists(path).value_or(false); }
  // Only the path and the creation time vary between rows. The fixed 7 and 3 come back as
  // modifiedAt and sizeBytes in the JSON checked further down.
  void row(std::string_view path, int64_t created_at) {
    ASSERT_TRUE(database().upsert_note(db::NoteRow{path, "T", created_at, 7, 3, "h"}).has_value());
  }
};

TEST_F(InboxCommandsTest, ACaptureIsANewInboxNoteRecordedAndQueuedBeforeTheWindowsHear) {
  open_vault();
  open_database();
  catch_jobs();
  std::vector<std::string> seen;  // what was done when the event went out
  // Runs while the command is still emitting, so it sees the state at that moment. Each call gets
  // the jobs queued since the one before, whereas the row count accumulates. Were the event sent
  // before the upsert or the enqueue, the row count would lag by one or the job would be missing
  // from its turn.
  on_event_ = [&](std::string_view name) {
    if (name != kCaptureSavedEvent) return;
    for (const IndexJob& job : queued_jobs()) seen.push_back("job " + job.path);
    auto rows = database().connection().prepare("SELECT count(*) FROM notes");
    if (rows && rows->step().value_or(false))
      seen.push_back(fmt::format("rows {}", rows->int64(0)));
  };

  auto first = capture("Call Ada about the [[plan]]");
  // The same text on purpose: names come from the time, not the content, so two equal captures
  // must still give two files.
  auto second = capture("Call Ada about the [[plan]]");
  auto empty = capture("");
  ASSERT_TRUE(first.has_value() && second.has_value() && empty.has_value());
  const std::string paths[] = {first->get<std::string>(), second->get<std::string>(),
                               empty->get<std::string>()};
  for (const std::string& path : paths) {
    // The suffix is optional because the captures may fall within one second or straddle two.
    EXPECT_THAT(path, MatchesRegex(R"(Inbox/[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}(-[0-9]+)?\.md)"));
    EXPECT_TRUE(fs::is_regular_file(root_ / path)) << path;
  }
  // Within one second the second capture gets a suffix, never the first's file.
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_NE(paths[1], paths[2]);
  auto note = vault::Note::read(root_, paths[1]);
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->markdown_content, "Call Ada about the [[plan]]");
  // One job and one more row per event, in capture order; the empty capture is recorded like the
  // others.
  EXPECT_THAT(seen, ElementsAre("job " + paths[0], "rows 1", "job " + paths[1], "rows 2",
                                "job " + paths[2], "rows 3"));
  const auto events = events_.named(kCaptureSavedEvent);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].target, runtime::EventTarget::all());
  EXPECT_EQ(events[0].payload, Json());
}

TEST_F(InboxCommandsTest, ACaptureWithoutAVaultAsksForOneAndWritesNothing) {
  // The root folder is on disk, but the state holds no open vault, so the command returns before
  // it creates a note, writes a row or emits.
  EXPECT_EQ(failure_of(capture("lost thought")),
            error_object("MESSAGE", "Open a vault in Velmo first."));
  EXPECT_TRUE(fs::is_empty(root_ / "Inbox"));
  EXPECT_TRUE(events_.events().empty());

  auto refused = capture_into_inbox(std::nullopt, "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Open a vault in Velmo first.");
}

// The Inbox deleted from outside while the vault is open: the capture makes
// it again, as opening the vault would, and the thought is saved.
TEST_F(InboxCommandsTest, ACaptureAfterTheInboxWasDeletedMakesItAgain) {
  // No database or indexer is set up here: the row and the job are then skipped, and the capture
  // still succeeds.
  open_vault();
  fs::remove_all(root_ / "Inbox");
  auto saved = capture("still kept");
  ASSERT_TRUE(saved.has_value()) << saved.error().json();
  auto note = vault::Note::read(root_, saved->get<std::string>());
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->markdown_content, "still kept");

  // A file named Inbox is no folder to make: the capture fails, the file stays.
  fs::remove_all(root_ / "Inbox");
  write("Inbox", "a file");
  // The attempt to make the folder has its result ignored, so this failure comes from creating the
  // note.
  EXPECT_FALSE(capture("nowhere to go").has_value());
  EXPECT_TRUE(fs::is_regular_file(root_ / "Inbox"));
}

TEST_F(InboxCommandsTest, TheNextInboxNoteIsTheFirstCreatedAtAnyDepthAndLetterCase) {
  EXPECT_EQ(invoke(next_inbox_note, "next_inbox_note", Json::object()), Json())
      << "no database: null, no vault needed";
  open_database();
  EXPECT_EQ(invoke(next_inbox_note, "next_inbox_note", Json::object()), Json());
  // The earlier insert has the later creation time, so 200 wins over 300 by time and not by
  // insertion order. The three decoys below have 50, 10 and 5: each would win if the folder filter
  // let it through.
  row("Inbox/a.md", 300);
  row("INBOX/c.md", 200);
  row("Inboxes/d.md", 50);         // another folder
  row("Projects/Inbox/e.md", 10);  // not the top-level Inbox
  row("Inbox.md", 5);
  EXPECT_EQ(invoke(next_inbox_note, "next_inbox_note", Json::object())->at("path"), "INBOX/c.md");
  row("inbox/sub/b.md", 100);
  // The new row's 100 beats 200 although it lies a level deeper. The folder reads "Inbox" whatever
  // the case of the path, and comparing the dumped text also pins the order of the keys.
  EXPECT_EQ(invoke(next_inbox_note, "next_inbox_note", Json::object())->dump(),
            R"({"path":"inbox/sub/b.md","title":"T","folder":"Inbox","createdAt":100,)"
            R"("modifiedAt":7,"sizeBytes":3,"metadata":null})");
}

TEST_F(InboxCommandsTest, TheInboxCountIsTheMarkdownFilesDirectlyInTheFolder) {
  EXPECT_EQ(failure_of(invoke(inbox_count, "inbox_count", Json::object())),
            error_object("GENERIC_ERROR", "Generic error: No vault open"));
  open_vault();
  EXPECT_EQ(invoke(inbox_count, "inbox_count", Json::object()), Json(0));
  // Two of these count, a.md and the hidden .b.md. The others fail on the case of the extension, a
  // different last extension, the depth, or lying outside the Inbox.
  for (std::string_view path :
       {"Inbox/a.md", "Inbox/.b.md", "Inbox/c.MD", "Inbox/d.md.bak", "Inbox/sub/e.md", "f.md"}) {
    write(path, "x");
  }
  // A directory with a note's name must not raise the count.
  fs::create_directories(root_ / "Inbox" / "folder.md");
  EXPECT_EQ(invoke(inbox_count, "inbox_count", Json::object()), Json(2));
  fs::remove_all(root_ / "Inbox");
  EXPECT_EQ(invoke(inbox_count, "inbox_count", Json::object()), Json(0));
}

}  // namespace
}  // namespace velmo::commands
