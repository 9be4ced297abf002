/*
 * Pins down the facet's text form, its encoded form and the rules that link them: escaping, empty
 * segments, ancestry and order. The parsing table checks both directions at once, since each row
 * gives the encoded bytes and the text printed from them.
 */
#include "skelvan/schema/facet.h"

#include <gtest/gtest.h>

namespace skelvan::schema {
namespace {

using namespace std::string_literals;

TEST(FacetTest, ParsesAndDisplaysTheTextForm) {
  // The s suffix matters wherever a literal holds a 0 byte: without it the string would end there,
  // and "a\0b" would be just "a".
  const struct {
    std::string text;     // parsed
    std::string encoded;  // expected encoded form
    std::string display;  // expected text form of the result
  } cases[] = {
      {"/", "", "/"},
      {"/a", "a", "/a"},
      {"/a/b", "a\0b"s, "/a/b"},
      {"/a/b/", "a\0b\0"s, "/a/b/"},
      {"//", "\0"s, "//"},
      {"/a//b", "a\0\0b"s, "/a//b"},
      {"/a\\/b", "a/b", "/a\\/b"},            // escaped slash stays in the segment
      {"/a\\\\b", "a\\b", "/a\\/b"},          // escaped backslash displays as \/
      {"/a\\", "a", "/a"},                    // a trailing backslash is dropped
      {"/x\\y", "xy", "/xy"},                 // a backslash makes any next char literal
      {"/a\0b"s, "a\0b"s, "/a/b"},            // a 0 byte in the text passes through
      {"/caf\xC3\xA9/t", "caf\xC3\xA9\0t"s, "/caf\xC3\xA9/t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto facet = Facet::from_text(c.text);
    ASSERT_TRUE(facet.has_value());
    EXPECT_EQ(facet->encoded_str(), c.encoded);
    EXPECT_EQ(facet->to_path_string(), c.display);
  }
}

// The text form loses the difference between the two escaped characters. Here /a\\b is stored as
// a\b, printed as /a\/b, and read back as a/b.
TEST(FacetTest, EscapedBackslashReadsBackAsSlashAfterOneRoundTrip) {
  const auto first = Facet::from_text("/a\\\\b");
  ASSERT_TRUE(first.has_value());
  const auto second = Facet::from_text(first->to_path_string());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->encoded_str(), "a/b");
}

TEST(FacetTest, RefusesTextsWithoutALeadingSlash) {
  // The text with a leading space shows that nothing is trimmed before the check.
  for (const std::string_view text : {"", "a/b", "a", " /a"}) {
    const auto facet = Facet::from_text(text);
    ASSERT_FALSE(facet.has_value());
    EXPECT_EQ(facet.error().text(), text);
  }
  EXPECT_EQ(Facet::from_text("a\"b").error().debug_string(), R"(FacetParseError("a\"b"))");
}

TEST(FacetTest, PathsAndSegments) {
  EXPECT_EQ(Facet::root().to_path(), (std::vector<std::string_view>{""}));
  EXPECT_EQ(Facet::from_text("/a//b")->to_path(), (std::vector<std::string_view>{"a", "", "b"}));
  EXPECT_EQ(Facet::from_encoded("a\0"s).to_path(), (std::vector<std::string_view>{"a", ""}));
  // A slash inside a given segment is plain data, so this is one segment, and only the text form
  // escapes it.
  const Facet folder = Facet::from_path({"Projects/2024"});
  EXPECT_EQ(folder.encoded_str(), "Projects/2024");
  EXPECT_EQ(folder.to_path_string(), "/Projects\\/2024");
  EXPECT_EQ(Facet::from_path({"a", "b"}).encoded_str(), "a\0b"s);
  EXPECT_EQ(folder.debug_string(), "Facet(/Projects\\/2024)");
}

TEST(FacetTest, AncestryIsStrict) {
  const auto f = [](std::string_view text) { return *Facet::from_text(text); };
  EXPECT_TRUE(Facet::root().is_prefix_of(f("/a")));
  EXPECT_FALSE(f("/a").is_prefix_of(f("/a")));
  EXPECT_TRUE(f("/a").is_prefix_of(f("/a/b")));
  // Sharing leading bytes is not enough; the parent must end at a segment boundary.
  EXPECT_FALSE(f("/a").is_prefix_of(f("/ab")));
  EXPECT_FALSE(Facet::root().is_prefix_of(Facet::root()));
  EXPECT_FALSE(f("/a/b").is_prefix_of(f("/a")));
}

TEST(FacetTest, OrdersByEncodedBytes) {
  EXPECT_LT(*Facet::from_text("/a"), *Facet::from_text("/a/b"));
  // Byte 0 sorts before any other byte, so the descendants of /a come ahead of /ab.
  EXPECT_LT(*Facet::from_text("/a/b"), *Facet::from_text("/ab"));
  EXPECT_LT(Facet::root(), *Facet::from_text("/a"));
}

}  // namespace
}  // namespace skelvan::schema
