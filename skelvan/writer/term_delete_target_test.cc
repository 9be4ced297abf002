#include "skelvan/writer/term_delete_target.h"

#include <gtest/gtest.h>

#include "skelvan/schema/schema.h"

namespace skelvan::writer {
namespace {

TEST(TermDeleteTargetTest, OnlyATermOfAnIndexedFieldMakesADelete) {
  schema::SchemaBuilder builder;
  const schema::Field indexed = builder.add_field(schema::FieldEntry::new_text(
      "path", schema::TextOptions{}.set_indexing_options(
                  schema::TextFieldIndexing{}.set_tokenizer("raw").set_record_option(
                      schema::IndexRecordOption::kBasic))));
  const schema::Field stored_only =
      builder.add_field(schema::FieldEntry::new_text("title", schema::TextOptions{}));
  const schema::Schema schema = std::move(builder).build();

  EXPECT_TRUE(term_delete_target(schema, schema::Term::from_field_text(indexed, "a.md")));
  const auto refused = term_delete_target(schema, schema::Term::from_field_text(stored_only, "x"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kSchemaError);
}

}  // namespace
}  // namespace skelvan::writer
