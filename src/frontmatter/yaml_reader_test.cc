/*
 * Checks reading and value semantics together: most trees come from YAML text through read_yaml or
 * yaml_mapping, and the node functions are then tried on them or on scalars built by hand. Tables
 * cover which texts are readable and which type each scalar takes. The depth and alias tests work
 * close to the limits set in the reader's header, so a change to those constants or to how nodes
 * are counted shows up here.
 */
#include "frontmatter/yaml_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace velmo::frontmatter {
namespace {

// Depth 2 gives "[[]]". The innermost list is empty but still counts as one level.
std::string nested_lists(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(YamlReaderTest, ReadsMappingsInWrittenOrderWithStyles) {
  const std::optional<YamlNode> node =
      yaml_mapping("b: plain\na: 'single'\nc: \"dq\\tx\"\nd: |\n  lit\ne: [1, x]\n");
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(node);
  ASSERT_EQ(node->entries.size(), 5u);
  EXPECT_EQ(node->entries[0].key.text, "b");
  EXPECT_EQ(node->entries[1].key.text, "a");
  EXPECT_EQ(node->entries[0].value.style, ScalarStyle::kPlain);
  // Node equality covers style and tag as well as text, so this also proves that the quotes were
  // recorded.
  EXPECT_EQ(node->entries[1].value, YamlNode::scalar("single", ScalarStyle::kSingleQuoted));
  EXPECT_EQ(node->entries[2].value, YamlNode::scalar("dq\tx", ScalarStyle::kDoubleQuoted));
  // A literal block without a chomping mark keeps one final line break.
  EXPECT_EQ(node->entries[3].value, YamlNode::scalar("lit\n", ScalarStyle::kLiteral));
  EXPECT_EQ(node->entries[4].value,
            YamlNode::sequence({YamlNode::scalar("1"), YamlNode::scalar("x")}));
}

TEST(YamlReaderTest, MappingOrNothing) {
  // Key rows turn on canonical texts: 1 and '1' give "i1" and "s1" and may stand together, while
  // [1] and [0x1] both give "q0:2:i1" and clash. Rows that are not readable leave out the count,
  // which is not checked for them.
  const struct {
    std::string_view text;
    bool readable;
    size_t entries = 0;
  } cases[] = {
      {"", true, 0},
      {"# only a comment\n", true, 0},
      {"~", true, 0},
      {"a: 1", true, 1},
      {"- a\n- b", false},
      {"just text", false},
      {"a: [unclosed", false},
      {"a: 1\n a: 2: 3", false},
      {"a: 1\na: 2", false},                            // repeated key
      {"a: 1\n'a': 2", false},                          // the same text, quoted or not
      {"1: x\n'1': y", true, 2},                        // an integer and a text differ
      {"a: {x: 1, x: 2}", false},                       // repeated key further down
      {"[a, b]: 1\n[a, b]: 2", false},                  // repeated list-shaped keys
      {"[a, b]: 1\n[b, a]: 2", true, 2},                // lists in another order differ
      {"[1]: x\n['1']: y", true, 2},                    // and so do an integer and a text
      {"[1]: x\n[0x1]: y", false},                      // one integer written twice
      {"{x: 1, y: [2]}: a\n{y: [2], x: 1}: b", false},  // mappings in any order
      {"{x: 1}: a\n{x: 2}: b\n[{x: 1}]: c", true, 3},
      {"!t [a]: 1\n[a]: 2", true, 2},  // a tag makes another key
      {"a: 1\n---\nb: 2", false},      // two documents
      {"a: *nowhere", false},          // unknown anchor
      {"a: \"bad \\q escape\"", false},
      {"a:\tb", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<YamlNode> node = yaml_mapping(c.text);
    // A mismatch ends the whole test here, so later rows do not run; SCOPED_TRACE names the row
    // that failed.
    ASSERT_EQ(node.has_value(), c.readable);
    if (node) {
      EXPECT_EQ(node->entries.size(), c.entries);
    }
  }
}

TEST(YamlReaderTest, EmptyViewReadsAsNull) {
  // A default string_view has a null data pointer, which the reader swaps for a static buffer
  // before calling the parser.
  const std::optional<YamlNode> node = read_yaml(std::string_view(), RepeatedKeys::kReject);
  ASSERT_TRUE(node);
  EXPECT_TRUE(is_null(*node));
}

TEST(YamlReaderTest, RepeatedKeysCanBeKept) {
  const std::optional<YamlNode> node = read_yaml("a: 1\nb: 2\na: 3", RepeatedKeys::kKeep);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->entries.size(), 3u);
  EXPECT_TRUE(has_repeated_key(*node));
  // find gives the first of the repeated entries, not the last.
  EXPECT_EQ(node->find("a")->text, "1");
}

TEST(YamlReaderTest, DepthIsCapped) {
  // The cap is inclusive: 64 open lists are read, and the 65th is refused.
  EXPECT_TRUE(read_yaml(nested_lists(kMaxYamlDepth), RepeatedKeys::kReject));
  EXPECT_FALSE(read_yaml(nested_lists(kMaxYamlDepth + 1), RepeatedKeys::kReject));
  // Far beyond the cap the answer must still be a plain refusal, with no deep tree left for
  // recursive functions to walk.
  EXPECT_FALSE(read_yaml(nested_lists(100000), RepeatedKeys::kReject));
  // An alias may not carry a tree past the cap either: the outer mapping and
  // the anchored lists already fill it.
  const std::string anchored = "a: &x " + nested_lists(kMaxYamlDepth - 1);
  // The mapping is one open level and the anchored lists have height 63, making exactly 64. The
  // extra list in the next check makes 65.
  EXPECT_TRUE(read_yaml(anchored + "\nb: *x", RepeatedKeys::kReject));
  EXPECT_FALSE(read_yaml(anchored + "\nb: [*x]", RepeatedKeys::kReject));
}

TEST(YamlReaderTest, AliasesExpandWithinBudget) {
  const std::optional<YamlNode> node = yaml_mapping("base: &b {x: 1, y: [2, 3]}\ncopy: *b\n");
  ASSERT_TRUE(node);
  // Structural equality shows that the alias became a full copy, styles included. The copy adds 7
  // nodes: the mapping, its two keys, the 1, the list and its two items.
  EXPECT_EQ(*node->find("copy"), *node->find("base"));
}

TEST(YamlReaderTest, AliasBombIsRefused) {
  // Each level doubles nine times: fully expanded this is 9^9 scalars.
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
  for (int level = 1; level <= 9; ++level) {
    text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
    // Each level is a list of nine aliases to the level before, so a few bytes of text multiply
    // the tree by nine.
    for (int k = 0; k < 9; ++k) text += (k ? ", *l" : "*l") + std::to_string(level - 1);
    text += "]\n";
  }
  // Refused early, at the second alias of l2. By then 90 nodes were copied for l1 and 2 x 91 for
  // l2, 272 in all, against a budget of 4 x 31 events + 64 = 188. Keeping repeated keys leaves the
  // budget as the only ground for refusal.
  EXPECT_FALSE(read_yaml(text, RepeatedKeys::kKeep));
  EXPECT_FALSE(yaml_mapping(text));
}

// Near misses sit beside the valid forms: "yes" is no boolean in this schema, "0x" and "1e" lack
// digits, and twenty nines pass 64 bits and become a float.
TEST(YamlNodeTest, ResolvesPlainScalarsByTheCoreSchema) {
  const struct {
    std::string_view text;
    ScalarType type;
  } cases[] = {
      {"", ScalarType::kNull},
      {"~", ScalarType::kNull},
      {"Null", ScalarType::kNull},
      {"true", ScalarType::kBool},
      {"FALSE", ScalarType::kBool},
      {"yes", ScalarType::kText},
      {"2024", ScalarType::kInt},
      {"-7", ScalarType::kInt},
      {"+7", ScalarType::kInt},
      {"0x1F", ScalarType::kInt},
      {"0o17", ScalarType::kInt},
      {"1.5", ScalarType::kFloat},
      {".5", ScalarType::kFloat},
      {"1e3", ScalarType::kFloat},
      {"-.inf", ScalarType::kFloat},
      {".NaN", ScalarType::kFloat},
      {"1e", ScalarType::kText},
      {"-", ScalarType::kText},
      {"1.2.3", ScalarType::kText},
      {"0x", ScalarType::kText},
      {"99999999999999999999", ScalarType::kFloat},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve(YamlNode::scalar(std::string(c.text))).type, c.type) << c.text;
  }
  // Quoting alone turns the same characters into text.
  EXPECT_EQ(resolve(YamlNode::scalar("2024", ScalarStyle::kDoubleQuoted)).type, ScalarType::kText);
  YamlNode tagged = YamlNode::scalar("5");
  tagged.tag = "tag:yaml.org,2002:str";
  // Even a string tag gives kTagged, not kText, so is_text is false for such a node.
  EXPECT_EQ(resolve(tagged).type, ScalarType::kTagged);
  EXPECT_EQ(resolve(YamlNode::scalar("0x1F")).integer, 31);
}

TEST(YamlNodeTest, NumberText) {
  const auto text = [](std::string_view s) {
    return number_text(resolve(YamlNode::scalar(std::string(s))));
  };
  // Leading zeros do not mean octal; only the 0o prefix does.
  EXPECT_EQ(text("007"), "7");
  EXPECT_EQ(text("-12"), "-12");
  EXPECT_EQ(text("1.50"), "1.5");
  // The fraction must survive, or the text would read back as an integer.
  EXPECT_EQ(text("2.0"), "2.0");
  EXPECT_EQ(text(".inf"), ".inf");
  EXPECT_EQ(text(".nan"), ".nan");
}

TEST(YamlNodeTest, SameValueComparesMeaning) {
  // Both texts must be readable, since the results are dereferenced unchecked.
  const auto same = [](std::string_view a, std::string_view b) {
    return same_value(*read_yaml(a, RepeatedKeys::kKeep), *read_yaml(b, RepeatedKeys::kKeep));
  };
  EXPECT_TRUE(same("{a: 1, b: [x, 'y']}", "b: [\"x\", y]\na: 0x1"));
  EXPECT_TRUE(same("a: .nan", "a: .NaN"));
  EXPECT_FALSE(same("a: 1", "a: '1'"));
  // An integer and a float differ even when numerically equal: "i1" against "f1".
  EXPECT_FALSE(same("a: 1", "a: 1.0"));
  EXPECT_FALSE(same("[a, b]", "[b, a]"));
  EXPECT_FALSE(same("{a: 1}", "{a: 1, b: 2}"));
  EXPECT_FALSE(same("a: !foo x", "a: x"));
  EXPECT_TRUE(same("? [k]\n: v", "? [k]\n: v"));
  // Entry order, quoting and number base all differ, yet both sides yield the same canonical keys.
  EXPECT_TRUE(same("? [k]\n: v\n? {a: [1]}\n: w", "? {a: [0x1]}\n: w\n? ['k']\n: v"));
  // The key sets agree and only the values are swapped, so matching keys alone would wrongly pass.
  EXPECT_FALSE(same("? [k]\n: v\n? [j]\n: w", "? [k]\n: w\n? [j]\n: v"));
}

}  // namespace
}  // namespace velmo::frontmatter
