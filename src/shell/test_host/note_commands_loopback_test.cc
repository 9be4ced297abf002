// The note commands end to end through the loopback test host: the app's
// real command table over HTTP, a generated vault opened with open_vault,
// and the rows and index documents the commands keep in step, read from the
// running app's state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "corpus/vault_generator.h"
#include "db/database.h"
#include "search/index/indexer.h"
#include "search/index/stored_hashes.h"
#include "shell/test_host/loopback_fixture.h"
#include "vault/content_hash.h"

namespace velmo::shell::test_host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test starts with forty generated notes on disk and no vault open, so it can add files of
// its own before calling open_vault. The helpers read rows and index documents from the app's
// state in this process, not over HTTP, which lets a test check what a command did as well as what
// it answered.
class NoteCommandsLoopbackTest : public LoopbackTest {
 protected:
  NoteCommandsLoopbackTest() {
    corpus::VaultOptions options;
    options.seed = 7;
    options.note_count = 40;
    // The macro must be EXPECT_TRUE: gtest's fatal assertions return from the function, which a
    // constructor does not allow.
    EXPECT_TRUE(corpus::generate_vault(vault(), options).has_value());
  }

  // Waits for commits until the index holds `hash` for `path` (none: no
  // document); the watcher may queue the same notes and commit in between.
  void wait_until_indexed(const std::string& path, std::optional<std::string> hash) {
    // The deadline is taken once for the whole wait, so commits of other notes cannot keep pushing
    // it back.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The index is read before any waiting, so a commit that already happened ends the loop at
    // once. Two empty optionals compare equal, so passing none waits for the document to go away.
    while (indexed_hash(path) != hash) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << path << " never indexed as wanted";
      // A fatal failure in wait_for_commit leaves only that function; the wrapper ends this loop
      // as well.
      ASSERT_NO_FATAL_FAILURE(wait_for_commit());
    }
  }

  bool has_row(std::string_view path) {
    // The lock covers both the null check and the query, so the database cannot be swapped between
    // them by code that takes the same mutex.
    std::lock_guard lock(state().database_mu);
    EXPECT_NE(state().database, nullptr);
    if (!state().database) return false;
    // A query that fails counts as no row.
    return state().database->note_row_exists(path).value_or(false);
  }

  // The hash the committed index holds for `path`; none: no document.
  std::optional<std::string> indexed_hash(const std::string& path) {
    // The shared pointer keeps this indexer alive during the read, even if the app lets go of it
    // meanwhile.
    std::shared_ptr<search::Indexer> open = indexer();
    EXPECT_NE(open, nullptr);
    if (!open) return std::nullopt;
    auto hashes = search::index::read_existing_hashes(open->index(), open->schema());
    EXPECT_TRUE(hashes.has_value());
    if (!hashes || !hashes->contains(path)) return std::nullopt;
    return hashes->at(path);
  }
};

// The order of the checks shows in the answers: with no vault open in any case, bad arguments and
// the AGENTS.md refusal still come before the missing vault.
TEST_F(NoteCommandsLoopbackTest, WithoutAVaultNoteCommandsAnswerNoVaultOpenOrTheOneOffRefusal) {
  const Json no_vault = {{"code", "GENERIC_ERROR"}, {"message", "Generic error: No vault open"}};
  const struct {
    std::string_view command;
    Json args;
  } cases[] = {
      {"list_notes", {{"folder", ""}}},
      {"read_note", {{"path", "a.md"}}},
      {"write_note", {{"path", "a.md"}, {"content", "x"}, {"bodyOnly", nullptr}}},
      {"set_note_tags", {{"path", "a.md"}, {"tags", {"x"}}}},
      {"create_note", {{"folder", ""}, {"content", "x"}}},
      {"import_note", {{"folder", ""}, {"filename", "a.md"}, {"content", "x"}}},
      {"delete_note", {{"path", "a.md"}}},
      {"get_note_metadata", {{"path", "a.md"}}},
  };
  for (const auto& c : cases) {
    // The arguments are complete for every command, so the open vault is the one thing lacking.
    // Failures are not fatal and carry the command's name, so one bad case does not hide the rest.
    Answer answer = invoke(c.command, c.args);
    EXPECT_EQ(answer.status, 400) << c.command;
    EXPECT_EQ(answer.body, no_vault) << c.command;
  }

  const Json one_off = {
      {"code", "MESSAGE"},
      {"message", "AGENTS.md isn't a note, so Velmo doesn't rename, move, tag or delete it."}};
  // An empty tag list is still a valid argument, so the refusal comes from the path alone.
  EXPECT_EQ(invoke("set_note_tags", {{"path", "AGENTS.md"}, {"tags", Json::array()}}).body,
            one_off);
  EXPECT_EQ(invoke("delete_note", {{"path", "AGENTS.md"}}).body, one_off);

  // Only the content is left out; the message has to name both the command and the argument.
  Answer missing = invoke("write_note", {{"path", "a.md"}});
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body["code"], kRefusalCode);
  EXPECT_THAT(
      missing.body["message"].get<std::string>(),
      ::testing::AllOf(HasSubstr("invalid args"), HasSubstr("write_note"), HasSubstr("content")));
}

