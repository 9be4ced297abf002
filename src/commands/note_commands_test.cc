// The note commands through their handlers, on a vault whose AppState holds
// a real notes database and a real indexer task: the answers, the files,
// the rows, and the jobs as the index shows them once committed.
#include "commands/note_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/app_state.h"
#include "commands/move_commands.h"
#include "db/database.h"
#include "runtime/blocking_pool.h"
#include "runtime/fake/recording_event_sink.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "search/index/indexer.h"
#include "search/index/stored_hashes.h"
#include "testing/scratch_folder.h"
#include "testing/trash_home.h"
#include "vault/content_hash.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using runtime::CommandHandler;
using search::index::IndexJob;
using ::testing::HasSubstr;

// Upper bound on the waits for index commits and for the end of the indexer task. A job that never
// finishes then fails the test instead of hanging it.
constexpr auto kPatience = std::chrono::seconds(60);
// A note the tests never touch: a job for it, committed, shows that every
// job queued before it has been committed too.
constexpr std::string_view kSentinel = "sentinel.md";

// The error object a handler answered, or its refusal text as a JSON string.
Json failure_of(const runtime::CommandOutcome& outcome) {
  // The dump is evaluated only when the expectation fails, which is when the outcome holds a
  // value, so the dereference is valid there. An unexpected success then yields a null Json rather
  // than reading an error that isn't there.
  EXPECT_FALSE(outcome.has_value()) << outcome->dump();
  return outcome ? Json() : Json::parse(outcome.error().json());
}

// A vault with its sentinel note, closed until a test calls open_vault(). A test writes files with
// write(), runs handlers through invoke(), checks rows right away with has_row(), and calls
// settle() before indexed_hash(), because documents show up only after the indexer's commit. Files
// written before open_vault() are picked up by the first scan; files written after it reach the
// stores only through a command.
class NoteCommandsTest : public ::testing::Test {
 protected:
  // Writes the sentinel but opens nothing, so a test can run handlers with no vault. The sentinel
  // is on disk before any scan and keeps its text, so its document stays the same however often it
  // is queued.
  NoteCommandsTest()
      : trash_(velmo::testing::use_private_trash()),
        paths_(runtime::PathEnvironment{scratch_.path().string(), "", ""}),
        blocking_("test-blocking", 1),
        services_{events_, paths_, blocking_, states_},
        state_(states_.manage<AppState>()),
        root_(scratch_.path() / "vault"),
        data_(scratch_.path() / "data") {
    fs::create_directories(root_ / "Inbox");
    write(kSentinel, "# Sentinel\n");
  }

  // Closes the vault while the members are still alive: the indexer's task reports to
  // index_events_ and works in the scratch folder, so it has to end before either is destroyed.
  ~NoteCommandsTest() override { close_vault(); }

  // Fills AppState as opening the vault does and waits for the first scan.
  void open_vault() {
    {
      // Each slot of AppState is filled under its own mutex in its own block, so no lock is held
      // while the database or the indexer is being opened.
      std::lock_guard lock(state_.vault_mu);
      state_.vault_root = root_;
    }
    // The stores live in data_, beside the vault folder and not in it, so the scan never meets
    // their files. A failing ASSERT here returns from this helper alone; the calling test goes on.
    auto outcome = db::Database::open_or_recover(data_);
    ASSERT_TRUE(outcome.database.has_value());
    {
      std::lock_guard lock(state_.database_mu);
      state_.database = std::make_shared<db::Database>(std::move(*outcome.database));
    }
    auto indexer = search::Indexer::open(root_, data_, search::index::AppHandle::of(index_events_));
    ASSERT_TRUE(indexer.has_value()) << indexer.error().message();
    // No file-system watcher: every job the index shows is one a command
    // queued (or the sentinel).
    indexer->shutdown();
    indexer_ = std::make_shared<search::Indexer>(std::move(*indexer));
    {
      std::lock_guard lock(state_.indexer_mu);
      state_.indexer = indexer_;
    }
    // The first commit belongs to the scan of the files already in the vault. Tests that expect a
    // row or document straight after opening rely on this wait.
    ASSERT_TRUE(index_events_.wait_for(search::index::kCommittedEvent, 1, kPatience));
  }

