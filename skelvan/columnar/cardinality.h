// Cardinality: how many values a column gives each document. The order of
// the enumerators is the order the columnar writer and the merges raise a
// column's cardinality in; their values are the code byte that opens a
// column index (column_index.h).
#ifndef SKELVAN_COLUMNAR_CARDINALITY_H_
#define SKELVAN_COLUMNAR_CARDINALITY_H_

#include <cstdint>

namespace skelvan::columnar {

enum class Cardinality : uint8_t {
  kFull = 0,         // exactly one value per document
  kOptional = 1,     // zero or one
  kMultivalued = 2,  // zero or more
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_CARDINALITY_H_
