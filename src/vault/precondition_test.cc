/*
 * Exercises the guarded writes against real files in a scratch folder. A test seeds a note on
 * disk, calls a write or check with a matching, stale or absent base, and then compares both the
 * returned value and the file, since a refused write must leave the disk as it was. One test runs
 * several threads on a single note to show that the lock makes check and write one step.
 */
#include "vault/precondition.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/scratch_folder.h"
#include "vault/content_hash.h"

namespace velmo::vault::precondition {
namespace {

namespace fs = std::filesystem;

class PreconditionTest : public ::testing::Test {
 protected:
  // Passes body_only as false, so `content` stands for the whole file and the results can be
  // compared with it byte for byte.
  Result<Note> save(std::string_view path, std::string_view content,
                    std::optional<std::string_view> base) {
    return write_checked(vault_.path(), path, content, false, base);
  }

  velmo::testing::ScratchFolder vault_;
};

TEST_F(PreconditionTest, ASaveOnTheCurrentHashWritesAndAnswersTheNewHash) {
  vault_.write("n.md", "one\n");
  auto note = save("n.md", "two\n", content_hash("one\n"));
  ASSERT_TRUE(note.has_value()) << note.error().message();
  EXPECT_EQ(note->content, "two\n");
  EXPECT_EQ(note->hash, content_hash("two\n"));
  EXPECT_EQ(vault_.read("n.md"), "two\n");
}

TEST_F(PreconditionTest, AStaleBaseIsAConflictCarryingTheDisksTextAndHash) {
  vault_.write("n.md", "changed elsewhere\n");
  auto stale = save("n.md", "mine\n", content_hash("what the editor saw\n"));
  // The ASSERT has to come before error() is used: reading the error of a std::expected that holds
  // a value is undefined behaviour.
  ASSERT_FALSE(stale.has_value());
  const AppError& e = stale.error();
  EXPECT_EQ(e.code(), "CONFLICT");
  EXPECT_EQ(e.message(), "n.md changed on disk");
  // The conflict is checked in its JSON form, since diskContent and diskHash are what a caller
  // needs to show the other text and save again.
  const auto wire = nlohmann::ordered_json::parse(e.to_command_error());
  EXPECT_EQ(wire["diskContent"], "changed elsewhere\n");
  EXPECT_EQ(wire["diskHash"], content_hash("changed elsewhere\n"));
  EXPECT_EQ(vault_.read("n.md"), "changed elsewhere\n");

  // Saving again on the disk's hash goes through.
  EXPECT_TRUE(save("n.md", "mine\n", wire["diskHash"].get<std::string>()).has_value());
  EXPECT_EQ(vault_.read("n.md"), "mine\n");
}

TEST_F(PreconditionTest, TheHashComparisonIsExact) {
  vault_.write("n.md", "x");
  std::string hash = content_hash("x");
  std::string upper = hash;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Makes sure the hash has a letter to change. With digits alone `upper` would equal the right
  // hash, and the loop below would wrongly expect a conflict for it.
  ASSERT_NE(upper, hash);
  for (const std::string& other : {upper, "0" + hash, std::string()}) {
    auto r = check_base(vault_.path(), "n.md", other);
    ASSERT_FALSE(r.has_value()) << other;
    EXPECT_EQ(r.error().code(), "CONFLICT");
  }
  EXPECT_TRUE(check_base(vault_.path(), "n.md", hash).has_value());
}

TEST_F(PreconditionTest, AVanishedNoteIsGoneUnlessTheSaveCarriesNoBase) {
  auto gone = save("gone.md", "text", content_hash("old"));
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().code(), "NOTE_GONE");
  EXPECT_EQ(gone.error().message(), "gone.md was moved or deleted outside Velmo");
  EXPECT_FALSE(fs::exists(vault_.path() / "gone.md"));

