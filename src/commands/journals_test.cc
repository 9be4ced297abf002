// The undo store: ids, the limit of kept steps, taking steps out and
// putting them back, and what an undo tells the derived stores.
#include "commands/journals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::commands {
namespace {

using ::testing::ElementsAre;

// A step that moved `from` to `to`, told apart from others by its paths.
vault::Journal step(std::string from, std::string to) {
  return vault::Journal::of_step(from, to, {});
}

TEST(JournalsTest, IdsCountUpFromOneAndAreNeverGivenTwice) {
  Journals journals;
  EXPECT_TRUE(journals.empty());
  EXPECT_EQ(journals.last_id(), 0u);
  EXPECT_EQ(journals.keep(step("a.md", "A/a.md")), 1u);
  EXPECT_EQ(journals.keep(step("b.md", "A/b.md")), 2u);
  ASSERT_TRUE(journals.take(2).has_value());
  EXPECT_EQ(journals.keep(vault::Journal()), 3u) << "an undone id is not given out again";
  EXPECT_EQ(journals.last_id(), 3u);
  EXPECT_EQ(journals.size(), 2u);
}

TEST(JournalsTest, TheFiftyFirstStepPushesOutTheOldest) {
  Journals journals;
  for (int i = 1; i <= 51; ++i) {
    journals.keep(step("n" + std::to_string(i) + ".md", "A/n" + std::to_string(i) + ".md"));
  }
  EXPECT_EQ(journals.size(), Journals::kMaxKept);
  EXPECT_FALSE(journals.take(1).has_value());
  for (uint64_t id = 2; id <= 51; ++id) {
    auto taken = journals.take(id);
    ASSERT_TRUE(taken.has_value()) << id;
    EXPECT_EQ(taken->moves().front().from, "n" + std::to_string(id) + ".md");
  }
  EXPECT_TRUE(journals.empty());
}

TEST(JournalsTest, AStepPutBackIsTheNewestAndPushesNothingOut) {
  Journals journals;
  for (int i = 0; i < 50; ++i) journals.keep(vault::Journal());
  auto third = journals.take(3);
  ASSERT_TRUE(third.has_value());
  EXPECT_FALSE(journals.take(3).has_value()) << "a step is taken out once";
  journals.keep(vault::Journal());  // id 51 fills the store again
  journals.put_back(3, std::move(*third));
  EXPECT_EQ(journals.size(), 51u);
  EXPECT_TRUE(journals.take(1).has_value());

  // The next step pushes out the oldest still kept (2), not the one put back.
  journals.keep(vault::Journal());
  EXPECT_FALSE(journals.take(2).has_value());
  EXPECT_TRUE(journals.take(3).has_value());
}

TEST(JournalsTest, AnUndoTellsTheStoresWhatItMovedAndWroteBack) {
  const vault::Journal journal = vault::Journal::of_step(
      "a.md", "Done/a.md",
      {{"Done/a.md", "[[b]]\n", "[[../b]]\n"}, {"c.md", "[[a]]\n", "[[Done/a]]\n"}});
  const std::vector<vault::Restored> restored = {{"Done/a.md", "a.md"}};
  EXPECT_THAT(undone_moves(restored), ElementsAre(vault::PathMove{"Done/a.md", "a.md"}));
  // The moved note's own rewrite lies at its old path again; texts swap.
  EXPECT_THAT(undone_changes(journal),
              ElementsAre(vault::FileChange{"a.md", "[[../b]]\n", "[[b]]\n"},
                          vault::FileChange{"c.md", "[[Done/a]]\n", "[[a]]\n"}));
  EXPECT_THAT(undone_changes(vault::Journal()), ElementsAre());
}

}  // namespace
}  // namespace velmo::commands
