#include "vault/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "corpus/vault_generator.h"
#include "testing/scratch_folder.h"
#include "vault/content_hash.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note.h"
#include "vault/note_files.h"
#include "vault/path_parts.h"
#include "vault/paths.h"
#include "vault/precondition.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every file below `root`, hidden ones included: path -> content.
using Tree = std::map<std::string, std::string>;

Tree tree_of(const fs::path& root) {
  Tree tree;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) {
      tree[e.path().lexically_relative(root).string()] = testing::read_file(e.path());
    }
  }
  return tree;
}

// One hash over every path and every byte of the tree.
std::string tree_hash(const fs::path& root) {
  std::string all;
  for (const auto& [path, content] : tree_of(root)) {
    all += path + '\0' + content_hash(content) + '\n';
  }
  return content_hash(all);
}

std::vector<std::string> paths_of(const std::vector<FileChange>& changes) {
  std::vector<std::string> out;
  for (const FileChange& c : changes) out.push_back(c.path);
  return out;
}

std::string message_of(const Result<std::vector<Restored>>& r) {
  return r ? "ok" : std::string(r.error().code()) + " " + r.error().message();
}

TEST(JournalTest, RecordKeepsTheFirstBeforeAndTheLastAfter) {
  Journal journal = Journal::of_step("a.md", "a.md", {});
  EXPECT_THAT(journal.moves(), IsEmpty());
  journal.record({"x.md", "1", "2"});
  journal.record({"y.md", "p", "q"});
  journal.record({"x.md", "ignored", "3"});
  EXPECT_THAT(journal.changes(),
              ElementsAre(FileChange{"x.md", "1", "3"}, FileChange{"y.md", "p", "q"}));
  journal.record({"x.md", "ignored", "1"});
  EXPECT_THAT(journal.changes(), ElementsAre(FileChange{"y.md", "p", "q"}));

  const Journal step =
      Journal::of_step("n/a.md", "n/b.md", {{"n/b.md", "s", "t"}, {"n/b.md", "t", "s"}});
  EXPECT_THAT(step.moves(), ElementsAre(PathMove{"n/a.md", "n/b.md"}));
  EXPECT_THAT(step.changes(), IsEmpty());
}

class UndoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vault_.write("Notes/a.md", "# A\n[[c]]\n");
    vault_.write("Notes/c.md", "");
    vault_.write("x.md", "see [[a]]\n");
    vault_.write("sub/y.md", "[t](../Notes/a.md)\n");
    vault_.write("z.md", "nothing\n");
    before_ = tree_of(vault_.path());
  }

  // Renames Notes/a.md to b and checks what the step recorded.
  Journal rename() {
    auto r = journalled_rename(vault_.path(), "Notes/a.md", "b");
    EXPECT_TRUE(r.has_value());
    EXPECT_EQ(r->relocated, (Relocated{"Notes/b.md", {}}));
    EXPECT_THAT(r->journal.moves(), ElementsAre(PathMove{"Notes/a.md", "Notes/b.md"}));
    EXPECT_THAT(paths_of(r->journal.changes()), ElementsAre("sub/y.md", "x.md"));
    return std::move(r->journal);
  }

  // Undo must refuse with `message` and leave every file as it is.
  void expect_refused(const Journal& journal, std::string_view message) {
    const Tree now = tree_of(vault_.path());
    EXPECT_EQ(message_of(journal.undo(vault_.path())), message);
    EXPECT_EQ(tree_of(vault_.path()), now);
  }

  testing::ScratchFolder vault_;
  Tree before_;
};

TEST_F(UndoTest, PutsTextsBackThenTheFile) {
  const Journal journal = rename();
  EXPECT_EQ(vault_.read("x.md"), "see [[b]]\n");
  const auto restored = journal.undo(vault_.path());
  ASSERT_TRUE(restored.has_value()) << message_of(restored);
  EXPECT_THAT(*restored, ElementsAre(Restored{"Notes/b.md", "Notes/a.md"}));
  EXPECT_EQ(tree_of(vault_.path()), before_);
}

TEST_F(UndoTest, RefusedAfterAUserEditChangingNothing) {
  const Journal journal = rename();
  vault_.write("sub/y.md", "[t](../Notes/b.md)\nedited\n");
  expect_refused(journal,
                 "GENERIC_ERROR Generic error: sub/y.md changed since then, so it was left as it "
                 "is; nothing was undone");
  EXPECT_EQ(vault_.read("x.md"), "see [[b]]\n");
}