TEST_F(NoteCommandsLoopbackTest, SavesCheckTheBaseHashAndKeepRowsAndIndexInStep) {
  write("Projects/plan.md", "---\ntags:\n  - work\n---\n# Plan\nfirst\n");
  ASSERT_NO_FATAL_FAILURE(open_vault());
  // The base hash comes from the bytes on disk after opening, so it matches whatever the file
  // holds at that point.
  const std::string disk = read("Projects/plan.md");
  const std::string disk_hash = vault::content_hash(disk);
  std::string upper = disk_hash;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A hash made of digits alone would look the same in upper case, and the second case below would
  // then send the right hash and prove nothing.
  ASSERT_NE(upper, disk_hash);

  // Another hash, or the disk's in upper case: CONFLICT, the file unchanged.
  for (const std::string& base : {std::string("123abc"), upper}) {
    // Hashes are compared as exact text, so even the right value in the wrong case is refused. The
    // answer carries the disk's content and hash, enough for the caller to merge and save again
    // without another read.
    Answer conflict =
        invoke("write_note",
               {{"path", "Projects/plan.md"}, {"content", "# Plan\nlost\n"}, {"baseHash", base}});
    EXPECT_EQ(conflict.status, 400);
    EXPECT_EQ(conflict.body, (Json{{"code", "CONFLICT"},
                                   {"message", "Projects/plan.md changed on disk"},
                                   {"diskContent", disk},
                                   {"diskHash", disk_hash}}));
    EXPECT_EQ(read("Projects/plan.md"), disk);
  }

  // The disk's hash, body only: the header stays byte for byte.
  Answer saved = invoke("write_note", {{"path", "Projects/plan.md"},
                                       {"content", "# Plan\nsecond\n"},
                                       {"bodyOnly", true},
                                       {"baseHash", disk_hash}});
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  const std::string now = read("Projects/plan.md");
  EXPECT_EQ(now, "---\ntags:\n  - work\n---\n# Plan\nsecond\n");
  // The answer is the hash of the whole file, kept header included, not of the body that was sent;
  // it can serve as the base hash of the next save.
  EXPECT_EQ(saved.body, vault::content_hash(now));

  // No base hash: written whatever the disk holds.
  write("Projects/plan.md", "changed elsewhere\n");
  // With neither a base hash nor bodyOnly, nothing is compared and the content becomes the entire
  // file.
  Answer forced =
      invoke("write_note", {{"path", "Projects/plan.md"}, {"content", "# Plan\nthird\n"}});
  ASSERT_EQ(forced.status, 200) << forced.body.dump();
  EXPECT_EQ(read("Projects/plan.md"), "# Plan\nthird\n");

  // A base hash for a file that is gone.
  Answer gone = invoke("write_note",
                       {{"path", "Projects/old.md"}, {"content", "x"}, {"baseHash", disk_hash}});
  // A missing file gets its own code instead of CONFLICT, as there is no disk content to send
  // back, and the save must not bring the note back.
  EXPECT_EQ(gone.body, (Json{{"code", "NOTE_GONE"},
                             {"message", "Projects/old.md was moved or deleted outside Velmo"}}));
  EXPECT_FALSE(fs::exists(vault() / "Projects/old.md"));

  EXPECT_TRUE(has_row("Projects/plan.md"));
  // The row is there as soon as the save is answered, while the document follows with a later
  // commit. Commits of the earlier saves may come first, so the wait is for the hash of the last
  // text.
  wait_until_indexed("Projects/plan.md", vault::content_hash("# Plan\nthird\n"));
}