  // Empties the slots of AppState, then waits for the indexer's task to end. It does nothing
  // harmful when no vault was opened, since indexer_ is then null and it returns early.
  void close_vault() {
    std::shared_ptr<search::Indexer> indexer;
    {
      std::lock_guard lock(state_.indexer_mu);
      // Moved to a local so that dropping this reference happens at the reset below, after
      // indexer_mu has been released, and not while the lock is held.
      indexer = std::move(state_.indexer);
    }
    {
      std::lock_guard lock(state_.database_mu);
      state_.database.reset();
    }
    {
      std::lock_guard lock(state_.vault_mu);
      state_.vault_root.reset();
    }
    indexer.reset();
    if (!indexer_) return;
    // The future has to be fetched while there is still an indexer to ask. Dropping the fixture's
    // own pointer comes next, and only then the wait; waiting first would keep the indexer alive
    // through its own shutdown.
    auto ended = indexer_->task_ended();
    indexer_.reset();
    EXPECT_EQ(ended.wait_for(kPatience), std::future_status::ready);
  }

  // Calls the handler directly on the test's thread, with no dispatch table between. The command
  // name still matters, because the refusal of a bad argument quotes it.
  runtime::CommandOutcome invoke(CommandHandler handler, std::string_view command, Json args) {
    runtime::CommandCall call(std::string(command), std::move(args), "main", services_);
    return handler(call);
  }

  // Waits until every job queued so far is committed.
  void settle() {
    // Counted before the sentinel is sent. Counted afterwards, the sentinel's commit could already
    // be included, and the wait would ask for one more commit that nothing causes.
    const size_t committed = index_events_.named(search::index::kCommittedEvent).size();
    ASSERT_TRUE(indexer_->send(IndexJob::changed(std::string(kSentinel))));
    ASSERT_TRUE(index_events_.wait_for(search::index::kCommittedEvent, committed + 1, kPatience));
  }

  // The content hash the committed index holds for `path`; none: no document.
  std::optional<std::string> indexed_hash(const std::string& path) {
    auto hashes = search::index::read_existing_hashes(indexer_->index(), indexer_->schema());
    EXPECT_TRUE(hashes.has_value());
    if (!hashes) return std::nullopt;
    auto it = hashes->find(path);
    if (it == hashes->end()) return std::nullopt;
    return it->second;
  }

  // Needs no settle(): the commands write rows themselves before they answer. An error from the
  // database fails the test as well as answering false.
  bool has_row(std::string_view path) {
    std::lock_guard lock(state_.database_mu);
    auto exists = state_.database->note_row_exists(path);
    EXPECT_TRUE(exists.has_value());
    return exists.value_or(false);
  }

  // Drops the row while the file and its document stay, so that a row found later must have been
  // recorded by the command under test.
  void forget_row(std::string_view path) {
    std::lock_guard lock(state_.database_mu);
    ASSERT_TRUE(state_.database->delete_note(path).has_value());
  }

  void write(std::string_view rel, std::string_view text) {
    scratch_.write("vault/" + std::string(rel), text);
  }
  std::string read(std::string_view rel) { return scratch_.read("vault/" + std::string(rel)); }

