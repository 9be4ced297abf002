#include "search/distill.h"

#include <gtest/gtest.h>

namespace velmo::search {
namespace {

TEST(ExtractSummaryTest, Cases) {
  const struct {
    std::string_view text;
    std::string_view summary;
  } cases[] = {
      {"> [!SUMMARY]- Key points\n> first\n> second\n\nafter", "Key points\nfirst\nsecond"},
      {"> [!summary]\n> only lines\n", "only lines"},
      {"> [!summary] T\n>\n> goes on\n\n> not part", "T\ngoes on"},
      {"```\n> [!summary] code\n> x\n```\n", ""},
      {"> [!summary] one\n\n> [!summary] two\n", "one"},
      {"[!summary] no quote mark\n> x\n", ""},
      {"no callout at all", ""},
      {"  >  [!summary]+  Spaced\r\n> crlf line\r\n", "Spaced\ncrlf line"},
      {"\xE2\x80\x83> [!summary] em space lead\n", "em space lead"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_summary(c.text), c.summary) << c.text;
}

TEST(ExtractHighlightsTest, Cases) {
  const struct {
    std::string_view text;
    std::string_view highlights;
  } cases[] = {
      {"**a** and ==b== then **c**", "a\nb\nc"},
      {"**spans\ntwo lines**", ""},
      {"****", ""},
      {"==   ==", ""},
      {"==  padded words  ==", "padded words"},
      {"**same** and later **same**", "same\nsame"},
      {"```\n**in fence**\n~~~\n**after**", "after"},
      {"`**in code span**`", "in code span"},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_highlights(c.text), c.highlights) << c.text;
}

}  // namespace
}  // namespace velmo::search
