/*
 * Checks path resolution against a real scratch folder, and the textual classifiers and joiners on
 * plain strings. Resolution needs the disk because links and existing entries change its answer;
 * the fixture supplies a vault for that. Refusals are compared by their full message, so the
 * wording and the echoed path are part of what is fixed here. Literals holding a NUL use the sv
 * and s suffixes, since a plain C string would be cut at that byte.
 */
#include "vault/paths.h"

#include <gtest/gtest.h>

#include "testing/scratch_folder.h"

namespace velmo::vault {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// GoogleTest builds a new fixture object for each test, so each one constructs its own vault_ and
// does not share the member with another.
class ResolveVaultPathTest : public ::testing::Test {
 protected:
  velmo::testing::ScratchFolder vault_;
};

TEST_F(ResolveVaultPathTest, AcceptsAndNormalises) {
  const struct {
    std::string_view rel;
    std::string_view expected;
  } cases[] = {
      {"a/./b", "a/b"},
      {"a//b/", "a/b"},
      {"a/b.md", "a/b.md"},
      {"not/there/yet.md", "not/there/yet.md"},
  };
  for (const auto& c : cases) {
    // None of these paths has been created, so the link check finds no entry and resolution rests
    // on the text.
    auto r = resolve_vault_path(vault_.path(), c.rel, false);
    // Stops the test on a refusal, because dereferencing a result without a value is undefined.
    ASSERT_TRUE(r.has_value()) << c.rel;
    EXPECT_EQ(*r, vault_.path() / std::string(c.expected)) << c.rel;
  }
}

// The rows reach different checks: "/a" fails before the split, "./a" because a leading "."
// survives it, and "a/../b" although it would stay inside the vault. The NUL rows also require the
// message to carry the bytes after the NUL.
TEST_F(ResolveVaultPathTest, RefusesWithItsTexts) {
  const struct {
    std::string_view rel;
    std::string message;
  } cases[] = {
      {"./a", "Invalid path: path must be relative to the vault: ./a"},
      {"a/../b", "Invalid path: path must be relative to the vault: a/../b"},
      {"..", "Invalid path: path must be relative to the vault: .."},
      {"/a", "Invalid path: path must be relative to the vault: /a"},
      {"", "Invalid path: path cannot be empty"},
      {"a.md\0.x"sv, "Invalid path: path must be relative to the vault: a.md\0.x"s},
      {"\0"sv, "Invalid path: path must be relative to the vault: \0"s},
  };
  for (const auto& c : cases) {
    auto r = resolve_vault_path(vault_.path(), c.rel, false);
    ASSERT_FALSE(r.has_value()) << c.rel;
    EXPECT_EQ(r.error().code(), "INVALID_PATH");
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST_F(ResolveVaultPathTest, EmptyPathIsTheRootWhenAllowed) {
  // The same empty text is an error in the table above; only the allow_root argument differs.
  auto r = resolve_vault_path(vault_.path(), "", true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, vault_.path());
}

TEST_F(ResolveVaultPathTest, RefusesSymbolicLinksAtAnyDepth) {
  vault_.write("real/inner/n.md", "x");
  std::filesystem::create_directory_symlink(vault_.path() / "real", vault_.path() / "link");
  std::filesystem::create_symlink(vault_.path() / "real/inner/n.md", vault_.path() / "real/l.md");
  // The three paths meet a link as the only, the first and the last component. "link/inner/n.md"
  // would reach a real file if followed, so the refusal must come from the check on "link" itself.
  for (std::string_view rel : {"link", "link/inner/n.md", "real/l.md"}) {
    auto r = resolve_vault_path(vault_.path(), rel, false);
    ASSERT_FALSE(r.has_value()) << rel;
    // The message echoes the whole path as passed, not just the component that is a link.
    EXPECT_EQ(r.error().message(),
              "Invalid path: symbolic links are not supported in vault paths: " + std::string(rel));
  }
}

// The vault stays empty, so no entry on disk claims a spelling like INBOX and the system spelling
// is used. "notes/inbox" keeps its case because only the first component is examined.
TEST_F(ResolveVaultPathTest, CanonicalFolderPathSpellsSystemFolders) {
  const struct {
    std::string_view rel;
    std::string_view expected;
  } cases[] = {
      {"INBOX/x", "Inbox/x"},
      {"archive", "Archive"},
      {".Archive/y", "Archive/y"},
      {"notes/inbox", "notes/inbox"},
      {"", ""},
      {"a//b/", "a/b"},
  };
  for (const auto& c : cases) {
    auto r = canonical_folder_path(vault_.path(), c.rel, true);
    ASSERT_TRUE(r.has_value()) << c.rel;
    EXPECT_EQ(*r, c.expected);
  }
  // The refusal comes from the resolution step that canonical_folder_path runs first; allow_root
  // excuses the empty path, not "..".
  EXPECT_FALSE(canonical_folder_path(vault_.path(), "../x", true).has_value());
}

// Indexable and hidden are separate answers: ".archive/a.md" is both, since the index looks past
// that one prefix while the hidden test does not. ".archived/x.md" shows that the prefix must end
// at its slash. "AGENTS.MD" and "sub/AGENTS.md" show that the exclusion needs the exact name at
// the top level.
TEST(PathClassTest, IndexableHiddenAndOneOff) {
  const struct {
    std::string_view rel;
    bool indexable, hidden, one_off;
  } cases[] = {
      {"AGENTS.md", false, false, true},
      {"/AGENTS.md", false, false, true},
      {"AGENTS.MD", true, false, false},
      {"sub/AGENTS.md", true, false, false},
      {".archive/a.md", true, true, false},
      {".archive/.x/a.md", false, true, false},
      {".archived/x.md", false, true, false},
      {".velmo/x.md", false, true, false},
      {".velmo/a.md", false, true, false},
      {"a/.hidden.md", false, true, false},
      {".archive", true, true, false},
      {"notes/a.md", true, false, false},
      {"", true, false, false},
      {"a//b/", true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_indexable(c.rel), c.indexable) << c.rel;
    EXPECT_EQ(is_hidden_path(c.rel), c.hidden) << c.rel;
    EXPECT_EQ(is_one_off_file(c.rel), c.one_off) << c.rel;
  }
}

TEST(PathClassTest, NotePathsAreTheIndexableMarkdownFilesTheWalkLists) {
  for (std::string_view rel : {"a.md", "Projects/a b.md", "sub/AGENTS.md", ".archive/a.md"}) {
    EXPECT_TRUE(is_note_path(rel)) << rel;
  }
  // These fail for two reasons: an ending other than lower-case ".md", or a path that is_indexable
  // refuses. "a/.md" has the right ending but its last component begins with a dot.
  for (std::string_view rel : {"a.MD", "a.Md", "a.txt", "a.md.txt", "Projects", "AGENTS.md",
                               "/AGENTS.md", ".velmo/x.md", "a/.hidden.md", "a/.md", ".md", ""}) {
    EXPECT_FALSE(is_note_path(rel)) << rel;
  }
}

// ".archive" and "Inboxes" show that the whole name has to match, with only ASCII case ignored.
TEST(PathClassTest, ReservedRootNames) {
  EXPECT_TRUE(is_reserved_root_name("INBOX"));
  EXPECT_TRUE(is_reserved_root_name("Archive"));
  EXPECT_FALSE(is_reserved_root_name(".archive"));
  EXPECT_FALSE(is_reserved_root_name("Inboxes"));
}

TEST(PathComponentTest, ValidatesSingleComponents) {
  // "..." is an ordinary name; only one or two dots are special.
  for (std::string_view ok : {"a b", "...", "note.md"}) {
    EXPECT_TRUE(validate_path_component(ok, "Name").has_value()) << ok;
  }
  // The sv suffix keeps the length of "a\0b" and "\0"; without it they would arrive as "a" and "".
  for (std::string_view bad : {""sv, "."sv, ".."sv, "a/b"sv, "a\\b"sv, "a\0b"sv, "\0"sv}) {
    auto r = validate_path_component(bad, "Folder name");
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(),
              "Invalid path: Folder name must be a single non-empty path component");
  }
}

TEST(PathComponentTest, NewNamesHoldNoControlCharacters) {
  // The two bytes of "é" are negative where char is signed, so a signed comparison with 0x20 would
  // wrongly refuse them. 0x7F is accepted because the rule covers bytes below 0x20.
  for (std::string_view ok : {"a b"sv, "caf\xc3\xa9"sv, "del\x7f"sv}) {
    EXPECT_TRUE(validate_new_name(ok, "Name").has_value()) << ok;
  }
  // The NUL, ".." and "a/b" are already refused by the single-component check; the tab, newline
  // and escape rows depend on the control character test. Both give the same text.
  for (std::string_view bad :
       {"a\0b"sv, "tab\tbed"sv, "two\nlines"sv, "\x1b[31m"sv, ".."sv, "a/b"sv}) {
    auto r = validate_new_name(bad, "Note name");
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().message(),
              "Invalid path: Note name must be a single non-empty path component");
  }
}

// An empty string and no value mean different things: "a" with ".." lands on the root and gives
// "", while one more ".." climbs past it and gives none. "a//b/" shows that the folder is cleaned
// in the same way as the target.
TEST(RelativePathTest, ResolveRelativeFollowsDotsAndStopsAtTheRoot) {
  const struct {
    std::string_view folder, target;
    std::optional<std::string> expected;
  } cases[] = {
      {"a/b", "../c.md", "a/c.md"},
      {"a", "./x/./y.md", "a/x/y.md"},
      {"", "x.md", "x.md"},
      {"a", "..", ""},
      {"a", "../../x.md", std::nullopt},
      {"a//b/", "c", "a/b/c"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_relative(c.folder, c.target), c.expected) << c.folder << " + " << c.target;
  }
}

TEST(RelativePathTest, JoinAndParent) {
  EXPECT_EQ(parent_of("a/b/c.md"), "a/b");
  EXPECT_EQ(parent_of("c.md"), "");
  EXPECT_EQ(join_rel("", "x"), "x");
  EXPECT_EQ(join_rel("a/b", "x.md"), "a/b/x.md");
  // The trailing slash goes too, because the empty part after it is dropped like the one inside
  // "//".
  EXPECT_EQ(normal_rel("a//./b/c.md/"), "a/b/c.md");
  EXPECT_EQ(normal_rel("c.md"), "c.md");
}

}  // namespace
}  // namespace velmo::vault
