// DocIdMapping: the renumbering of a new segment's documents when the index
// sorts its segments by a fast field, and its computation from that field.
//
// Documents are numbered in the order they were added (their old ids); a
// sorted segment stores them in the order of the sort field's values (their
// new ids). Every component that writes per-document data takes one of the
// two tables: field norms and the document store the new-to-old one, the
// postings, the fast fields and the document stamps the old-to-new one.
#ifndef SKELVAN_INDEXER_DOC_ID_MAPPING_H_
#define SKELVAN_INDEXER_DOC_ID_MAPPING_H_

#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/fast_fields_writer.h"
#include "skelvan/index/index_settings.h"
#include "skelvan/schema/schema.h"

namespace skelvan::indexer {

class DocIdMapping {
 public:
  // The mapping whose new document n is old document new_to_old[n]. The
  // old-to-new table gets (largest old id + 1) entries, none for an empty
  // list. REQUIRES: a permutation of 0..n-1 (an id given twice leaves holes).
  static DocIdMapping from_new_id_to_old_id(std::vector<uint32_t> new_to_old);

  // Entry n: the old id of the document that becomes document n.
  std::span<const uint32_t> new_doc_id_to_old() const { return new_to_old_; }
  // Entry n: the new id of old document n.
  std::span<const uint32_t> old_doc_id_to_new() const { return old_to_new_; }

  uint32_t old_doc_id(uint32_t new_doc) const { return new_to_old_[new_doc]; }
  uint32_t new_doc_id(uint32_t old_doc) const { return old_to_new_[old_doc]; }

  // The number of documents renumbered.
  size_t num_docs() const { return new_to_old_.size(); }

 private:
  DocIdMapping(std::vector<uint32_t> new_to_old, std::vector<uint32_t> old_to_new)
      : new_to_old_(std::move(new_to_old)), old_to_new_(std::move(old_to_new)) {}

  std::vector<uint32_t> new_to_old_;  // by new id
  std::vector<uint32_t> old_to_new_;  // by old id
};

// The renumbering of the documents of `fast_fields` (a segment being
// written) by the first value of each document in the sort field's column,
// ascending or descending as `sort_by` says; documents without a value sort
// as 0 and equal values keep their order (ColumnarWriter::sort_order).
// Errors: InvalidArgument "field to sort index by not found: "name"" for a
// name the schema lacks, and SchemaError when the field has no numeric or
// date column (such a setting is refused when the index is created; this
// keeps a segment from being written with a mapping that misses documents).
SkelvanResult<DocIdMapping> get_doc_id_mapping_from_field(
    const index::IndexSortByField& sort_by, const schema::Schema& schema,
    const fastfield::FastFieldsWriter& fast_fields);

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_DOC_ID_MAPPING_H_
