// merge_columnar: writes the columnar file of a merged segment from the
// columnar files of its source segments.
//
// Same-named columns of the sources are grouped by type category
// (grouped_columns.h); each group becomes one column of the output, of one
// type (numbers of different kinds promoted to a common kind). Its column
// index is merged kind by kind (merged_column_index.h) and its values are
// streamed in the merged row order (merged_column_values.h); string and byte
// columns merge their dictionaries (merge_dict_column.h). The output's rows
// are those of the row order.
#ifndef SKELVAN_COLUMNAR_MERGE_COLUMNAR_H_
#define SKELVAN_COLUMNAR_MERGE_COLUMNAR_H_

#include <cstdint>
#include <optional>
#include <span>

#include "skelvan/columnar/column.h"
#include "skelvan/columnar/columnar_reader.h"
#include "skelvan/columnar/dynamic_column.h"
#include "skelvan/columnar/grouped_columns.h"
#include "skelvan/columnar/merge_row_order.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {

// Merges the columnar files of `readers` (in segment-ordinal order) into one
// complete columnar file on `output`. Every required column is written, with
// its type, even when no source has it. A row order that names a source or
// a row the readers do not have is invalid input. Errors of reading the
// sources, of coercing their columns to the merged type and of the writer
// end the merge; what was written stays written and the file is not
// finished.
IoResult<void> merge_columnar(std::span<const ColumnarReader> readers,
                              std::span<const RequiredColumn> required_columns, MergeRowOrder order,
                              common::Write& output);

// A Bool, I64, U64, F64 or DateTime column with the same index and its values
// seen as their order-preserving u64 images; none for the other types.
std::optional<Column<uint64_t>> dynamic_column_to_u64_monotonic(const DynamicColumn& column);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_MERGE_COLUMNAR_H_
