/*
 * Builds a small tree by hand and checks that children and context texts come back in insertion
 * order, both through the accessors and in the rendered text.
 */
#include "skelvan/scoring/explanation.h"

#include <gtest/gtest.h>

namespace skelvan::scoring {
namespace {

TEST(ExplanationTest, DetailsAndContextKeepTheirOrder) {
  Explanation root("sum of", 3.5f);
  EXPECT_TRUE(root.details().empty());
  EXPECT_TRUE(root.context().empty());

  Explanation child("first", 1.5f);
  child.add_const("c", 0.25f);
  root.add_detail(std::move(child));
  root.add_const("second", 2.0f);
  root.add_context("one");
  root.add_context("two");

  ASSERT_EQ(root.details().size(), 2u);
  EXPECT_EQ(root.details()[0].description(), "first");
  EXPECT_EQ(root.details()[0].details()[0].value(), 0.25f);
  EXPECT_EQ(root.details()[1].description(), "second");
  EXPECT_EQ(root.details()[1].value(), 2.0f);
  EXPECT_TRUE(root.details()[1].details().empty());
  ASSERT_EQ(root.context().size(), 2u);
  EXPECT_EQ(root.context()[1], "two");

  // The context texts were added after both children yet print before them, because a node writes
  // its own remarks before descending.
  EXPECT_EQ(root.to_pretty_string(),
            "3.5 = sum of\n"
            "# one\n"
            "# two\n"
            "  1.5 = first\n"
            "    0.25 = c\n"
            "  2 = second\n");
}

}  // namespace
}  // namespace skelvan::scoring
