/*
 * Opening loads the composite table once; each field_reader call then looks up a section by field
 * and reads its bytes on demand.
 */
#include "skelvan/fieldnorm/field_norm_readers.h"

namespace skelvan::fieldnorm {

SkelvanResult<FieldNormReaders> FieldNormReaders::open(const common::FileSlice& file) {
  auto composite = directory::CompositeFile::open(file);
  if (!composite) return std::unexpected(SkelvanError::io_error(composite.error()));
  return FieldNormReaders(std::make_shared<const directory::CompositeFile>(std::move(*composite)));
}

SkelvanResult<std::optional<FieldNormReader>> FieldNormReaders::field_reader(
    schema::Field field) const {
  const std::optional<common::FileSlice> section = file_->open_read_with_idx(field, 0);
  // Absence is a successful empty optional, returned before any section read, so callers can tell
  // it from a failed read.
  if (!section) return std::optional<FieldNormReader>();
  auto reader = FieldNormReader::open(*section);
  if (!reader) return std::unexpected(reader.error());
  return std::optional<FieldNormReader>(std::move(*reader));
}

}  // namespace skelvan::fieldnorm
