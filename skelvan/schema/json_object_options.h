// JsonObjectOptions: the options of a field holding JSON objects.
#ifndef SKELVAN_SCHEMA_JSON_OBJECT_OPTIONS_H_
#define SKELVAN_SCHEMA_JSON_OBJECT_OPTIONS_H_

#include <optional>
#include <string>

#include "skelvan/schema/text_options.h"

namespace skelvan::schema {

struct JsonObjectOptions {
  bool stored = false;
  // When present, the object's leaves are indexed (text leaves through the
  // named analyzer, with the given record option).
  std::optional<TextFieldIndexing> indexing;
  // When it counts as fast, every leaf goes to a fast column named by its path.
  FastFieldTextOptions fast;
  // When true, a '.' inside an object key splits the key into further path
  // segments; when false it stays part of the one segment.
  bool expand_dots_enabled = false;

  // A copy with `indexing` replaced.
  JsonObjectOptions set_indexing_options(TextFieldIndexing indexing_options) const;

  std::string debug_string() const;

  friend bool operator==(const JsonObjectOptions&, const JsonObjectOptions&) = default;
};

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_JSON_OBJECT_OPTIONS_H_
