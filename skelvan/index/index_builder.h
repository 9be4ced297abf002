// IndexBuilder: gathers the schema, the settings and the analyzer
// registries before an index is created or opened.
#ifndef SKELVAN_INDEX_INDEX_BUILDER_H_
#define SKELVAN_INDEX_INDEX_BUILDER_H_

#include <optional>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/index_settings.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::index {

// Whether an index can sort its segments by a fast field of this type: its
// column gives every document a number (u64, i64, f64 and date fields).
bool can_sort_index_by(const schema::FieldType& type);

class IndexBuilder {
 public:
  // No schema, the default settings, and two new registries holding the
  // built-in analyzers.
  IndexBuilder();

  // Sets the schema, replacing any earlier one.
  IndexBuilder& schema(schema::Schema schema);
  IndexBuilder& settings(IndexSettings settings);
  IndexBuilder& tokenizers(tokenizer::TokenizerManager tokenizers);
  IndexBuilder& fast_field_tokenizers(tokenizer::TokenizerManager tokenizers);

  // A shared copy of the schema, or IndexBuilderMissingArgument "schema".
  SkelvanResult<schema::Schema> get_expect_schema() const;
  const IndexSettings& index_settings() const { return settings_; }
  const tokenizer::TokenizerManager& tokenizer_manager() const { return tokenizers_; }
  const tokenizer::TokenizerManager& fast_field_tokenizer_manager() const {
    return fast_field_tokenizers_;
  }

  // Whether an index can be created from this builder: InvalidArgument "no
  // schema passed" without a schema, "docstore_blocksize must be at least 1
  // byte, not 0", and with a sort field "Field to sort index {} not found in
  // schema" or "Field {} is no fast field. Field needs to be a single value
  // fast field to be used to sort an index"; SchemaError "Field {} cannot
  // sort an index: it has no numeric or date fast column" for a fast field
  // that is not u64, i64, f64 or date.
  SkelvanResult<void> validate() const;

 private:
  std::optional<schema::Schema> schema_;               // none until set
  IndexSettings settings_;                             // the defaults until set
  tokenizer::TokenizerManager tokenizers_;             // for indexed text fields
  tokenizer::TokenizerManager fast_field_tokenizers_;  // for text fast fields
};

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_INDEX_BUILDER_H_
