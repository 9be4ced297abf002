// FieldNormsWriter: the field-norm ids of a segment being written, one byte
// per document for every field that has field norms.
//
// Lives with its segment writer: built from the schema, fed document by
// document in increasing order, padded to max_doc, serialized once.
#ifndef SKELVAN_FIELDNORM_FIELD_NORMS_WRITER_H_
#define SKELVAN_FIELDNORM_FIELD_NORMS_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/fieldnorm/field_norms_serializer.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/schema.h"

namespace skelvan::fieldnorm {

class FieldNormsWriter {
 public:
  // Room each buffer starts with, in documents.
  static constexpr size_t kInitialCapacity = 1000;

  // The fields, in schema order, that are indexed and have field norms.
  static std::vector<schema::Field> fields_with_fieldnorm(const schema::Schema& schema);

  // A writer with an empty buffer for each field of fields_with_fieldnorm
  // and none for the others.
  static FieldNormsWriter for_schema(const schema::Schema& schema);

  // Records the token count of `field` in document `doc`; documents skipped
  // since the last record of the field get id 0. A field without a buffer
  // (not in the schema, or without field norms) is ignored.
  // REQUIRES: `doc` is above every document recorded for the field before;
  // otherwise the program stops with "Cannot register a given fieldnorm twice".
  void record(uint32_t doc, schema::Field field, uint32_t token_count);

  // Appends id 0 to every buffer shorter than `max_doc` until it holds
  // `max_doc` ids.
  void pad_to(uint32_t max_doc);

  // Writes every buffer as its field's section, in field order, then closes
  // the file; the first error stops the write and is returned. With
  // `new_doc_to_old` (a sorted segment), section byte i is the id of old
  // document new_doc_to_old[i], and the section has one byte per entry.
  // REQUIRES: buffers padded (pad_to) past every old document the table names.
  IoResult<void> serialize(FieldNormsSerializer serializer,
                           std::optional<std::span<const uint32_t>> new_doc_to_old) const;

  // Bytes reserved by the buffers (their capacities).
  size_t mem_usage() const;

  // The ids recorded for `field` so far, or nothing when it has no buffer.
  std::optional<std::span<const uint8_t>> ids(schema::Field field) const;

 private:
  explicit FieldNormsWriter(std::vector<std::optional<std::vector<uint8_t>>> buffers)
      : buffers_(std::move(buffers)) {}

  // One slot per schema field, in field order; a buffer only for fields
  // with field norms.
  std::vector<std::optional<std::vector<uint8_t>>> buffers_;
};

}  // namespace skelvan::fieldnorm

#endif  // SKELVAN_FIELDNORM_FIELD_NORMS_WRITER_H_
