/*
 * Checks yaml_text_scalar from two sides: the exact rendering of chosen texts, and whether a wider
 * set of awkward texts comes back unchanged through yaml_mapping.
 */
#include "frontmatter/yaml_writer.h"

#include <gtest/gtest.h>

#include "frontmatter/yaml_reader.h"

namespace velmo::frontmatter {
namespace {

// A text such as "2024" is emitted plain at first, fails the read-back as text and is then asked
// for in double quotes; "a #b" cannot be plain at all, so the emitter picks single quotes itself.
TEST(YamlWriterTest, PlainOnlyWhenItReadsBackAsTheText) {
  const struct {
    std::string_view text;
    std::string_view rendered;
  } cases[] = {
      {"work", "work"},
      {"two words", "two words"},
      {"\xC3\xBC"
       "ber",
       "\xC3\xBC"
       "ber"},
      {"2024", "\"2024\""},
      {"true", "\"true\""},
      {"null", "\"null\""},
      {"1.5", "\"1.5\""},
      {"", "\"\""},
      {"yes", "\"yes\""},
      {"a #b", "'a #b'"},
      {"#x", "'#x'"},
      {"x: y", "'x: y'"},
      {"- z", "'- z'"},
  };
  for (const auto& c : cases) EXPECT_EQ(yaml_text_scalar(c.text), c.rendered) << c.text;
}

TEST(YamlWriterTest, EveryRenderingReadsBack) {
  const std::string texts[] = {
      "[brackets]",
      "{curly}",
      "'single'",
      "\"double\"",
      "back\\slash",
      "%percent",
      "@at",
      "`tick`",
      "*star",
      "&amp",
      "!bang",
      "|pipe",
      ">gt",
      "a\tb",
      "ctl\x01x",
      "~",
      "0x1F",
      " lead",
      "trail ",
      "a: ",
      "? q",
      "\xE2\x80\xA8sep",
      "long tag " + std::string(200, 'x'),
  };
  for (const std::string& text : texts) {
    const std::string rendered = yaml_text_scalar(text);
    // The scalar has to fit on one header line.
    EXPECT_EQ(rendered.find('\n'), std::string::npos) << text;
    const std::optional<YamlNode> node = yaml_mapping("k: " + rendered);
    // ASSERT, because the node is dereferenced on the next line.
    ASSERT_TRUE(node) << rendered;
    const YamlNode* value = node->find("k");
    ASSERT_NE(value, nullptr);
    EXPECT_TRUE(is_text(*value)) << rendered;
    EXPECT_EQ(value->text, text) << rendered;
  }
}

}  // namespace
}  // namespace velmo::frontmatter
