/*
 * Checks how a schema is built and asked for its fields, and how a JSON path is cut into segments.
 * The schema tests fill a SchemaBuilder, give it up to build(), and query the finished Schema.
 * Field numbers follow from the order of the add calls, so the expected Field(n) values depend on
 * that order.
 */
#include "skelvan/schema/schema.h"

#include <gtest/gtest.h>

#include <string>

#include "skelvan/schema/json_path.h"

namespace skelvan::schema {
namespace {

// The names become stored text fields numbered by their place in the list: {"a", "a.b"} makes "a"
// Field(0) and "a.b" Field(1). They must be distinct, since adding a name twice stops the program.
Schema schema_of(std::initializer_list<std::string_view> names) {
  SchemaBuilder builder;
  for (const auto name : names) builder.add_text_field(name, kStored);
  return std::move(builder).build();
}

TEST(SchemaTest, FieldsAreNumberedInTheOrderAdded) {
  SchemaBuilder builder = Schema::builder();
  EXPECT_EQ(builder.add_text_field("path", kKeywordText | kStored), Field(0));
  EXPECT_EQ(builder.add_field(
                FieldEntry::new_i64("modified_at", NumericOptions{true, false, true, true, false})),
            Field(1));
  EXPECT_EQ(builder.add_field(FieldEntry::new_facet("tags", FacetOptions{true})), Field(2));
  const Schema schema = std::move(builder).build();
  EXPECT_EQ(schema.field_count(), 3u);
  std::vector<std::string> names;
  uint32_t expected = 0;
  // Iteration must hand out the numbers in ascending order without gaps, so expected runs 0, 1, 2.
  for (const auto [field, entry] : schema.fields()) {
    EXPECT_EQ(field, Field(expected++));
    names.push_back(entry.name());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"path", "modified_at", "tags"}));
  EXPECT_EQ(schema.name_of(Field(1)), "modified_at");
  EXPECT_EQ(schema.entry(Field(2)).field_type().kind(), FieldType::Kind::kFacet);
  EXPECT_EQ(Field(2).debug_string(), "Field(2)");
}

TEST(SchemaTest, GetFieldIsExact) {
  const Schema schema = schema_of({"title", "body"});
  EXPECT_EQ(*schema.get_field("body"), Field(1));
  // Lookup is case-sensitive, and a miss is an error value carrying the name as it was asked for.
  const auto missing = schema.get_field("Title");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), SkelvanError::Kind::kFieldNotFound);
  EXPECT_EQ(missing.error().to_string(), "The field does not exist: 'Title'");
  EXPECT_FALSE(schema.get_field(" title").has_value());
}

TEST(SchemaTest, FindFieldTakesTheLongestNamedPrefix) {
  // "a.b.c" could split after "a" or after "a.b"; the longer field name wins and leaves "c".
  const Schema schema = schema_of({"a", "a.b"});
  const struct {
    std::string_view text;
    // The field, and the text after the dot that ends its name. That text is empty for both "a"
    // and "a.", and keeps its escapes, as in x\.y.
    std::optional<std::pair<Field, std::string_view>> found;
  } cases[] = {
      {"a.b.c", std::pair{Field(1), "c"}},
      {"a.x", std::pair{Field(0), "x"}},
      {"a", std::pair{Field(0), ""}},
      {"a.", std::pair{Field(0), ""}},
      {"a.b", std::pair{Field(1), ""}},
      {"a.x\\.y", std::pair{Field(0), "x\\.y"}},
      {"", std::nullopt},
      {"b", std::nullopt},
      {"b.c", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(schema.find_field(c.text), c.found) << c.text;
  }
}

// A name of many dots is answered whole without trying each of its
// prefixes against the fields (which would cost the square of its length).
TEST(SchemaTest, FindFieldOnLongDottedNames) {
  const Schema schema = schema_of({"a", "a.b"});
  std::string path;
  for (int i = 0; i < 20000; ++i) path += "x.";
  // The expected view points into a temporary string, which lives until the comparison is done.
  EXPECT_EQ(schema.find_field("a." + path + "y"),
            (std::pair{Field(0), std::string_view(path + "y")}));
  EXPECT_EQ(schema.find_field(path + "y"), std::nullopt);
  std::string escaped;
  // Each dot is escaped here, so the text has 20,000 dots and no split point.
  for (int i = 0; i < 20000; ++i) escaped += "\\.";
  EXPECT_EQ(schema.find_field(escaped), std::nullopt);
}

TEST(SchemaTest, FindFieldReachesDottedNamesThroughEscapes) {
  const Schema schema = schema_of({"a.b", "b\\"});
  EXPECT_EQ(schema.find_field("a\\.b.c"), (std::pair{Field(0), std::string_view("c")}));
  // An escaped name is found when an unescaped dot ends it, as above; standing alone it is not.
  EXPECT_EQ(schema.find_field("a\\.b"), std::nullopt);
  // An escaped backslash leaves the dot after it a split point.
  EXPECT_EQ(schema.find_field("b\\\\.c"), (std::pair{Field(1), std::string_view("c")}));
}

TEST(SchemaTest, EqualityComparesEntriesInOrder) {
  EXPECT_EQ(schema_of({"a", "b"}), schema_of({"a", "b"}));
  EXPECT_NE(schema_of({"a", "b"}), schema_of({"b", "a"}));
  // Same names in the same order, but "b" is kFast instead of kStored, so options count in
  // equality too.
  SchemaBuilder builder;
  builder.add_text_field("a", kStored);
  builder.add_text_field("b", kFast);
  EXPECT_NE(schema_of({"a", "b"}), std::move(builder).build());
  const Schema one = schema_of({"x"});
  const Schema copy = one;
  EXPECT_EQ(copy, one);
  EXPECT_EQ(&copy.entry(Field(0)), &one.entry(Field(0)));  // copies share the body
  EXPECT_EQ(Schema().field_count(), 0u);
}

TEST(SchemaDeathTest, CallerErrorsStopTheProgram) {
  SchemaBuilder builder;
  builder.add_text_field("a", kStored);
  // The statement runs in a child process, so the failed add leaves this builder as it was.
  EXPECT_DEATH(builder.add_text_field("a", kFast), "Field already exists in schema a");
  const Schema schema = schema_of({"a"});
  EXPECT_DEATH(schema.entry(Field(1)), "out of range");
}

TEST(JsonPathTest, SplitsAtUnescapedDots) {
  using Segments = std::vector<std::string>;
  // There is one segment more than there are split points, so empty text gives one empty segment.
  EXPECT_EQ(split_json_path(""), Segments{""});
  EXPECT_EQ(split_json_path("a.b"), (Segments{"a", "b"}));
  EXPECT_EQ(split_json_path("a\\.b"), Segments{"a.b"});
  EXPECT_EQ(split_json_path("a."), (Segments{"a", ""}));
  EXPECT_EQ(split_json_path(".a"), (Segments{"", "a"}));
  // The first backslash escapes the second, so the dot still splits and the segment ends in one
  // backslash.
  EXPECT_EQ(split_json_path("a\\\\.b"), (Segments{"a\\", "b"}));
  // A backslash with nothing after it is dropped.
  EXPECT_EQ(split_json_path("a\\"), Segments{"a"});
}

}  // namespace
}  // namespace skelvan::schema
