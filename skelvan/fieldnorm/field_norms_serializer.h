// FieldNormsSerializer: writes a segment's field-norm file (".fieldnorm").
//
// The file is a composite file (directory/composite_file.h) with one section
// per field that has field norms, section index 0, in field order; a section
// holds max_doc bytes, byte d being the field-norm id of document d. The file
// has no header of its own: after the sections come the composite table and
// its length. A segment whose schema has no such field still gets a file,
// the empty table alone (80 01 00 00 00).
#ifndef SKELVAN_FIELDNORM_FIELD_NORMS_SERIALIZER_H_
#define SKELVAN_FIELDNORM_FIELD_NORMS_SERIALIZER_H_

#include <cstdint>
#include <span>

#include "skelvan/common/io_error.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/directory/file_writer.h"
#include "skelvan/schema/field.h"

namespace skelvan::fieldnorm {

class FieldNormsSerializer {
 public:
  // A serializer with no section yet over the new file's writer.
  explicit FieldNormsSerializer(directory::FileWriter writer)
      : composite_write_(std::move(writer)) {}

  // Writes `ids` as the section of `field` and flushes them.
  // REQUIRES: no section of `field` was written to this file before (a
  // second one stops the program).
  IoResult<void> serialize_field(schema::Field field, std::span<const uint8_t> ids);

  // Writes the section table and ends the file (footer and sync, through a
  // managed directory).
  IoResult<void> close() &&;

 private:
  directory::CompositeWrite composite_write_;  // the file, one section per field
};

}  // namespace skelvan::fieldnorm

#endif  // SKELVAN_FIELDNORM_FIELD_NORMS_SERIALIZER_H_