  // Members are built in this order and destroyed in reverse. scratch_ comes first because paths_,
  // root_ and data_ are derived from its path; services_ follows the four members it is made of,
  // and state_ refers into states_.
  velmo::testing::ScratchFolder scratch_;
  const fs::path& trash_;
  // Kept apart from the commands' sink, so that the commit counts in settle() come from the
  // indexer alone.
  runtime::fake::RecordingEventSink index_events_;  // the indexer task's
  runtime::fake::RecordingEventSink events_;        // the commands'
  runtime::PathService paths_;
  runtime::BlockingPool blocking_;
  runtime::ManagedStates states_;
  runtime::CommandServices services_;
  AppState& state_;
  fs::path root_;
  fs::path data_;
  std::shared_ptr<search::Indexer> indexer_;  // the one in AppState, kept to watch its task
};

// Every case passes a full set of valid arguments. Handlers read those before they look for a
// vault, so a missing key would bring the shell's refusal instead of the error expected here.
TEST_F(NoteCommandsTest, WithoutAVaultEveryCommandAnswersNoVaultOpen) {
  const struct {
    CommandHandler handler;
    std::string_view command;
    Json args;
  } cases[] = {
      {list_notes, "list_notes", {{"folder", ""}}},
      {read_note, "read_note", {{"path", "a.md"}}},
      {write_note, "write_note", {{"path", "a.md"}, {"content", "x"}}},
      {set_note_tags, "set_note_tags", {{"path", "a.md"}, {"tags", Json::array()}}},
      {create_note, "create_note", {{"folder", ""}, {"content", "x"}}},
      {import_note, "import_note", {{"folder", ""}, {"filename", "a.md"}, {"content", "x"}}},
      {delete_note, "delete_note", {{"path", "a.md"}}},
      {get_note_metadata, "get_note_metadata", {{"path", "a.md"}}},
      // Writing the one-off file is not refused: it too needs a vault.
      {write_note, "write_note", {{"path", "AGENTS.md"}, {"content", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(failure_of(invoke(c.handler, c.command, c.args)),
              (Json{{"code", "GENERIC_ERROR"}, {"message", "Generic error: No vault open"}}));
  }
}

// The first two calls run before open_vault(), which shows that the refusal comes ahead of the
// check for an open vault; otherwise they would answer "No vault open".
TEST_F(NoteCommandsTest, TaggingOrDeletingTheOneOffFileIsRefusedWithOrWithoutAVault) {
  const Json refusal = {
      {"code", "MESSAGE"},
      {"message", "AGENTS.md isn't a note, so Velmo doesn't rename, move, tag or delete it."}};
  const Json tags = {{"path", "AGENTS.md"}, {"tags", {"a"}}};
  EXPECT_EQ(failure_of(invoke(set_note_tags, "set_note_tags", tags)), refusal);
  // The leading slash adds just an empty segment, so this still names the root file and gets the
  // same refusal.
  EXPECT_EQ(failure_of(invoke(delete_note, "delete_note", {{"path", "/AGENTS.md"}})), refusal);

  write("AGENTS.md", "Be brief.\n");
  open_vault();
  EXPECT_EQ(failure_of(invoke(set_note_tags, "set_note_tags", tags)), refusal);
  EXPECT_EQ(failure_of(invoke(delete_note, "delete_note", {{"path", "AGENTS.md"}})), refusal);
  EXPECT_EQ(read("AGENTS.md"), "Be brief.\n");

  // One level down it is an ordinary note.
  EXPECT_FALSE(refuse_one_off("Projects/AGENTS.md").has_value());
  // The whole file name has to match; the same stem with another extension is not refused.
  EXPECT_FALSE(refuse_one_off("AGENTS.txt").has_value());
}

// Every spelling that reaches the root AGENTS.md is refused by every command
// that refuses it, and the file stays as it was.
TEST_F(NoteCommandsTest, TheOneOffFileIsRefusedUnderEverySpellingOfItsPath) {
  // One message serves all spellings. It must name AGENTS.md even for "AGENTS.md/" and
  // "AGENTS.md/.", where the text after the last slash is empty or ".", so the name has to be
  // taken after such segments are dropped.
  const Json refusal = {
      {"code", "MESSAGE"},
      {"message", "AGENTS.md isn't a note, so Velmo doesn't rename, move, tag or delete it."}};
  write("AGENTS.md", "Be brief.\n");
  // Makes A an existing folder, so that move_note has a valid destination and can't fail for want
  // of one.
  write("A/keep.md", "k");
  open_vault();
  for (std::string_view spelling : {"AGENTS.md/", "AGENTS.md/.", "./AGENTS.md", "AGENTS.md//"}) {
    SCOPED_TRACE(spelling);
    const struct {
      CommandHandler handler;
      std::string_view command;
      Json args;
    } cases[] = {
        {set_note_tags, "set_note_tags", {{"path", spelling}, {"tags", {"a"}}}},
        {delete_note, "delete_note", {{"path", spelling}}},
        {move_note, "move_note", {{"path", spelling}, {"destFolder", "A"}}},
        {rename_note_file, "rename_note_file", {{"oldPath", spelling}, {"newFilename", "b"}}},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(failure_of(invoke(c.handler, c.command, c.args)), refusal) << c.command;
    }
  }
  EXPECT_EQ(read("AGENTS.md"), "Be brief.\n");
  // These are the places where the move and the rename would have put the file had one of them
  // gone through.
  EXPECT_FALSE(std::filesystem::exists(root_ / "A/AGENTS.md"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "b.md"));
}

// The shell's refusal is a plain JSON string, unlike the object with a code that a handler's own
// error gives, so these checks look for parts of the text.
TEST_F(NoteCommandsTest, AMissingKeyIsTheShellsRefusalAndNothingRuns) {
  open_vault();
  write("a.md", "old");
  const Json refusal = failure_of(invoke(write_note, "write_note", {{"path", "a.md"}}));
  ASSERT_TRUE(refusal.is_string());
  EXPECT_THAT(refusal.get<std::string>(), HasSubstr("invalid args"));
  EXPECT_THAT(refusal.get<std::string>(), HasSubstr("write_note"));
  EXPECT_THAT(refusal.get<std::string>(), HasSubstr("content"));
  EXPECT_EQ(read("a.md"), "old");

  // Arguments are read in their declared order: the first bad one is named.
  const Json wrong = failure_of(
      invoke(import_note, "import_note", {{"folder", 1}, {"filename", 2}, {"content", "x"}}));
  ASSERT_TRUE(wrong.is_string());
  EXPECT_THAT(wrong.get<std::string>(), HasSubstr("folder"));
  EXPECT_THAT(wrong.get<std::string>(), ::testing::Not(HasSubstr("filename")));
}

TEST_F(NoteCommandsTest, WriteChecksTheBaseHashExactly) {
  open_vault();
  const std::string disk = "# Plan\nfirst\n";
  const std::string disk_hash = vault::content_hash(disk);
  std::string upper = disk_hash;
  // The cast to unsigned char is required: std::toupper is undefined for a negative value other
  // than EOF, which a plain char can hold.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A hash made of digits alone would be the same in upper case, and the last case below would
  // then be a match instead of a conflict.
  ASSERT_NE(upper, disk_hash) << "the hash needs a letter to tell the cases apart";

  const struct {
    std::string_view name;
    // A null here leaves the key out of the arguments altogether. bodyOnly, by contrast, is sent
    // as an explicit null in each case, which must count as not given.
    Json base;  // null: no check
    bool writes;
  } cases[] = {
      {"no base hash", nullptr, true},
      {"the disk's hash", disk_hash, true},
      {"another hash", "123abc", false},
      {"the disk's hash in upper case", upper, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restores the starting text each round, because a case that writes leaves "second" behind and
    // disk_hash would no longer describe the file.
    write("plan.md", disk);
    const std::string text = "# Plan\nsecond\n";
    Json args = {{"path", "plan.md"}, {"content", text}, {"bodyOnly", nullptr}};
    if (!c.base.is_null()) args["baseHash"] = c.base;
    auto outcome = invoke(write_note, "write_note", args);
    if (c.writes) {
      ASSERT_TRUE(outcome.has_value()) << outcome.error().json();
      EXPECT_EQ(*outcome, Json(vault::content_hash(text)));
      EXPECT_EQ(read("plan.md"), text);
    } else {
      // The whole object is compared, so the conflict must carry the disk's text and hash and
      // nothing else. ordered_json keeps insertion order and compares in it, so the order of the
      // keys is checked too.
      EXPECT_EQ(failure_of(outcome), (Json{{"code", "CONFLICT"},
                                           {"message", "plan.md changed on disk"},
                                           {"diskContent", disk},
                                           {"diskHash", disk_hash}}));
      EXPECT_EQ(read("plan.md"), disk);
    }
  }
  // A save records the row and queues the note (the test's own writes
  // above reach neither: no watcher runs here).
  auto saved =
      invoke(write_note, "write_note",
             {{"path", "plan.md"}, {"content", "# Plan\nthird\n"}, {"baseHash", disk_hash}});
  // disk_hash is a valid base for this save because the last case was refused and left plan.md
  // holding the original text.
  ASSERT_TRUE(saved.has_value()) << saved.error().json();
  EXPECT_TRUE(has_row("plan.md"));
  settle();
  EXPECT_EQ(indexed_hash("plan.md"), vault::content_hash("# Plan\nthird\n"));
}

// A base hash says the editor started from an existing note, so a missing file is an error
// whatever the hash is; "1f" matches nothing. Without a base the same path is simply a new note.
TEST_F(NoteCommandsTest, WriteOfAVanishedNoteIsGoneWithABaseAndNewWithout) {
  open_vault();
  EXPECT_EQ(failure_of(invoke(write_note, "write_note",
                              {{"path", "Notes/gone.md"}, {"content", "x"}, {"baseHash", "1f"}})),
            (Json{{"code", "NOTE_GONE"},
                  {"message", "Notes/gone.md was moved or deleted outside Velmo"}}));
  // The refused save must not leave an empty folder behind. The save without a base that follows
  // creates Notes along with the file.
  EXPECT_FALSE(fs::exists(root_ / "Notes"));

  auto written =
      invoke(write_note, "write_note", {{"path", "Notes/gone.md"}, {"content", "# Back\n"}});
  ASSERT_TRUE(written.has_value()) << written.error().json();
  const std::string text = read("Notes/gone.md");
  EXPECT_THAT(text, HasSubstr("created_at"));
  EXPECT_THAT(text, ::testing::EndsWith("# Back\n"));
  // A new note gets a header with created_at in front of the text sent, so the answer has to be
  // the hash of what is on disk. The hash of "# Back\n" would make the editor's next save a
  // conflict.
  EXPECT_EQ(*written, Json(vault::content_hash(text)));
  EXPECT_TRUE(has_row("Notes/gone.md"));
  settle();
  EXPECT_EQ(indexed_hash("Notes/gone.md"), vault::content_hash(text));
}

// "Projects//./a.md" splits into "Projects", "", "." and "a.md"; dropping the empty and "."
// segments leaves "Projects/a.md". The save and the delete use different spellings on purpose, and
// both must reach the one row and the one document.
TEST_F(NoteCommandsTest, ANoteReachedByAnOddSpellingKeepsOneRowAndOneDocument) {
  write("Projects/a.md", "# A\n");
  open_vault();
  auto saved =
      invoke(write_note, "write_note", {{"path", "Projects//./a.md"}, {"content", "# A again\n"}});
  ASSERT_TRUE(saved.has_value()) << saved.error().json();
  EXPECT_EQ(read("Projects/a.md"), "# A again\n");
  EXPECT_FALSE(has_row("Projects//./a.md"));
  auto deleted = invoke(delete_note, "delete_note", {{"path", "Projects/./a.md"}});
  ASSERT_TRUE(deleted.has_value()) << deleted.error().json();
  EXPECT_FALSE(has_row("Projects/a.md"));
  settle();
  // Compares the whole map instead of looking up one path, so a document left under any spelling
  // would show. The sentinel is the only note that remains.
  auto hashes = search::index::read_existing_hashes(indexer_->index(), indexer_->schema());
  ASSERT_TRUE(hashes.has_value());
  EXPECT_EQ(
      *hashes,
      (search::index::HashMap{{std::string(kSentinel), vault::content_hash("# Sentinel\n")}}));
}

// The header has uneven spacing, a YAML comment and CRLF line ends, none of which would be sure to
// survive being parsed and written out again. The test thus tells a copied header from a rebuilt
// one.
TEST_F(NoteCommandsTest, BodyOnlyKeepsTheHeaderByteForByte) {
  open_vault();
  const std::string header =
      "---\r\ntags: [ a,  b ]   # mine\r\ncreated_at: 2024-01-02 03:04:05\r\n---\r\n";
  write("n.md", header + "old body\r\n");
  auto kept = invoke(write_note, "write_note",
                     {{"path", "n.md"}, {"content", "new body\n"}, {"bodyOnly", true}});
  ASSERT_TRUE(kept.has_value()) << kept.error().json();
  // The body was sent with "\n" and is stored with "\r\n": the saved text takes on the line
  // endings of the file it replaces.
  EXPECT_EQ(read("n.md"), header + "new body\r\n");

  // Without bodyOnly a text with its own header replaces the old one.
  auto replaced = invoke(
      write_note, "write_note",
      {{"path", "n.md"}, {"content", "---\ntags: [c]\n---\nnew body\n"}, {"bodyOnly", false}});
  ASSERT_TRUE(replaced.has_value()) << replaced.error().json();
  // The closing fence follows the tags line directly, so created_at from the old header is not
  // carried over. The new header is converted to CRLF as well.
  EXPECT_THAT(read("n.md"), ::testing::StartsWith("---\r\ntags: [c]\r\n---\r\n"));
}

// AGENTS.md exists before the vault opens, so the checks at the end cover the first scan as well
// as the two commands. The matching baseHash shows that a save of this file passes the same check
// as a note's.
TEST_F(NoteCommandsTest, TheOneOffFileIsReadAndWrittenWithoutRowOrJob) {
  write("AGENTS.md", "Be brief.\n");
  open_vault();
  auto written = invoke(write_note, "write_note",
                        {{"path", "AGENTS.md"},
                         {"content", "Be briefer.\n"},
                         {"baseHash", vault::content_hash("Be brief.\n")}});
  ASSERT_TRUE(written.has_value()) << written.error().json();
  EXPECT_EQ(read("AGENTS.md"), "Be briefer.\n");
  auto note = invoke(read_note, "read_note", {{"path", "AGENTS.md"}});
  ASSERT_TRUE(note.has_value()) << note.error().json();
  EXPECT_EQ((*note)["content"], "Be briefer.\n");
  EXPECT_FALSE(has_row("AGENTS.md"));
  // Without this wait, a job wrongly queued for AGENTS.md might merely not be committed yet, and
  // the check below would pass by timing alone.
  settle();
  EXPECT_EQ(indexed_hash("AGENTS.md"), std::nullopt);
}

// Projects/deeper/c.md is there to be left out: the listing must hold the two notes directly in
// the folder, a.md before b.md, and not descend.
TEST_F(NoteCommandsTest, ReadingRefreshesTheRowAndListsAndMetadataTouchNothing) {
  write("Projects/b.md", "---\ntags: [x]\n---\n# Bee\n");
  write("Projects/a.md", "# Ay\n");
  write("Projects/deeper/c.md", "# Sea\n");
  open_vault();
  // The scan has already recorded this row, so it is removed to let the read prove that it writes
  // the row itself.
  forget_row("Projects/a.md");

  auto note = invoke(read_note, "read_note", {{"path", "Projects/a.md"}});
  ASSERT_TRUE(note.has_value()) << note.error().json();
  EXPECT_EQ((*note)["title"], "Ay");
  EXPECT_EQ((*note)["hash"], vault::content_hash("# Ay\n"));
  EXPECT_TRUE(has_row("Projects/a.md"));

  auto listed = invoke(list_notes, "list_notes", {{"folder", "Projects"}});
  ASSERT_TRUE(listed.has_value()) << listed.error().json();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0]["path"], "Projects/a.md");
  EXPECT_EQ((*listed)[1]["path"], "Projects/b.md");
  EXPECT_EQ((*listed)[1]["metadata"]["tags"], Json({"x"}));

  auto metadata = invoke(get_note_metadata, "get_note_metadata", {{"path", "Projects/b.md"}});
  ASSERT_TRUE(metadata.has_value()) << metadata.error().json();
  EXPECT_EQ((*metadata)["tags"], Json({"x"}));
  auto none = invoke(get_note_metadata, "get_note_metadata", {{"path", "Projects/a.md"}});
  ASSERT_TRUE(none.has_value()) << none.error().json();
  // A note without a header answers null as a success, while a missing note, checked next, is an
  // error. A caller can tell the two apart.
  EXPECT_TRUE(none->is_null());
  EXPECT_EQ(
      failure_of(invoke(get_note_metadata, "get_note_metadata", {{"path", "nope.md"}}))["code"],
      "NOTE_NOT_FOUND");
  // A parent step, an absolute path and an embedded NUL. The last needs its explicit length of 6
  // (a, NUL, b, ".", m, d); built from the literal alone, the view would stop at the NUL and hold
  // just "a".
  for (std::string_view bad : {std::string_view("../x.md"), std::string_view("/etc/x.md"),
                               std::string_view("a\0b.md", 6)}) {
    EXPECT_EQ(failure_of(invoke(read_note, "read_note", {{"path", bad}}))["code"], "INVALID_PATH")
        << bad;
  }
}

// The disk text changes from "first" to "second" with the tags left alone, so set_note_tags has
// nothing to write. A row and a document with the new text can then come only from its
// bookkeeping.
TEST_F(NoteCommandsTest, TagsUnchangedStillRecordTheRowAndQueueTheNote) {
  const std::string indexed = "---\ntags:\n  - plans\n---\nfirst\n";
  write("t.md", indexed);
  open_vault();
  // Changed behind the commands' back, with the same tags: the row is gone
  // and the index holds the old text.
  forget_row("t.md");
  const std::string now = "---\ntags:\n  - plans\n---\nsecond\n";
  write("t.md", now);

  auto note = invoke(set_note_tags, "set_note_tags", {{"path", "t.md"}, {"tags", {"plans"}}});
  ASSERT_TRUE(note.has_value()) << note.error().json();
  EXPECT_EQ(read("t.md"), now);
  // The answer describes the file as it is now, not the text that was indexed at opening.
  EXPECT_EQ((*note)["hash"], vault::content_hash(now));
  EXPECT_TRUE(has_row("t.md"));
  settle();
  EXPECT_EQ(indexed_hash("t.md"), vault::content_hash(now));

  auto retagged =
      invoke(set_note_tags, "set_note_tags", {{"path", "t.md"}, {"tags", {"#Work", "plans"}}});
  ASSERT_TRUE(retagged.has_value()) << retagged.error().json();
  // The leading "#" of "#Work" is dropped, its case is kept, and the tags stay in the order they
  // were sent.
  EXPECT_EQ((*retagged)["metadata"]["tags"], Json({"Work", "plans"}));
  EXPECT_THAT(read("t.md"), ::testing::EndsWith("---\nsecond\n"));
  settle();
  EXPECT_EQ(indexed_hash("t.md"), (*retagged)["hash"].get<std::string>());
}

// Covers both ways of adding a note. The expected hashes are taken from the files read back, not
// from the content sent, so they hold whatever header a command puts in front of it.
TEST_F(NoteCommandsTest, CreatedAndImportedNotesGetTheirRowAndDocument) {
  open_vault();
  auto created = invoke(create_note, "create_note", {{"folder", "Inbox"}, {"content", "# Idea\n"}});
  ASSERT_TRUE(created.has_value()) << created.error().json();
  const std::string created_path = created->get<std::string>();
  EXPECT_THAT(created_path,
              ::testing::MatchesRegex(R"(Inbox/[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{6}\.md)"));

  fs::create_directories(root_ / "Reading");
  write("Reading/Paper.md", "taken");
  auto imported =
      invoke(import_note, "import_note",
             {{"folder", "Reading"}, {"filename", "Paper.MD"}, {"content", "# Paper\n"}});
  ASSERT_TRUE(imported.has_value()) << imported.error().json();
  // Two things happen to "Paper.MD": its extension becomes ".md", and since Paper.md is already
  // taken the name gets " (1)" before the extension.
  EXPECT_EQ(*imported, "Reading/Paper (1).md");

  EXPECT_EQ(
      failure_of(invoke(import_note, "import_note",
                        {{"folder", "Nowhere"}, {"filename", "a.md"}, {"content", "x"}}))["code"],
      "INVALID_PATH");
  // Unlike write_note, which creates a missing folder, an import refuses one and must not create
  // it on the way.
  EXPECT_FALSE(fs::exists(root_ / "Nowhere"));

  for (const std::string& path : {created_path, std::string("Reading/Paper (1).md")}) {
    SCOPED_TRACE(path);
    EXPECT_TRUE(has_row(path));
  }
  settle();
  EXPECT_EQ(indexed_hash(created_path), vault::content_hash(read(created_path)));
  EXPECT_EQ(indexed_hash("Reading/Paper (1).md"),
            vault::content_hash(read("Reading/Paper (1).md")));
}

TEST_F(NoteCommandsTest, DeleteTrashesForgetsAndQueuesButAMissingNoteTouchesNothing) {
  write("Old/done.md", "# Done\n");
  open_vault();
  // Both stores must hold the note beforehand, or finding nothing in them after the delete would
  // prove nothing.
  ASSERT_TRUE(has_row("Old/done.md"));
  ASSERT_TRUE(indexed_hash("Old/done.md").has_value());

  auto deleted = invoke(delete_note, "delete_note", {{"path", "Old/done.md"}});
  ASSERT_TRUE(deleted.has_value()) << deleted.error().json();
  EXPECT_TRUE(deleted->is_null());
  EXPECT_FALSE(fs::exists(root_ / "Old/done.md"));
  // The file is moved with its text intact, and it lies in the Trash under its bare name, without
  // the "Old" folder.
  EXPECT_EQ(velmo::testing::read_file(trash_ / "files" / "done.md"), "# Done\n");
  EXPECT_FALSE(has_row("Old/done.md"));
  settle();
  EXPECT_EQ(indexed_hash("Old/done.md"), std::nullopt);

  // A row left over for a note that is no longer there: a removal queued
  // for it would make the indexer forget it.
  {
    std::lock_guard lock(state_.database_mu);
    ASSERT_TRUE(
        state_.database->upsert_note(db::NoteRow{.path = "ghost.md", .title = "Ghost", .hash = "1"})
            .has_value());
  }
  EXPECT_EQ(failure_of(invoke(delete_note, "delete_note", {{"path", "ghost.md"}})),
            (Json{{"code", "NOTE_NOT_FOUND"}, {"message", "Note not found: ghost.md"}}));
  // Gives a wrongly queued removal time to take effect; checked at once, the row would still be
  // there either way.
  settle();
  EXPECT_TRUE(has_row("ghost.md"));
}

}  // namespace
}  // namespace velmo::commands
