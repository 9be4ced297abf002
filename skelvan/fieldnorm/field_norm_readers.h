// FieldNormReaders: a segment's opened field-norm file, handing out one
// FieldNormReader per field. Copies share the file; its bytes stay mapped
// while any copy or any reader taken from it lives.
#ifndef SKELVAN_FIELDNORM_FIELD_NORM_READERS_H_
#define SKELVAN_FIELDNORM_FIELD_NORM_READERS_H_

#include <memory>
#include <optional>

#include "skelvan/common/file_slice.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/schema/field.h"

namespace skelvan::fieldnorm {

class FieldNormReaders {
 public:
  // Opens the composite file in `file` (its table only); a damaged table is
  // an IoError.
  static SkelvanResult<FieldNormReaders> open(const common::FileSlice& file);

  // The reader of `field`'s section (index 0), or nothing when the file has
  // no section for it (callers decide what that means); a read failure is
  // an IoError.
  SkelvanResult<std::optional<FieldNormReader>> field_reader(schema::Field field) const;

 private:
  explicit FieldNormReaders(std::shared_ptr<const directory::CompositeFile> file)
      : file_(std::move(file)) {}

  std::shared_ptr<const directory::CompositeFile> file_;  // shared by every copy
};

}  // namespace skelvan::fieldnorm

#endif  // SKELVAN_FIELDNORM_FIELD_NORM_READERS_H_
