/*
 * Writes a column index as one code byte followed by the body its kind calls for. Both parts go
 * through one counting writer, so the returned length covers them together.
 */
#include "skelvan/columnar/column_index_serializer.h"

#include "skelvan/columnar/codec_type.h"
#include "skelvan/columnar/optional_index_serializer.h"
#include "skelvan/columnar/u64_based_column_values.h"
#include "skelvan/common/counting_writer.h"

namespace skelvan::columnar {

IoResult<uint32_t> serialize_column_index(const SerializableColumnIndex& index,
                                          common::Write& writer) {
  common::CountingWriter<common::Write*> counting(&writer);
  const uint8_t code = static_cast<uint8_t>(index.cardinality());
  if (auto done = counting.write_all({&code, 1}); !done) return std::unexpected(done.error());
  // For Full neither branch below runs, and the default value, a success, stands: the index is
  // then the code byte alone.
  IoResult<void> body;
  if (const auto* optional = std::get_if<SerializableColumnIndex::Optional>(&index.kind_)) {
    body = serialize_optional_index(*optional->rows_with_value, optional->num_rows, counting);
  } else if (const auto* multi = std::get_if<SerializableColumnIndex::Multivalued>(&index.kind_)) {
    body = serialize_u64_based_column_values(*multi->start_offsets, kStartOffsetCodecs, counting);
  }
  if (!body) return std::unexpected(body.error());
  return static_cast<uint32_t>(counting.written_bytes());
}

}  // namespace skelvan::columnar
