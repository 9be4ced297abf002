/*
 * Collects the parts of a new index and checks that they fit together. The setters may be called
 * in any order, as nothing is compared until validate runs; a setting left out keeps its default.
 * The analyzers are not checked here.
 */
#include "skelvan/index/index_builder.h"

#include <fmt/format.h>

namespace skelvan::index {

bool can_sort_index_by(const schema::FieldType& type) {
  switch (type.kind()) {
    case schema::FieldType::Kind::kU64:
    case schema::FieldType::Kind::kI64:
    case schema::FieldType::Kind::kF64:
    case schema::FieldType::Kind::kDate:
      return true;
    default:
      return false;
  }
}

IndexBuilder::IndexBuilder()
    : tokenizers_(tokenizer::TokenizerManager::with_defaults()),
      fast_field_tokenizers_(tokenizer::TokenizerManager::with_defaults()) {}

// Replaces an earlier schema; like the other setters it returns the builder itself, so calls can
// be chained.
IndexBuilder& IndexBuilder::schema(schema::Schema schema) {
  schema_ = std::move(schema);
  return *this;
}

IndexBuilder& IndexBuilder::settings(IndexSettings settings) {
  settings_ = std::move(settings);
  return *this;
}

IndexBuilder& IndexBuilder::tokenizers(tokenizer::TokenizerManager tokenizers) {
  tokenizers_ = std::move(tokenizers);
  return *this;
}

IndexBuilder& IndexBuilder::fast_field_tokenizers(tokenizer::TokenizerManager tokenizers) {
  fast_field_tokenizers_ = std::move(tokenizers);
  return *this;
}

SkelvanResult<schema::Schema> IndexBuilder::get_expect_schema() const {
  if (!schema_) return std::unexpected(SkelvanError::index_builder_missing_argument("schema"));
  return *schema_;
}

// Goes from the general to the particular, and the first failure is returned. The schema comes
// first because the sort field is looked up in it; without a sort field the checks end after the
// block size.
SkelvanResult<void> IndexBuilder::validate() const {
  if (!schema_) return std::unexpected(SkelvanError::invalid_argument("no schema passed"));
  if (settings_.docstore_blocksize == 0) {
    return std::unexpected(
        SkelvanError::invalid_argument("docstore_blocksize must be at least 1 byte, not 0"));
  }
  if (!settings_.sort_by_field) return {};
  const std::string& name = settings_.sort_by_field->field;
  const SkelvanResult<schema::Field> field = schema_->get_field(name);
  if (!field) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("Field to sort index {} not found in schema", name)));
  }
  const schema::FieldEntry& entry = schema_->entry(*field);
  if (!entry.is_fast()) {
    return std::unexpected(SkelvanError::invalid_argument(fmt::format(
        "Field {} is no fast field. Field needs to be a single value fast field to be used to "
        "sort an index",
        name)));
  }
  // Documents are ordered by a number each: a column of text, bytes,
  // facets or addresses would leave a segment without an order.
  if (!can_sort_index_by(entry.field_type())) {
    // A text field with a fast column passes the two checks above and is refused here, with a
    // SchemaError where they give InvalidArgument.
    return std::unexpected(SkelvanError::schema_error(
        fmt::format("Field {} cannot sort an index: it has no numeric or date fast column", name)));
  }
  return {};
}

}  // namespace skelvan::index
