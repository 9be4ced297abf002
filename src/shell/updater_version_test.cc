/*
 * Checks version parsing and comparison with tables of texts, one test for each function. The rows
 * concentrate on the borders: what may surround a triple, what breaks one, and when equal triples
 * still count as newer.
 */
#include "shell/updater_version.h"

#include <gtest/gtest.h>

namespace velmo::shell::updater {
namespace {

TEST(UpdaterVersionTest, ReadsTheTripleBehindPrefixesAndBeforeSuffixes) {
  struct Case {
    std::string_view text;
    std::optional<VersionTriple> triple;
  };
  const VersionTriple v123{1, 2, 3};
  // Several rows depend on the order of the steps. "-1.2.3" is cut to nothing and "1-2.3.4" to a
  // lone "1", so both lack pieces, whereas "1.2.3-" loses only its mark. Blanks are trimmed at the
  // ends only, so "1. 2.3" fails on its second piece.
  const Case cases[] = {
      {"1.2.3", v123},
      {"v1.2.3", v123},
      {"vv1.2.3", v123},
      {"  1.2.3\t\n", v123},
      {" v1.2.3 ", v123},
      {"1.2.3-beta.2", v123},
      {"1.2.3+build", v123},
      {"1.2.3.4", v123},
      {"1.2.3.x", v123},  // pieces after the third are never read
      {"0.0.0", VersionTriple{0, 0, 0}},
      {"18446744073709551615.0.1", VersionTriple{18446744073709551615u, 0, 1}},
      {"1.2", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1.2.", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"v", std::nullopt},
      {"V1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.+2.3", std::nullopt},
      {"1. 2.3", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},  // one past 64 bits
      {"1.2.3-", v123},
      {"1-2.3.4", std::nullopt},
  };
  for (const Case& c : cases) {
    // The quotes make blank and empty texts visible in a failure message.
    EXPECT_EQ(parse_version(c.text), c.triple) << '"' << c.text << '"';
  }
}

TEST(UpdaterVersionTest, NewerComparesTriplesThenPreReleaseMarks) {
  struct Case {
    std::string_view candidate;
    std::string_view running;
    bool newer;
  };
  // A suffix matters only between equal triples: "1.2.4-beta" beats "1.2.3" by its last number,
  // while "1.2.3-rc" does not beat "1.2.3-beta" because two pre-releases are not ranked.
  const Case cases[] = {
      {"1.2.3", "1.2.3-beta", true}, {"1.2.3", "1.2.3", false},
      {"1.2.3-rc", "1.2.3", false},  {"1.2.3-rc", "1.2.3-beta", false},
      {"1.9.9", "2.0.0", false},     {"2.0.0", "1.9.9", true},
      {"1.10.0", "1.9.0", true},  // numbers, not texts
      {"1.2.4-beta", "1.2.3", true}, {"1.2.3+build.7", "1.2.3-beta", true},
      {"v1.2.4", "1.2.3", true},     {"1.2.3", "v1.2.3-beta", true},
      {"1.2", "1.0.0", false},  // no triple: never newer
      {"1.2.4", "garbage", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_newer(c.candidate, c.running), c.newer) << c.candidate << " over " << c.running;
  }
}

}  // namespace
}  // namespace velmo::shell::updater