// An editor's save that comes while the undo runs is not lost: it waits for
// the undo, then finds the note changed under it (CONFLICT), as a save over
// any other change does, and the person keeps their text in the editor.
TEST_F(UndoTest, ASaveDuringTheUndoWaitsAndIsThenAConflict) {
  const Journal journal = rename();
  const std::string saved_base = content_hash(vault_.read("x.md"));
  std::future<Result<Note>> save;
  const auto restored = journal.undo(vault_.path(), [&] {
    save = std::async(std::launch::async, [&] {
      return precondition::write_checked(vault_.path(), "x.md", "see [[b]] typed\n", false,
                                         saved_base);
    });
    // Long enough for a save that is not held back to land here.
    EXPECT_EQ(save.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  });
  ASSERT_TRUE(restored.has_value()) << message_of(restored);
  const Result<Note> saved = save.get();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code(), "CONFLICT");
  EXPECT_EQ(tree_of(vault_.path()), before_);
}

TEST_F(UndoTest, RefusedWhenTheMovedNoteIsGone) {
  const Journal journal = rename();
  fs::rename(vault_.path() / "Notes/b.md", vault_.path() / "elsewhere.md");
  expect_refused(journal,
                 "GENERIC_ERROR Generic error: Notes/b.md changed since then, so it was left as "
                 "it is; nothing was undone");
}

TEST_F(UndoTest, RefusedWhenAFileNowSitsAtTheOldPath) {
  const Journal journal = rename();
  vault_.write("Notes/a.md", "a new note\n");
  expect_refused(journal, "NAME_COLLISION A file named 'a.md' already exists in 'Notes'");

  auto root_rename = journalled_rename(vault_.path(), "z.md", "w");
  ASSERT_TRUE(root_rename.has_value());
  vault_.write("z.md", "");
  expect_refused(root_rename->journal,
                 "NAME_COLLISION A file named 'z.md' already exists in 'vault root'");
}

TEST_F(UndoTest, ACaseOnlyRenameNeverOverwritesAnotherFile) {
  auto r = journalled_rename(vault_.path(), "z.md", "Z");
  ASSERT_TRUE(r.has_value());
  EXPECT_THAT(r->journal.moves(), ElementsAre(PathMove{"z.md", "Z.md"}));
  // On a file system that tells case apart, z.md is now another file.
  vault_.write("z.md", "another note\n");
  expect_refused(r->journal, "NAME_COLLISION A file named 'z.md' already exists in 'vault root'");
  fs::remove(vault_.path() / "z.md");
  EXPECT_EQ(message_of(r->journal.undo(vault_.path())), "ok");
  EXPECT_EQ(tree_of(vault_.path()), before_);
}

TEST_F(UndoTest, AMoveThatRewroteTheNoteItselfIsUndone) {
  vault_.write("Notes/a.md", "[c](./c.md)\n");
  before_ = tree_of(vault_.path());
  auto moved = Note::move_note_scoped(vault_.path(), "Notes/a.md", "Deep/er", nullptr);
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(vault_.read("Deep/er/a.md"), "[c](../../Notes/c.md)\n");
  const Journal journal =
      Journal::of_step("Notes/a.md", moved->relocated.path, std::move(moved->changes));
  EXPECT_THAT(paths_of(journal.changes()), ElementsAre("Deep/er/a.md", "sub/y.md"));

  // The moved note was rewritten, so its absence is found reading it back.
  fs::rename(vault_.path() / "Deep/er/a.md", vault_.path() / "gone.md");
  expect_refused(journal, "IO_ERROR Not found: Deep/er/a.md");
  fs::rename(vault_.path() / "gone.md", vault_.path() / "Deep/er/a.md");

  const auto restored = journal.undo(vault_.path());
  ASSERT_TRUE(restored.has_value()) << message_of(restored);
  EXPECT_THAT(*restored, ElementsAre(Restored{"Deep/er/a.md", "Notes/a.md"}));
  EXPECT_EQ(tree_of(vault_.path()), before_);
}

TEST_F(UndoTest, AStepThatChangedNothingUndoesToNothing) {
  auto r = journalled_rename(vault_.path(), "Notes/a.md", "a.md");
  ASSERT_TRUE(r.has_value());
  EXPECT_THAT(r->journal.moves(), IsEmpty());
  EXPECT_THAT(r->journal.changes(), IsEmpty());
  const auto restored = r->journal.undo(vault_.path());
  ASSERT_TRUE(restored.has_value());
  EXPECT_THAT(*restored, IsEmpty());
  EXPECT_EQ(tree_of(vault_.path()), before_);
}

