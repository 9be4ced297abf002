// Helpers for the field-norm tests: a schema with every kind of field, and a
// field-norm serializer writing into memory.
#ifndef SKELVAN_FIELDNORM_FIELD_NORMS_TEST_UTIL_H_
#define SKELVAN_FIELDNORM_FIELD_NORMS_TEST_UTIL_H_

#include <memory>
#include <vector>

#include "skelvan/directory/file_writer.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/fieldnorm/field_norms_serializer.h"
#include "skelvan/schema/schema.h"

namespace skelvan::fieldnorm::testing {

// Fields 0 "title" (text with norms), 1 "path" (text without norms),
// 2 "size" (indexed u64 with norms), 3 "tags" (facet), 4 "rank" (u64 asking
// for norms but not indexed), 5 "body" (text with norms).
inline schema::Schema notes_schema() {
  schema::TextFieldIndexing with_norms;
  schema::TextFieldIndexing without_norms;
  without_norms.fieldnorms = false;
  auto builder = schema::Schema::builder();
  builder.add_text_field("title", schema::TextOptions{}.set_indexing_options(with_norms));
  builder.add_text_field("path", schema::TextOptions{}.set_indexing_options(without_norms));
  builder.add_field(schema::FieldEntry::new_u64(
      "size", schema::NumericOptions{.indexed = true, .fieldnorms = true}));
  builder.add_field(schema::FieldEntry::new_facet("tags", schema::FacetOptions{}));
  builder.add_field(schema::FieldEntry::new_u64(
      "rank", schema::NumericOptions{.indexed = false, .fieldnorms = true}));
  builder.add_text_field("body", schema::TextOptions{}.set_indexing_options(with_norms));
  return std::move(builder).build();
}

// A serializer over an in-memory file; the bytes land in `state->bytes`.
struct MemoryFieldNorms {
  std::shared_ptr<directory::testing::MemoryWrite::State> state =
      std::make_shared<directory::testing::MemoryWrite::State>();

  FieldNormsSerializer serializer() const {
    return FieldNormsSerializer(
        directory::FileWriter(std::make_unique<directory::testing::MemoryWrite>(state)));
  }
};

}  // namespace skelvan::fieldnorm::testing

#endif  // SKELVAN_FIELDNORM_FIELD_NORMS_TEST_UTIL_H_
