#include "skelvan/common/json_path_writer.h"

#include <gtest/gtest.h>

namespace skelvan::common {
namespace {

using namespace std::string_literals;

TEST(JsonPathWriter, PushAndPopSegments) {
  JsonPathWriter path;
  path.pop();  // nothing pushed: no change
  EXPECT_EQ(path.as_str(), "");
  path.push("a");
  EXPECT_EQ(path.as_str(), "a");  // no separator before the first segment
  path.pop();
  EXPECT_EQ(path.as_str(), "");
  path.push("a");
  path.push("b.c");
  EXPECT_EQ(path.as_str(),
            "a\x01"
            "b.c"s);
  path.push("");
  EXPECT_EQ(path.as_str(),
            "a\x01"
            "b.c\x01"s);
  path.pop();
  path.pop();
  EXPECT_EQ(path.as_str(), "a");
}

TEST(JsonPathWriter, ExpandDotsAppliesToLaterPushes) {
  JsonPathWriter path;
  path.push("x.y");
  path.set_expand_dots(true);
  path.push("b.c");
  EXPECT_EQ(path.as_str(),
            "x.y\x01"
            "b\x01"
            "c"s);
  path.pop();
  EXPECT_EQ(path.as_str(), "x.y");

  JsonPathWriter dots;
  dots.set_expand_dots(true);
  dots.push(".x.");
  EXPECT_EQ(dots.as_str(), "\x01x\x01"s);
  dots.push("\\.");  // a backslash is a byte like any other
  EXPECT_EQ(dots.as_str(), "\x01x\x01\x01\\\x01"s);

  dots.clear();
  EXPECT_EQ(dots.as_str(), "");
  dots.push("p.q");
  EXPECT_EQ(dots.as_str(), "p.q");  // clearing also cleared expand-dots
}

}  // namespace
}  // namespace skelvan::common
