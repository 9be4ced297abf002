/*
 * Pins down how a note's text is read: which fields come out, which body is left and when a header
 * is refused. The tables keep just the header text, and note() wraps it in the same fences and
 * body, so one expected body serves every accepted row. The strict and lenient passes are not
 * called apart; a header reaches the lenient one by holding something the strict one refuses.
 * Further tests hold parse_owned_content to the result of parse_content, compare the JSON form as
 * dumped text, and run the value conversions directly on nodes from read_yaml.
 */
#include "frontmatter/front_matter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "frontmatter/yaml_reader.h"

namespace velmo::frontmatter {
namespace {

using Tags = std::vector<std::string>;

// The line break before the closing fence comes from here, so a header is passed without its last
// one. The fixed "body\n" is what an accepted header must leave as body.
std::string note(std::string_view header) {
  return "---\n" + std::string(header) + "\n---\nbody\n";
}

TEST(FrontMatterTest, ReadsHeadersStrictlyThenLeniently) {
  const struct {
    std::string_view header;
    std::optional<Tags> tags;
    // An omitted trailing column is still compared: it stands for a field that must be absent. The
    // row with word_count -1 and char_count 1.5 lists only its tags, so both counts must come out
    // as none.
    std::optional<std::string> created_at = std::nullopt;
    std::optional<uint32_t> word_count = std::nullopt;
    std::optional<uint32_t> char_count = std::nullopt;
  } cases[] = {
      // Strict: elements keep the text written, whatever they look like.
      {"tags: [2024, true, null, 'q', \"#x\", 1.50]",
       Tags{"2024", "true", "null", "q", "#x", "1.50"}},
      {"tags:\n  - a\n  - b\ncreated_at: 2024-01-02 03:04:05", Tags{"a", "b"},
       "2024-01-02 03:04:05"},
      {"tags:\ncreated_at: ~\nword_count: null", std::nullopt},
      {"word_count: +12\nchar_count: 0x10", std::nullopt, std::nullopt, 12, 16},
      {"word_count: 4294967295", std::nullopt, std::nullopt, 4294967295u},
      // Lenient: a text of tags is split at commas; the other fields still count.
      {"tags: a, b,,c\ncreated_at: x\nword_count: 5", Tags{"a", "b", "c"}, "x", 5},
      {"tags: ''", Tags{}},
      // Lenient: only the scalar elements of a list with a nested list.
      {"tags: [a, [b], 3, ~, true]", Tags{"a", "3", "true"}},
      // Lenient counts: quoted digits and "+" are read; bad counts cost only themselves.
      {"word_count: '12'\nchar_count: ' +7 '\ntags: [x, [y]]", Tags{"x"}, std::nullopt, 12, 7},
      {"word_count: -1\nchar_count: 1.5\ntags: t", Tags{"t"}},
      {"word_count: 4294967296\ncreated_at: [1]\ntags: t", Tags{"t"}},
      {"word_count: '+'\nchar_count: '1 2'\ntags: t", Tags{"t"}},
      // Lenient conversion of created_at: a number gives its text, a list gives none.
      {"created_at: 20240102\ntags: {a: 1}", std::nullopt, "20240102"},
      // A key other than the six may repeat in the strict pass.
      {"title: a\ntitle: b\ntags: [x]", Tags{"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    const ParsedContent parsed = parse_content(note(c.header));
    // Ends the test at the first header that gives no FrontMatter, because the checks below
    // dereference the optional; the trace names that header.
    ASSERT_TRUE(parsed.front_matter);
    EXPECT_EQ(parsed.body, "body\n");
    EXPECT_EQ(parsed.front_matter->tags, c.tags);
    EXPECT_EQ(parsed.front_matter->created_at, c.created_at);
    EXPECT_EQ(parsed.front_matter->word_count, c.word_count);
    EXPECT_EQ(parsed.front_matter->char_count, c.char_count);
  }
}

TEST(FrontMatterTest, UnusableHeadersGiveTheWholeText) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x]\n";
  // Each level is a list of eight aliases to the level before it, as in "b: &b [*a, *a, ...]".
  // Level a holds 8 scalars, b stands for 64, and j, the tenth, for 8^10 or 1,073,741,824. A short
  // header thus describes a tree too large to expand, and it has to be refused like a broken one.
  for (char level = 'b'; level <= 'j'; ++level) {
    bomb += std::string(1, level) + ": &" + level + " [";
    for (int k = 0; k < 8; ++k) bomb += std::string(k ? ", *" : "*") + char(level - 1);
    bomb += "]\n";
  }
  const std::string cases[] = {
      "- a\n- b",                     // a list
      "tags: [unclosed",              // broken
      "tags: [a]\ntags: [b]",         // tags twice
      "tags: a\ntitle: x\ntitle: y",  // strict fails on tags, lenient on the repeat
      "just a line of text",
      bomb,
  };
  for (const std::string& header : cases) {
    SCOPED_TRACE(header);
    // Kept with its fences, since a refused header must come back as part of the body and not be
    // cut off.
    const std::string text = note(header);
    const ParsedContent parsed = parse_content(text);
    EXPECT_FALSE(parsed.front_matter);
    EXPECT_EQ(parsed.body, text);
  }
}

TEST(FrontMatterTest, EmptyHeaderAndNoHeader) {
  // An empty header still counts as a header: the result is a FrontMatter with no field set, which
  // differs from having none.
  const ParsedContent empty = parse_content("---\n---\nthird line");
  ASSERT_TRUE(empty.front_matter);
  EXPECT_EQ(*empty.front_matter, FrontMatter{});
  EXPECT_EQ(empty.body, "third line");

  const ParsedContent none = parse_content("no header\r\nhere");
  EXPECT_FALSE(none.front_matter);
  EXPECT_EQ(none.body, "no header\r\nhere");

  // Behind a header the body is changed: the blank line after the closing fence goes and CR LF
  // becomes LF, so "\r\nx\r\ny" gives "x\ny". The text without a header above keeps its CR LF.
  const ParsedContent crlf = parse_content("---\r\ntags: [a]\r\n---\r\n\r\nx\r\ny");
  ASSERT_TRUE(crlf.front_matter);
  EXPECT_EQ(crlf.front_matter->tags, Tags{"a"});
  EXPECT_EQ(crlf.body, "x\ny");
}

// A text given up to parse_owned_content reads exactly as parse_content
// reads a view of it: the header, and the body made in the text's own buffer.
TEST(FrontMatterTest, OwnedTextReadsAsItsView) {
  const std::string_view kTexts[] = {
      "",
      "just a body\n",
      "---\ntags: [a, b]\n---\nbody\n",
      "---\ntags: [a]\n---\n\n\r\n\nbody after blank lines\n",
      "---\r\ntags: [a]\r\ncreated_at: 2024-01-02 03:04:05\r\n---\r\nline\r\nline\r\n",
      "---\ntags: [a]\n---\n\rlone\r\rcr\r\r\nend\r",
      "\xEF\xBB\xBF  \n---\ntitle: x\n---\nbody",
      "---\ntags: [a]\ntags: [b]\n---\nrepeated key read leniently\n",
      "---\n: : [\n---\nunreadable header keeps the whole text\n",
      "---\n---\n",
      "---\n---\nempty header\n",
      "---\ntags: a\n---",
  };
  for (std::string_view text : kTexts) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const ParsedContent view = parse_content(text);
    // The view's result serves as the expectation, so a new text can be added without writing out
    // its fields or body. The copy gives the function a buffer of its own to reuse.
    const ParsedContent owned = parse_owned_content(std::string(text));
    EXPECT_EQ(owned.front_matter, view.front_matter);
    EXPECT_EQ(owned.body, view.body);
  }
}

TEST(FrontMatterTest, Properties) {
  // An unusable header makes value() throw and fails the test, so a none returned from here means
  // that the header was read but holds no properties mapping.
  const auto properties = [](std::string_view header) {
    return parse_content(note(header)).front_matter.value().properties;
  };
  EXPECT_EQ(properties("properties: [a, b]"), std::nullopt);
  EXPECT_EQ(properties("other: {a: 1}"), std::nullopt);

  const auto strict = properties("properties:\n  status: open\n  n: 3");
  ASSERT_TRUE(strict);
  EXPECT_EQ(strict->size(), 2u);
  EXPECT_EQ(strict->at("n"), YamlNode::scalar("3"));

  // A list key fails the strict pass; the lenient pass drops that entry only,
  // and of two keys with the same text the later wins.
  const auto lenient = properties("properties:\n  ? [k]\n  : v\n  1: one\n  '1': uno\n  ok: yes");
  ASSERT_TRUE(lenient);
  // Four entries are written: the one with the list key is dropped, and 1 and '1' share the text
  // "1", which leaves "1" and "ok".
  EXPECT_EQ(lenient->size(), 2u);
  EXPECT_EQ(lenient->at("1").text, "uno");
  EXPECT_EQ(lenient->at("ok").text, "yes");
}

TEST(FrontMatterTest, JsonFormHasAllSixMembersInOrder) {
  FrontMatter only_tags;
  only_tags.tags = Tags{"a", "#b"};
  EXPECT_EQ(only_tags.to_json().dump(),
            R"({"tags":["a","#b"],"created_at":null,"updated_at":null,"word_count":null,)"
            R"("char_count":null,"properties":null})");

  // The header names its keys in another order than the wire form, so the dump shows that the
  // order is fixed by to_json. Top-level properties come out sorted because they sit in a
  // std::map, while the nested mapping m keeps its written order, "k" before "2". The quoted '2'
  // stays a text, whereas the plain 1 becomes a number.
  const FrontMatter full =
      parse_content(
          note("word_count: 3\nchar_count: 10\nupdated_at: u\ncreated_at: c\n"
               "properties: {n: 1, f: 1.5, b: true, z: ~, s: '2', l: [1, a], m: {k: v, 2: w}, "
               "i: .inf, t: !foo bar}"))
          .front_matter.value();
  EXPECT_EQ(full.to_json().dump(),
            R"({"tags":null,"created_at":"c","updated_at":"u","word_count":3,"char_count":10,)"
            R"("properties":{"b":true,"f":1.5,"i":".inf","l":[1,"a"],"m":{"k":"v","2":"w"},)"
            R"("n":1,"s":"2","t":"bar","z":null}})");
}

TEST(FrontMatterTest, ValueConversions) {
  // Both conversions run on the same node, which shows where they differ: "'  +17 '" keeps its
  // spaces as text but is trimmed to count 17, and 0x2A gives the decimal text "42". The rows
  // 4294967295 and 4294967296 stand on either side of the largest uint32_t.
  const struct {
    std::string_view yaml;
    std::optional<std::string> text;
    std::optional<uint32_t> count;
  } cases[] = {
      {"true", "true", std::nullopt},
      {"False", "false", std::nullopt},
      {"42", "42", 42},
      {"0x2A", "42", 42},
      {"-3", "-3", std::nullopt},
      {"2.5", "2.5", std::nullopt},
      {"4294967295", "4294967295", 4294967295u},
      {"4294967296", "4294967296", std::nullopt},
      {"'  +17 '", "  +17 ", 17},
      {"'-1'", "-1", std::nullopt},
      {"'1 7'", "1 7", std::nullopt},
      {"'99999999999'", "99999999999", std::nullopt},
      {"text", "text", std::nullopt},
      {"~", std::nullopt, std::nullopt},
      {"[1]", std::nullopt, std::nullopt},
      {"{a: 1}", std::nullopt, std::nullopt},
      {"!tag 5", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const YamlNode node = read_yaml(c.yaml, RepeatedKeys::kReject).value();
    EXPECT_EQ(value_to_string(node), c.text);
    EXPECT_EQ(value_to_u32(node), c.count);
  }
}

}  // namespace
}  // namespace velmo::frontmatter
