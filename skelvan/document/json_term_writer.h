// JsonTermWriter: builds the terms of one JSON-field path in a reused term
// buffer.
//
// A JSON term (type code 'j'):
//   header      field id (u32 big-endian), 'j'
//   path        each segment followed by byte 1, except the last, which is
//               followed by byte 0 (the end of the path)
//   inner type  the type code of the leaf: 's', 'u', 'i', 'f', 'o' or 'd'
//   value       the value bytes of that type, as in any other term
// Field 2, path a.b, text red: 00 00 00 02 6a 61 01 62 00 73 72 65 64.
//
// With dot expansion on, every '.' inside a pushed segment is written as
// byte 1 too, so the key "a.b" addresses the same path as a nested a, b.
//
// The writer pushes the path once and then closes it as often as needed:
// each close cuts the buffer back to the path and writes a new type code,
// so several readings of one literal reuse the same path bytes.
#ifndef SKELVAN_DOCUMENT_JSON_TERM_WRITER_H_
#define SKELVAN_DOCUMENT_JSON_TERM_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "skelvan/schema/field.h"
#include "skelvan/schema/field_type.h"
#include "skelvan/schema/term.h"

namespace skelvan::document {

// The reserved bytes of a path inside a term.
inline constexpr uint8_t kJsonPathSegmentSep = 1;
inline constexpr uint8_t kJsonEndOfPath = 0;

class JsonTermWriter {
 public:
  // Writes `field` and the code 'j' into the header of `term`, then pushes
  // every segment of split_json_path(json_path). REQUIRES: `term` holds only
  // its header (as after Term::with_capacity) and outlives the writer; a
  // term holding value bytes stops the program.
  static JsonTermWriter from_field_and_json_path(schema::Field field, std::string_view json_path,
                                                 bool expand_dots, schema::Term& term);

  // Appends one more segment to the path, after a separator; a path closed
  // before is reopened (its end-of-path byte becomes a separator again).
  void push_path_segment(std::string_view segment);

  // Ends the path with byte 0 and appends `type`'s code, dropping any type
  // code and value written after the path before. The caller appends the
  // value bytes next.
  void close_path_and_set_type(schema::Type type);

  // The term being built.
  schema::Term& term() { return *term_; }
  const schema::Term& term() const { return *term_; }

 private:
  JsonTermWriter(schema::Term& term, bool expand_dots);

  // Keeps the header and the value bytes up to the end of the path.
  void trim_to_end_of_path();

  schema::Term* term_;             // the borrowed buffer
  std::vector<size_t> path_ends_;  // value-byte length after each segment's separator; [0] = 0
  bool expand_dots_;               // '.' inside pushed segments becomes a separator
};

}  // namespace skelvan::document

#endif  // SKELVAN_DOCUMENT_JSON_TERM_WRITER_H_
