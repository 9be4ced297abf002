/*
 * Checks the colour id rule and the subtree edits on small literal maps, comparing whole maps so
 * that entries which should have stayed are checked too. The neighbours are chosen to share a
 * prefix or a segment with the folder being edited, which is where a plain text comparison would
 * go wrong.
 */
#include "vault/folder_maps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace velmo::vault {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

TEST(ColorIdTest, AcceptsNamesAndLowerCaseHexOnly) {
  // One text on each side of the 32-character limit.
  const std::string letters32(32, 'a');
  const std::string letters33(33, 'a');
  struct Case {
    std::string id;
    bool valid;
  };
  const Case cases[] = {
      {"blue", true},         {"sea-green", true},  {"a", true},        {letters32, true},
      {"#a1b2c3", true},      {"#000000", true},    {"a-b-c", true},    {"", false},
      {"-blue", false},       {"blue-", false},     {"-", false},       {"Blue", false},
      {"sea_green", false},   {letters33, false},   {"#ABCDEF", false}, {"#abc", false},
      {"#a1b2c3d", false},    {"#a1b2cg", false},   {"blue1", false},   {"#", false},
      {"gr\xc3\xbcn", false}, {"sea green", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_color_id(c.id), c.valid) << '"' << c.id << '"';
  }
}

TEST(RekeySubtreeTest, MovesTheFolderAndItsDescendantsOnly) {
  // "Projects-old" and "Projectsx" begin with the same letters, and "Other/Projects" has the name
  // further down; none of them may move.
  FolderColorMap colors = {
      {"Projects", "blue"},      {"Projects/2024", "red"}, {"Projects/2024/q1", "#a1b2c3"},
      {"Projects-old", "green"}, {"Projectsx", "gray"},    {"Other/Projects", "pink"}};
  EXPECT_TRUE(rekey_subtree(colors, "Projects", "Work"));
  EXPECT_THAT(colors, ElementsAre(Pair("Other/Projects", "pink"), Pair("Projects-old", "green"),
                                  Pair("Projectsx", "gray"), Pair("Work", "blue"),
                                  Pair("Work/2024", "red"), Pair("Work/2024/q1", "#a1b2c3")));
  // The first call left no key at or below "Projects", so there is nothing to move and the answer
  // is false.
  EXPECT_FALSE(rekey_subtree(colors, "Projects", "Elsewhere"));
}

TEST(RekeySubtreeTest, ReplacesAStaleEntryAtTheNewKey) {
  FolderColorMap colors = {{"A/B", "blue"}, {"C/B", "red"}};
  // The moved "blue" must win over the "red" that was already at the target.
  EXPECT_TRUE(rekey_subtree(colors, "A/B", "C/B"));
  EXPECT_THAT(colors, ElementsAre(Pair("C/B", "blue")));

  // Keys that sort after the old ones once moved are each moved once.
  FolderOrderMap order = {{"a", {"x"}}, {"a/b", {"y"}}};
  EXPECT_TRUE(rekey_subtree(order, "a", "z/a"));
  EXPECT_THAT(order, ElementsAre(Pair("z/a", ElementsAre("x")), Pair("z/a/b", ElementsAre("y"))));
}

TEST(RemoveSubtreeTest, DropsThePathAndBelow) {
  // The root's list still names "A" afterwards: this call removes keys only and leaves the names
  // in lists alone.
  FolderOrderMap order = {{"", {"A", "B"}}, {"A", {"x"}}, {"A/x", {"y"}}, {"AB", {"z"}}};
  remove_subtree(order, "A");
  EXPECT_THAT(order, ElementsAre(Pair("", ElementsAre("A", "B")), Pair("AB", ElementsAre("z"))));
}

TEST(RemoveFromSiblingsTest, RemovesEveryOccurrenceFromTheParentList) {
  FolderOrderMap order = {{"", {"A", "B", "A"}}, {"P", {"B", "C"}}};
  EXPECT_TRUE(remove_from_siblings(order, "A"));
  EXPECT_THAT(order[""], ElementsAre("B"));
  EXPECT_TRUE(remove_from_siblings(order, "P/B"));
  EXPECT_THAT(order["P"], ElementsAre("C"));
  // Two ways to change nothing: here the parent has a list without that name, and in the next line
  // the parent has no list at all.
  EXPECT_FALSE(remove_from_siblings(order, "P/Z"));
  EXPECT_FALSE(remove_from_siblings(order, "Q/C"));
  // The failed lookup must not have created an entry for "Q".
  EXPECT_EQ(order.count("Q"), 0u);
}

}  // namespace
}  // namespace velmo::vault
