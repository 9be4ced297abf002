/*
 * Checks the form of fresh tokens, and that a comparison fails on a changed byte, letter case or
 * length.
 */
#include "shell/test_host/access_token.h"

#include <gtest/gtest.h>

namespace velmo::shell::test_host {
namespace {

TEST(AccessTokenTest, IsSixtyFourHexDigitsAndFreshEachTime) {
  auto first = make_access_token();
  auto second = make_access_token();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two equal draws of 32 random bytes are too unlikely to make this check flaky.
  EXPECT_NE(*first, *second);
}

TEST(AccessTokenTest, MatchesOnlyTheWholeTokenByteForByte) {
  struct Case {
    std::string_view token, offered;
    bool matches;
  };
  // The last case gives its length, 5, because a plain literal would end at the NUL and match.
  const Case cases[] = {
      {"a1b2", "a1b2", true},
      {"a1b2", "a1b3", false},
      {"a1b2", "A1B2", false},
      {"a1b2", "a1b", false},
      {"a1b2", "a1b2c", false},
      {"a1b2", "", false},
      {"", "", false},  // no token lets nobody in
      {"a1b2", std::string_view("a1b2\0", 5), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(token_matches(c.token, c.offered), c.matches) << c.token << " / " << c.offered;
  }
}

}  // namespace
}  // namespace velmo::shell::test_host
