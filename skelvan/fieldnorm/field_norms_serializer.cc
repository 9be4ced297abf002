/*
 * Each field's ids go through a composite section into one file, which close then ends.
 */
#include "skelvan/fieldnorm/field_norms_serializer.h"

namespace skelvan::fieldnorm {

IoResult<void> FieldNormsSerializer::serialize_field(schema::Field field,
                                                     std::span<const uint8_t> ids) {
  common::Write& section = composite_write_.for_field(field);
  if (auto written = section.write_all(ids); !written) return written;
  // Flushing here reports a buffered write failure with this field.
  return section.flush();
}

IoResult<void> FieldNormsSerializer::close() && { return std::move(composite_write_).close(); }

}  // namespace skelvan::fieldnorm
