// PerFieldPostingsWriter and serialize_postings: the postings writers of a
// segment being written, one per schema field, and the writing of all their
// terms into the segment's inverted index.
#ifndef SKELVAN_POSTINGS_PER_FIELD_POSTINGS_WRITER_H_
#define SKELVAN_POSTINGS_PER_FIELD_POSTINGS_WRITER_H_

#include <memory>
#include <vector>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/fieldnorm/field_norm_readers.h"
#include "skelvan/postings/indexing_context.h"
#include "skelvan/postings/inverted_index_serializer.h"
#include "skelvan/postings/postings_writer.h"
#include "skelvan/postings/recorder.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/schema.h"

namespace skelvan::postings {

class PerFieldPostingsWriter {
 public:
  // One writer per field of `schema`, in field order
  // (posting_writer_from_field_entry).
  static PerFieldPostingsWriter for_schema(const schema::Schema& schema);

  // REQUIRES: `field` belongs to the schema (checked).
  PostingsWriter& get_for_field(schema::Field field);
  const PostingsWriter& get_for_field(schema::Field field) const;

 private:
  std::vector<std::unique_ptr<PostingsWriter>> writers_;  // by field id
};

// Writes every term of `context` into `serializer`, field by field in field
// order, each field's terms by JSON path (in the paths' byte order) and then
// by bytes. A field's section gets the writer's total_num_tokens and the
// field's reader from `fieldnorms` when the segment has norms for it. A
// field without terms gets no section. With `old_to_new`, every document
// takes its new id and each term's documents are written in that order. The
// first error (the serializer's, or reading the norms) ends the writing.
SkelvanResult<void> serialize_postings(const IndexingContext& context, const schema::Schema& schema,
                                       const PerFieldPostingsWriter& writers,
                                       const fieldnorm::FieldNormReaders& fieldnorms,
                                       OldToNew old_to_new, InvertedIndexSerializer& serializer);

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_PER_FIELD_POSTINGS_WRITER_H_
