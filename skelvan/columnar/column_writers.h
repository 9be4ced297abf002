// The per-column states of the columnar writer. They are plain values kept
// inside the writer's arena hash maps; the records they point to live in the
// writer's shared arena.
#ifndef SKELVAN_COLUMNAR_COLUMN_WRITERS_H_
#define SKELVAN_COLUMNAR_COLUMN_WRITERS_H_

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "skelvan/columnar/cardinality.h"
#include "skelvan/columnar/column_operation.h"
#include "skelvan/columnar/numerical_value.h"
#include "skelvan/stacker/exp_unrolled_linked_list.h"
#include "skelvan/stacker/memory_arena.h"

namespace skelvan::columnar {

// One column's records and what they tell about its cardinality.
class ColumnWriter {
 public:
  // Records `value` for `row`. A row equal to or below the last one adds a
  // value to the last row (the column becomes Multivalued); the next row
  // opens it; a later row opens it and makes the column at least Optional.
  template <class V>
  void record(uint32_t row, const V& value, stacker::MemoryArena& arena) {
    RecordBytes bytes;
    const uint32_t expected = has_last_row_ ? last_row_ + 1 : 0;
    if (row < expected) {
      cardinality_ = Cardinality::kMultivalued;
    } else {
      if (row > expected && cardinality_ == Cardinality::kFull) cardinality_ = Cardinality::kOptional;
      append_new_doc(row, bytes);
      last_row_ = row;
      has_last_row_ = true;
    }
    append_value(value, bytes);
    records_.extend_from_slice(arena, bytes.span());
  }

  // The cardinality of the column in a file of `num_rows` rows: a Full
  // column whose rows stop short of the end is Optional.
  Cardinality cardinality(uint32_t num_rows) const {
    const uint64_t covered = has_last_row_ ? uint64_t{last_row_} + 1 : 0;
    if (cardinality_ == Cardinality::kFull && covered < num_rows) return Cardinality::kOptional;
    return cardinality_;
  }

  // Appends every record byte to `out`.
  void read_records(const stacker::MemoryArena& arena, std::vector<uint8_t>& out) const {
    records_.read_to_end(arena, out);
  }

  std::optional<uint32_t> last_row() const {
    return has_last_row_ ? std::optional<uint32_t>(last_row_) : std::nullopt;
  }

 private:
  stacker::ExpUnrolledLinkedList records_;       // the column's records, in the shared arena
  uint32_t last_row_ = 0;                        // row of the last NewDoc, when has_last_row_
  bool has_last_row_ = false;                    // whether any NewDoc was written
  Cardinality cardinality_ = Cardinality::kFull;  // only ever raised
};

// A numerical column: the records and the number types they still fit.
struct NumericalColumnWriter {
  ColumnWriter column;
  bool forced = false;                           // whether forced_type decides the type
  NumericalType forced_type = NumericalType::kI64;
  bool fits_i64 = true;                          // no U64 value of 2^63 - 1 or more, no F64
  bool fits_u64 = true;                          // no negative I64 value, no F64

  // Updates the flags for `value`; stops the program when the column is
  // forced to another type.
  void observe(const NumericalValue& value);

  // Forces the column to `type`. Stops the program when its values exclude it.
  void force(NumericalType type);

  // The type the column is written with: the forced one, else I64 while it
  // fits, else U64 while it fits, else F64.
  NumericalType numerical_type() const;
};

// A string or byte column: the records (of UnorderedId values) and where its
// dictionary is.
struct StrOrBytesColumnWriter {
  ColumnWriter column;
  uint32_t dictionary_slot = 0;        // position in the writer's dictionary list
  bool sort_values_within_row = false;  // sort each row's ordinals when written
};

static_assert(std::is_trivially_copyable_v<ColumnWriter>);
static_assert(std::is_trivially_copyable_v<NumericalColumnWriter>);
static_assert(std::is_trivially_copyable_v<StrOrBytesColumnWriter>);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_COLUMN_WRITERS_H_
