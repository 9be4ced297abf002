#include "frontmatter/block.h"

#include <gtest/gtest.h>

namespace velmo::frontmatter {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

TEST(BlockTest, RecognitionTable) {
  const struct {
    std::string text;
    std::optional<std::string> yaml;  // none: no block
    std::string body;
    size_t header_len = 0;
    ByteRange inner{0, 0};
  } cases[] = {
      // Closing line is the last line, without LF: empty body, header is everything.
      {"---\na: 1\n---", "a: 1", "", 12, {4, 9}},
      // Empty header: the closing line right after the opening one, then a third line.
      {"---\n---\nthird", "", "third", 8, {4, 4}},
      {"---\n---\n\n", "", "", 9, {4, 4}},
      // Two lines only, or no closing line: no block.
      {"---\n---", std::nullopt, "---\n---"},
      {"---\n---\n", std::nullopt, "---\n---\n"},
      {"---\na: 1\nno closing", std::nullopt, "---\na: 1\nno closing"},
      {"---", std::nullopt, "---"},
      {"", std::nullopt, ""},
      // The opening line must be exact.
      {"--- \na: 1\n---\nb", std::nullopt, "--- \na: 1\n---\nb"},
      {"----\na: 1\n---\nb", std::nullopt, "----\na: 1\n---\nb"},
      {"---\ra: 1\r---\rb", std::nullopt, "---\ra: 1\r---\rb"},
      // The closing line may be indented or carry trailing white space.
      {"---\na: 1\n  ---\nb", "a: 1", "b", 15, {4, 9}},
      {"---\na: 1\n--- \t\nb", "a: 1", "b", 15, {4, 9}},
      // Byte-order mark and blank lines before the opening line belong to the header.
      {std::string(kBom) + "\n\n---\na: 1\n---\nbody", "a: 1", "body", 18, {9, 14}},
      {std::string(kBom) + std::string(kBom) + "---\na\n---\n", "a", "", 16, {10, 12}},
      // Unicode white space (no-break space) before the opening line.
      {"\xC2\xA0 \t---\na\n---\nb", "a", "b", 14, {8, 10}},
      // CR LF: the YAML text and the body lose their CR; offsets count them.
      {"---\r\na: 1\r\nb: 2\r\n---\r\nx\r\ny", "a: 1\nb: 2", "x\ny", 22, {5, 17}},
      // Blank lines after the closing line are header, not body.
      {"---\na: 1\n---\n\n\r\n\nbody\n\nend", "a: 1", "body\n\nend", 17, {4, 9}},
      // Without a block the text stays as written, CR LF and mark included.
      {"x\r\ny", std::nullopt, "x\r\ny"},
      {std::string(kBom) + "hello", std::nullopt, std::string(kBom) + "hello"},
      // A later "---" that is not first is not an opening line.
      {"text\n---\na\n---\n", std::nullopt, "text\n---\na\n---\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const YamlBlock split = split_yaml_block(c.text);
    EXPECT_EQ(split.yaml, c.yaml);
    EXPECT_EQ(split.body, c.body);
    if (c.yaml) {
      EXPECT_EQ(header_len(c.text), c.header_len);
      EXPECT_EQ(block_inner(c.text), c.inner);
    } else {
      EXPECT_EQ(header_len(c.text), std::nullopt);
      EXPECT_EQ(block_inner(c.text), std::nullopt);
    }
  }
}

TEST(BlockTest, HeaderLenLeadsToTheBody) {
  const std::string text = "---\r\ntags: [a]\r\n---\r\n\r\n# Title\r\nline";
  const size_t len = header_len(text).value();
  EXPECT_EQ(text.substr(len), "# Title\r\nline");
  const ByteRange inner = block_inner(text).value();
  EXPECT_EQ(text.substr(inner.start, inner.end - inner.start), "tags: [a]\r\n");
}

TEST(BlockTest, NormalizedBodyTurnsCrLfAndDropsLeadingLf) {
  EXPECT_EQ(normalized_body("\r\n\n a\r\nb\rc"), " a\nb\rc");
  EXPECT_EQ(normalized_body(""), "");
  const struct {
    std::string_view text, body;
  } cases[] = {
      {"\r\r\nx", "\r\nx"},   {"a\r", "a\r"},     {"\n\r\n\n", ""},
      {"x\r\n\r\n", "x\n\n"}, {"\r\n\rb", "\rb"}, {"no line ends", "no line ends"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_body(c.text), c.body) << c.text;
}

// Every byte of the body is found at a byte of the text that holds it, in
// the body's order; a CR LF of the text is found at its LF.
TEST(BlockTest, BodyBytesAreFoundInTheTextTheyCameFrom) {
  for (std::string_view text : {"\r\n\n a\r\nb\rc", "\r\r\nx", "x\r\n\r\n", "- [ ] a\n- [x] b",
                                "\n\n- [ ] t\r\n\r\nend\r", ""}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    const std::string body = normalized_body(text);
    std::optional<size_t> previous;
    for (size_t i = 0; i < body.size(); ++i) {
      const std::optional<size_t> at = body_byte_in_text(text, i);
      ASSERT_TRUE(at.has_value()) << i;
      EXPECT_EQ(text[*at], body[i]) << i;
      if (previous) {
        EXPECT_GT(*at, *previous) << i;
      }
      previous = at;
    }
    EXPECT_EQ(body_byte_in_text(text, body.size()), std::nullopt);
  }
  EXPECT_EQ(body_byte_in_text("\r\nab\r\ncd", 3), 6u);
}

}  // namespace
}  // namespace velmo::frontmatter
