// FastFieldNotAvailableError: a field asked for as a fast field has no fast
// column (the index-sorted merge reports it when the sort field has none).
#ifndef SKELVAN_FASTFIELD_FAST_FIELD_NOT_AVAILABLE_ERROR_H_
#define SKELVAN_FASTFIELD_FAST_FIELD_NOT_AVAILABLE_ERROR_H_

#include <string>
#include <utility>

#include "skelvan/error/skelvan_error.h"

namespace skelvan::fastfield {

class FastFieldNotAvailableError {
 public:
  explicit FastFieldNotAvailableError(std::string field_name)
      : field_name_(std::move(field_name)) {}

  const std::string& field_name() const { return field_name_; }

  // "Fast field not available: '"title"'", the name quoted and escaped.
  std::string to_string() const;

  // The engine error carrying that text: SchemaError.
  SkelvanError to_skelvan_error() const { return SkelvanError::schema_error(to_string()); }

 private:
  std::string field_name_;
};

}  // namespace skelvan::fastfield

#endif  // SKELVAN_FASTFIELD_FAST_FIELD_NOT_AVAILABLE_ERROR_H_
