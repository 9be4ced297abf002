// Writing an optional index body (byte form in optional_index.h).
#ifndef SKELVAN_COLUMNAR_OPTIONAL_INDEX_SERIALIZER_H_
#define SKELVAN_COLUMNAR_OPTIONAL_INDEX_SERIALIZER_H_

#include <cstdint>
#include <span>

#include "skelvan/columnar/iterable.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {

// Writes the body of the set `rows` over documents 0 .. num_rows - 1: the
// VInt of num_rows, every non-empty block in the form its size selects, the
// block metas and their count. `rows` is iterated once.
// REQUIRES: rows strictly ascending and below num_rows (checked: aborts).
// A failing write is returned unchanged; what was written stays written.
IoResult<void> serialize_optional_index(const Iterable<uint32_t>& rows, uint32_t num_rows,
                                        common::Write& writer);

// Writes one block of `positions`: sparse below 5,120 positions, else dense
// (exactly 1,024 mini-blocks).
// REQUIRES: positions strictly ascending, at most 65,536 of them.
IoResult<void> serialize_optional_index_block(std::span<const uint16_t> positions,
                                              common::Write& writer);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_OPTIONAL_INDEX_SERIALIZER_H_