// On a generated vault of a few hundred notes: the note most linked to is
// renamed and moved, every link to it follows it, and each undo gives back
// the vault byte for byte.
class GeneratedVaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    corpus::VaultOptions options;
    options.seed = 7;
    options.note_count = 300;
    auto made = corpus::generate_vault(scratch_.path() / "vault", options);
    ASSERT_TRUE(made.has_value()) << made.error().message();
    root_ = scratch_.path() / "vault";
    notes_ = list_note_paths(root_);
    std::sort(notes_.begin(), notes_.end());
    const LinkResolver resolver(notes_);
    std::map<std::string, int> incoming;
    for (const std::string& note : notes_) {
      const std::string text = testing::read_file(root_ / note);
      if (!is_valid_utf8(text)) continue;
      for (const ParsedLink& link : extract_links_from_content(text, resolver, note)) {
        if (link.resolved && *link.resolved != note) ++incoming[std::string(*link.resolved)];
      }
    }
    hub_ = std::max_element(incoming.begin(), incoming.end(), [](const auto& a, const auto& b) {
             return a.second < b.second;
           })->first;
    ASSERT_GE(incoming[hub_], 10) << hub_;
  }

  // The notes (by their path afterwards) holding a link that led to `from`
  // before the step, in the texts of `before`, and that does not lead to
  // `to` afterwards.
  std::set<std::string> links_left_behind(const Tree& before, std::string_view from,
                                          std::string_view to) {
    std::vector<std::string> after_notes = list_note_paths(root_);
    const LinkResolver old_resolver(notes_);
    const LinkResolver new_resolver(after_notes);
    std::set<std::string> left;
    for (const std::string& note : notes_) {
      const std::string now = note == from ? std::string(to) : note;
      const std::string& old_text = before.at(note);
      if (!is_valid_utf8(old_text)) continue;
      const auto old_links = extract_links_from_content(old_text, old_resolver, note);
      const auto new_links =
          extract_links_from_content(testing::read_file(root_ / now), new_resolver, now);
      EXPECT_EQ(old_links.size(), new_links.size()) << note;
      for (size_t i = 0; i < std::min(old_links.size(), new_links.size()); ++i) {
        if (old_links[i].resolved != from) continue;
        // A path that finds the note only through its file name no longer
        // leads there as written.
        const std::string& target = new_links[i].target;
        const auto found = new_resolver.resolve_via(target, now);
        const bool follows =
            found && found->path == to &&
            (target.find('/') == std::string::npos || found->found_by != FoundBy::kFileName);
        if (!follows) left.insert(now);
      }
    }
    return left;
  }

  testing::ScratchFolder scratch_;
  fs::path root_;
  std::vector<std::string> notes_;  // sorted
  std::string hub_;
};

TEST_F(GeneratedVaultTest, RenameRewritesEveryLinkAndUndoRestoresEveryByte) {
  const Tree before = tree_of(root_);
  const std::string hash = tree_hash(root_);
  auto r = journalled_rename(root_, hub_, "Renamed hub");
  ASSERT_TRUE(r.has_value()) << r.error().message();
  const std::string new_path = join_rel(parent_of(hub_), "Renamed hub.md");
  EXPECT_EQ(r->relocated.path, new_path);
  EXPECT_THAT(r->relocated.link_failures, IsEmpty());
  EXPECT_GE(r->journal.changes().size(), 5u);
  EXPECT_THAT(links_left_behind(before, hub_, new_path), IsEmpty());
  EXPECT_NE(tree_hash(root_), hash);

  const auto restored = r->journal.undo(root_);
  ASSERT_TRUE(restored.has_value()) << message_of(restored);
  EXPECT_THAT(*restored, ElementsAre(Restored{new_path, hub_}));
  EXPECT_EQ(tree_hash(root_), hash);
}

TEST_F(GeneratedVaultTest, MoveReportsUnspellableLinksSortedAndUndoRestoresEveryByte) {
  // A wiki link cannot spell a path through a folder named with "#", so
  // links that name the hub by its path are left behind and reported.
  const Tree before = tree_of(root_);
  const std::string hash = tree_hash(root_);
  auto moved = Note::move_note_scoped(root_, hub_, "Lab#1", nullptr);
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  const std::string new_path = moved->relocated.path;
  EXPECT_EQ(new_path, "Lab#1/" + std::string(*file_name(hub_)));

  const std::vector<std::string>& failures = moved->relocated.link_failures;
  EXPECT_FALSE(failures.empty());
  EXPECT_TRUE(std::is_sorted(failures.begin(), failures.end()));
  const std::set<std::string> left = links_left_behind(before, hub_, new_path);
  EXPECT_EQ(std::set<std::string>(failures.begin(), failures.end()), left);

  const Journal journal = Journal::of_step(hub_, new_path, std::move(moved->changes));
  const auto restored = journal.undo(root_);
  ASSERT_TRUE(restored.has_value()) << message_of(restored);
  // The folder the move made stays, empty; every file is as it was.
  std::error_code ec;
  EXPECT_TRUE(fs::remove(root_ / "Lab#1", ec)) << ec.message();
  EXPECT_EQ(tree_hash(root_), hash);
}

}  // namespace
}  // namespace velmo::vault