  // Without a base nothing is compared, so the missing file is no error and the note is created. A
  // new note gains a header with created_at before the text, whereas a save over an existing note
  // stores the text as given.
  auto recreated = save("gone.md", "text", std::nullopt);
  ASSERT_TRUE(recreated.has_value());
  EXPECT_TRUE(recreated->content.starts_with("---\ncreated_at: "));
  EXPECT_TRUE(recreated->content.ends_with("\n---\n\ntext"));
}

TEST_F(PreconditionTest, AnUnreadableNoteIsAnIoErrorNotAConflict) {
  vault_.write("bad.md", "\xff");
  // The base is the hash of the very bytes on disk, so a mismatch cannot be the cause of the
  // failure: it comes from reading a byte that is not valid UTF-8.
  auto r = save("bad.md", "x", content_hash("\xff"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "IO_ERROR");
  EXPECT_EQ(vault_.read("bad.md"), "\xff");
}

// Each worker appends its mark with the read-then-save cycle of an editor,
// retrying on CONFLICT. If the check and the write were not one step under
// the lock, two workers could pass the check on the same hash and one
// append would be lost.
TEST_F(PreconditionTest, ConcurrentCheckedSavesNeverLoseAnUpdate) {
  // The note must exist before the workers start: reading a missing one would fail, and a newly
  // created one would carry a header that upsets the size check.
  vault_.write("shared.md", "");
  constexpr int kWorkers = 4;
  constexpr int kAppends = 40;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([this, w] {
      for (int i = 0; i < kAppends; ++i) {
        while (true) {
          auto now = Note::read(vault_.path(), "shared.md");
          ASSERT_TRUE(now.has_value());
          // Worker 0 appends 'a', worker 1 'b', up to 'd' for worker 3. The hash comes from the
          // same read as the content, so the save succeeds only if nobody wrote in between.
          auto saved = save("shared.md", now->content + char('a' + w), now->hash);
          if (saved) break;
          // CONFLICT means another worker got in first, and the loop reads again. A different
          // error ends this worker alone, since ASSERT returns from the lambda; the counts after
          // the join then fail too.
          ASSERT_EQ(saved.error().code(), "CONFLICT") << saved.error().message();
        }
      }
    });
  }
  for (auto& t : workers) t.join();
  const std::string text = vault_.read("shared.md");
  EXPECT_EQ(text.size(), size_t{kWorkers * kAppends});
  // The total of 4 * 40 = 160 could hide one lost mark behind a doubled one, so each worker's 40
  // marks are counted separately.
  for (int w = 0; w < kWorkers; ++w) {
    EXPECT_EQ(std::count(text.begin(), text.end(), char('a' + w)), kAppends);
  }
}

TEST_F(PreconditionTest, TagEditReplacesTagsOnly) {
  vault_.write("t.md", "---\ntitle: Plan  # keep\ntags: [a]\n---\nbody\n");
  // "#Work" loses its "#", and "work" then counts as a repeat of it, so two tags remain in the
  // first spelling and order. The inline list becomes a block list, while the title line keeps
  // even its trailing comment.
  const std::vector<std::string> tags = {"#Work", "work", "b"};
  auto note = set_tags_checked(vault_.path(), "t.md", tags);
  ASSERT_TRUE(note.has_value()) << note.error().message();
  EXPECT_EQ(vault_.read("t.md"), "---\ntitle: Plan  # keep\ntags:\n  - Work\n  - b\n---\nbody\n");
  EXPECT_EQ(note->content, vault_.read("t.md"));
  ASSERT_TRUE(note->metadata.has_value());
  EXPECT_EQ(note->metadata->tags, (std::vector<std::string>{"Work", "b"}));
}

TEST_F(PreconditionTest, AnUnchangedTagEditWritesNothing) {
  // The tags already stand in the block form the edit produces, so setting the same tag gives back
  // identical text.
  const auto file = vault_.write("t.md", "---\ntags:\n  - a\n---\nbody\n");
  // An old modification time shows whether the file was rewritten.
  const struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
  const std::vector<std::string> same = {"a"};
  auto note = set_tags_checked(vault_.path(), "t.md", same);
  ASSERT_TRUE(note.has_value()) << note.error().message();
  EXPECT_EQ(note->modified_at, 1'000'000);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'000'000);
}

TEST_F(PreconditionTest, ARefusedTagEditIsAMessageAndLeavesTheFile) {
  const std::string text = "---\ntags: [a]\n  ---\nbody\n";  // indented closing line
  vault_.write("t.md", text);
  // The tag differs from the one in the file, so the unchanged file is due to the refusal and not
  // to the shortcut for edits that change nothing.
  const std::vector<std::string> tags = {"b"};
  auto r = set_tags_checked(vault_.path(), "t.md", tags);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), "MESSAGE");
  EXPECT_EQ(r.error().message(),
            "Velmo couldn't change this note's tags without disturbing the rest of its "
            "frontmatter, so it left them as they were.");
  EXPECT_EQ(vault_.read("t.md"), text);
}

}  // namespace
}  // namespace velmo::vault::precondition