TEST_F(NoteCommandsLoopbackTest, NotesComeAndGoWithTheirRowsAndDocuments) {
  write("Reading/paper.md", "---\ntags:\n  - read\n---\nfirst\n");
  ASSERT_NO_FATAL_FAILURE(open_vault());
  const std::string agents = read("AGENTS.md");
  ASSERT_FALSE(agents.empty()) << "opening the vault seeds AGENTS.md";

  // The one-off file: read and written, never a row or a document.
  Answer agents_note = invoke("read_note", {{"path", "AGENTS.md"}});
  ASSERT_EQ(agents_note.status, 200) << agents_note.body.dump();
  EXPECT_EQ(agents_note.body["content"], agents);
  Answer agents_saved = invoke("write_note", {{"path", "AGENTS.md"},
                                              {"content", "Be brief.\n"},
                                              {"baseHash", vault::content_hash(agents)}});
  ASSERT_EQ(agents_saved.status, 200) << agents_saved.body.dump();
  EXPECT_EQ(read("AGENTS.md"), "Be brief.\n");
  // An open vault changes nothing about this refusal, and the text just saved has to survive it.
  EXPECT_EQ(invoke("delete_note", {{"path", "AGENTS.md"}}).body["code"], "MESSAGE");
  EXPECT_EQ(read("AGENTS.md"), "Be brief.\n");

  // Tags already as asked: nothing written, the row still recorded.
  {
    // The row is removed behind the command's back, so the one seen below was recorded anew
    // although the file did not change. The braces release the mutex before has_row takes it
    // again.
    std::lock_guard lock(state().database_mu);
    ASSERT_TRUE(state().database->delete_note("Reading/paper.md").has_value());
  }
  Answer tagged = invoke("set_note_tags", {{"path", "Reading/paper.md"}, {"tags", {"read"}}});
  ASSERT_EQ(tagged.status, 200) << tagged.body.dump();
  EXPECT_EQ(tagged.body["metadata"]["tags"], Json({"read"}));
  EXPECT_EQ(read("Reading/paper.md"), "---\ntags:\n  - read\n---\nfirst\n");
  EXPECT_TRUE(has_row("Reading/paper.md"));

  Answer created = invoke("create_note", {{"folder", "Inbox"}, {"content", "# Idea\n"}});
  ASSERT_EQ(created.status, 200) << created.body.dump();
  // The command picks the file name itself, so the path is taken from the answer; import_note
  // keeps the name it is given.
  const std::string created_path = created.body.get<std::string>();
  EXPECT_TRUE(has_row(created_path));
  Answer imported = invoke(
      "import_note", {{"folder", "Reading"}, {"filename", "notes.md"}, {"content", "# Notes\n"}});
  ASSERT_EQ(imported.status, 200) << imported.body.dump();
  EXPECT_EQ(imported.body, "Reading/notes.md");
  EXPECT_TRUE(has_row("Reading/notes.md"));
  wait_until_indexed(created_path, vault::content_hash(read(created_path)));
  // The document must be in the index before the note is deleted. Otherwise the wait for its
  // absence further down could succeed before it was ever added.
  wait_until_indexed("Reading/notes.md", vault::content_hash(read("Reading/notes.md")));

  Answer deleted = invoke("delete_note", {{"path", "Reading/notes.md"}});
  ASSERT_EQ(deleted.status, 200) << deleted.body.dump();
  EXPECT_TRUE(deleted.body.is_null());
  EXPECT_FALSE(has_row("Reading/notes.md"));
  // Deleting twice is an error, not a silent success.
  EXPECT_EQ(invoke("delete_note", {{"path", "Reading/notes.md"}}).body,
            (Json{{"code", "NOTE_NOT_FOUND"}, {"message", "Note not found: Reading/notes.md"}}));
  wait_until_indexed("Reading/notes.md", std::nullopt);

  // This comes last because commits have followed the AGENTS.md save by now, so a wrongly queued
  // document had its chance to appear.
  EXPECT_FALSE(has_row("AGENTS.md"));
  EXPECT_EQ(indexed_hash("AGENTS.md"), std::nullopt);
}

}  // namespace
}  // namespace velmo::shell::test_host
