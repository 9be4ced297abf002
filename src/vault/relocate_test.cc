/*
 * Checks the mapping a Relocation holds between old and new vault paths, for one moved note, a
 * list of moves and a whole folder. The note paths are plain strings, so no vault is set up. Each
 * plan is asked for its two maps, for single paths, and for what its old and new resolvers find,
 * since a link is understood by the names before the move and must be written for the names after
 * it.
 */
#include "vault/relocate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::vault {
namespace {

using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

std::string resolved(const LinkResolver& resolver, std::string_view target) {
  const auto found = resolver.resolve_via(target, "home.md");
  return found ? std::string(found->path) : "<none>";
}

TEST(RelocationTest, OfNoteMapsTheOneNoteBothWays) {
  const std::vector<std::string> notes = {"a.md", "n/b.md"};
  const Relocation plan = Relocation::of_note(notes, "a.md", "x/c.md");
  EXPECT_THAT(plan.old_to_new(), UnorderedElementsAre(Pair("a.md", "x/c.md")));
  EXPECT_THAT(plan.new_to_old(), UnorderedElementsAre(Pair("x/c.md", "a.md")));
  EXPECT_EQ(resolved(plan.old_resolver(), "a"), "a.md");
  // The new resolver knows x/c.md in place of a.md, so the old name leads nowhere.
  EXPECT_EQ(resolved(plan.new_resolver(), "a"), "<none>");
  EXPECT_EQ(resolved(plan.new_resolver(), "c"), "x/c.md");
  EXPECT_EQ(resolved(plan.new_resolver(), "b"), "n/b.md");
  EXPECT_FALSE(plan.folder_move().has_value());
  EXPECT_FALSE(plan.file_root().has_value());
  EXPECT_EQ(plan.old_path_of("x/c.md"), "a.md");
  // A path that did not move maps to itself in both directions, so callers need not ask first
  // whether it moved.
  EXPECT_EQ(plan.old_path_of("n/b.md"), "n/b.md");
  EXPECT_EQ(plan.new_path_of("a.md"), "x/c.md");
  EXPECT_EQ(plan.new_path_of("n/b.md"), "n/b.md");
}

TEST(RelocationTest, OfNoteAddsAMissingOldPathAndIgnoresANonMove) {
  const std::vector<std::string> notes = {"b.md"};
  // The list lacks a.md, yet the old resolver has to know it, or links to the moved note would not
  // be recognised.
  const Relocation plan = Relocation::of_note(notes, "a.md", "c.md");
  EXPECT_EQ(resolved(plan.old_resolver(), "a"), "a.md");
  EXPECT_EQ(resolved(plan.new_resolver(), "c"), "c.md");

  const Relocation same = Relocation::of_note(notes, "b.md", "b.md");
  EXPECT_THAT(same.old_to_new(), IsEmpty());
  EXPECT_THAT(same.new_to_old(), IsEmpty());
}

TEST(RelocationTest, OfMovesFollowsEachMoveAndLeavesTheRest) {
  const std::vector<std::string> notes = {".archive/a.md", ".archive/sub/b.md", ".archive/stay.md",
                                          ".archive/subway.md", "n.md"};
  // One note, one folder and one image: only notes enter the maps, while the image's move shows
  // through new_file_path.
  const std::vector<Relocation::Move> moves = {{".archive/a.md", "Archive/a (1).md"},
                                               {".archive/sub", "Archive/sub (1)"},
                                               {".archive/p.png", "Archive/p (1).png"}};
  const Relocation plan = Relocation::of_moves(notes, moves);
  // .archive/subway.md begins with the text .archive/sub but does not lie in that folder, so it
  // stays.
  EXPECT_THAT(plan.old_to_new(),
              UnorderedElementsAre(Pair(".archive/a.md", "Archive/a (1).md"),
                                   Pair(".archive/sub/b.md", "Archive/sub (1)/b.md")));
  EXPECT_FALSE(plan.folder_move().has_value());
  EXPECT_EQ(resolved(plan.old_resolver(), "a"), ".archive/a.md");
  EXPECT_EQ(resolved(plan.new_resolver(), "a (1)"), "Archive/a (1).md");
  EXPECT_EQ(resolved(plan.new_resolver(), "stay"), ".archive/stay.md");
  EXPECT_EQ(plan.new_file_path(".archive/p.png"), "Archive/p (1).png");
  // What follows the moved folder is carried over unchanged: .archive/sub is replaced and
  // /deep/q.png kept.
  EXPECT_EQ(plan.new_file_path(".archive/sub/deep/q.png"), "Archive/sub (1)/deep/q.png");
  // Here the case counts: Sub is not the moved folder sub.
  EXPECT_EQ(plan.new_file_path(".archive/Sub/q.png"), ".archive/Sub/q.png");
  EXPECT_EQ(plan.new_file_path(".archive/subway.md"), ".archive/subway.md");

  const Relocation folder = Relocation::of_folder(notes, ".archive", "Archive");
  // This path is not in the note list; the folder move alone decides where it goes.
  EXPECT_EQ(folder.new_file_path(".archive/x/p.png"), "Archive/x/p.png");
  EXPECT_EQ(folder.new_file_path("n.md"), "n.md");
}

TEST(RelocationTest, OfFolderMatchesComponentsByLinkKey) {
  const std::vector<std::string> notes = {"Assets/x.md",     "assets/y/z.md", "AssetsMore/q.md",
                                          "Assets.md",       "other.md",      "Cafe\u0301/n.md",
                                          "deep/Assets/w.md"};
  const Relocation plan = Relocation::of_folder(notes, "Assets", "Media");
  // Assets and assets count as the same folder. AssetsMore is a longer component, Assets.md is a
  // note and deep/Assets lies further down, so none of these move.
  EXPECT_THAT(plan.old_to_new(), UnorderedElementsAre(Pair("Assets/x.md", "Media/x.md"),
                                                      Pair("assets/y/z.md", "Media/y/z.md")));
  // The way back gives each note its own old spelling, assets/y/z.md, not the spelling the folder
  // was named with.
  EXPECT_THAT(plan.new_to_old(), UnorderedElementsAre(Pair("Media/x.md", "Assets/x.md"),
                                                      Pair("Media/y/z.md", "assets/y/z.md")));
  ASSERT_TRUE(plan.folder_move().has_value());
  EXPECT_EQ(plan.folder_move()->first, "Assets");
  EXPECT_EQ(plan.folder_move()->second, "Media");
  EXPECT_EQ(resolved(plan.new_resolver(), "media/y/z"), "Media/y/z.md");
  EXPECT_EQ(resolved(plan.old_resolver(), "assets/y/z"), "assets/y/z.md");

  // The folder is named with the single character U+00E9 and a small c, the note's path has e
  // followed by U+0301 and a capital C; both must give the same key.
  const Relocation composed = Relocation::of_folder(notes, "caf\u00e9", "Caf\u00e9 Old");
  EXPECT_THAT(composed.old_to_new(),
              UnorderedElementsAre(Pair("Cafe\u0301/n.md", "Caf\u00e9 Old/n.md")));

  // A folder of two components is matched as a whole, and both are replaced by the new one.
  const Relocation nested = Relocation::of_folder(notes, "deep/assets", "Media");
  EXPECT_THAT(nested.old_to_new(), UnorderedElementsAre(Pair("deep/Assets/w.md", "Media/w.md")));
}

TEST(RelocationTest, LiesInsideNeedsMoreComponents) {
  std::string_view rest;
  EXPECT_TRUE(Relocation::lies_inside("A/b/c.png", "a", &rest));
  // The rest starts after the slash and keeps its own spelling.
  EXPECT_EQ(rest, "b/c.png");
  // The folder is not inside itself; the two cases after it show that a component must match whole
  // and from the start of the path.
  EXPECT_FALSE(Relocation::lies_inside("a", "a", &rest));
  EXPECT_FALSE(Relocation::lies_inside("ab/c", "a", &rest));
  EXPECT_FALSE(Relocation::lies_inside("x/a/c", "a", &rest));
}

TEST(RelocationTest, WithFilesSetsTheFileRoot) {
  const std::vector<std::string> notes = {"a.md"};
  const Relocation plan = Relocation::of_note(notes, "a.md", "b.md").with_files("/vault");
  ASSERT_TRUE(plan.file_root().has_value());
  EXPECT_EQ(*plan.file_root(), "/vault");
  // Adding the file root leaves the rest of the plan in force.
  EXPECT_EQ(resolved(plan.new_resolver(), "b"), "b.md");
}

}  // namespace
}  // namespace velmo::vault
