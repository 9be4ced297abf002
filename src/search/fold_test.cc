#include "search/fold.h"

#include <gtest/gtest.h>

namespace velmo::search {
namespace {

TEST(FoldTest, CaseAndAccentsGo) {
  const struct {
    std::string_view text;
    std::string_view folded;
  } cases[] = {
      {"Café", "cafe"},
      {"ÅNGSTRÖM", "angstrom"},
      {"e\u0301", "e"},  // composes to é, which folds
      {"Cafe\u0301 Cre\u0300me", "cafe creme"},
      {"q\u0301", "q"},  // no precomposed partner: the mark goes
      {"", ""},
      {"Projects/Work Notes", "projects/work notes"},
      {"Straße", "strasse"},
      {"ΣΟΦΊΑ", "σοφία"},  // lower-cased; Greek has no ASCII form, its tonos is precomposed
      {"plain ascii 123", "plain ascii 123"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fold(c.text), c.folded) << c.text;
  }
}

TEST(FoldTest, ComposeKeepsMarksAndCase) {
  EXPECT_EQ(compose("Cafe\u0301"), "Café");
  EXPECT_EQ(compose("q\u0307\u0323"), "q\u0323\u0307");  // marks put in canonical order
  EXPECT_EQ(compose("plain"), "plain");
  EXPECT_EQ(compose("e\u0301\xFF"), "é\xFF");
}

TEST(FoldTest, BytesThatAreNotUtf8PassThrough) {
  EXPECT_EQ(fold("A\xFF"
                 "B"),
            "a\xFF"
            "b");
}

}  // namespace
}  // namespace velmo::search
