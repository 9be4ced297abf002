// Helpers of the merge tests: column indexes and live-row sets from plain
// lists, and reading merged iterables back.
#ifndef SKELVAN_COLUMNAR_MERGE_TEST_UTIL_H_
#define SKELVAN_COLUMNAR_MERGE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <vector>

#include "skelvan/columnar/column_index.h"
#include "skelvan/columnar/column_index_serializer.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/common/bit_set.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar::testing {

// Every value of one pass over `values`.
template <class T>
std::vector<T> collect(const Iterable<T>& values) {
  std::vector<T> out;
  auto it = values.boxed_iter();
  while (std::optional<T> v = it->next()) out.push_back(*v);
  return out;
}

inline ColumnIndex open_index(const SerializableColumnIndex& index) {
  common::VecWriter writer;
  EXPECT_TRUE(serialize_column_index(index, writer));
  auto opened = open_column_index(ownedbytes::OwnedBytes::from_vec(writer.take()));
  EXPECT_TRUE(opened) << opened.error().text();
  return opened ? *opened : ColumnIndex::empty(0);
}

// An Optional index over `num_rows` rows with values at `rows`.
inline ColumnIndex optional_index(std::vector<uint32_t> rows, uint32_t num_rows) {
  const SliceIterable<uint32_t> source(rows);
  return open_index(SerializableColumnIndex::optional(source, num_rows));
}

// A Multivalued index with the start offsets `offsets`.
inline ColumnIndex multivalued_index(std::vector<uint32_t> offsets) {
  const SliceIterable<uint32_t> source(offsets);
  return open_index(SerializableColumnIndex::multivalued(source));
}

// The live rows `ids` among `max_value` rows, as read from a deletes file.
inline common::ReadOnlyBitSet alive_bitset(uint32_t max_value, const std::vector<uint32_t>& ids) {
  common::BitSet set = common::BitSet::with_max_value(max_value);
  for (uint32_t id : ids) set.insert(id);
  common::VecWriter writer;
  EXPECT_TRUE(set.serialize(writer));
  auto opened = common::ReadOnlyBitSet::open(ownedbytes::OwnedBytes::from_vec(writer.take()));
  EXPECT_TRUE(opened);
  return *opened;
}

}  // namespace skelvan::columnar::testing

#endif  // SKELVAN_COLUMNAR_MERGE_TEST_UTIL_H_
