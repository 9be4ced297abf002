// SerializableColumnIndex: what a column writer hands over to be written as
// a column index (byte form in column_index.h), and serialize_column_index.
#ifndef SKELVAN_COLUMNAR_COLUMN_INDEX_SERIALIZER_H_
#define SKELVAN_COLUMNAR_COLUMN_INDEX_SERIALIZER_H_

#include <cstdint>
#include <variant>

#include "skelvan/columnar/cardinality.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {

// The sources are borrowed: they must outlive the object.
class SerializableColumnIndex {
 public:
  // Every document has exactly one value.
  static SerializableColumnIndex full() { return SerializableColumnIndex(Full{}); }
  // The documents that have a value, strictly ascending, below num_rows.
  static SerializableColumnIndex optional(const Iterable<uint32_t>& rows_with_value,
                                          uint32_t num_rows) {
    return SerializableColumnIndex(Optional{&rows_with_value, num_rows});
  }
  // The start offsets: one per document plus one, from 0, never decreasing.
  static SerializableColumnIndex multivalued(const Iterable<uint32_t>& start_offsets) {
    return SerializableColumnIndex(Multivalued{&start_offsets});
  }

  // Its cardinality, whose value is the code byte written.
  Cardinality cardinality() const { return static_cast<Cardinality>(kind_.index()); }

 private:
  friend IoResult<uint32_t> serialize_column_index(const SerializableColumnIndex& index,
                                                   common::Write& writer);
  struct Full {};
  struct Optional {
    const Iterable<uint32_t>* rows_with_value;
    uint32_t num_rows;
  };
  struct Multivalued {
    const Iterable<uint32_t>* start_offsets;
  };
  // The alternatives in the order of Cardinality.
  using Kind = std::variant<Full, Optional, Multivalued>;

  explicit SerializableColumnIndex(Kind kind) : kind_(kind) {}

  Kind kind_;  // the cardinality and its sources
};

// Writes the code byte and the body: nothing for Full, the optional index
// body, or the start offsets with the cheaper of the Bitpacked and Linear
// codecs. Returns the number of bytes written, the code byte included. The
// first failing write ends it with that error; what was written stays written.
IoResult<uint32_t> serialize_column_index(const SerializableColumnIndex& index,
                                          common::Write& writer);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMN_INDEX_SERIALIZER_H_
