// Helpers for the postings tests: a schema with every record option, an
// inverted index serializer writing into memory, and the sections it wrote.
#ifndef SKELVAN_POSTINGS_POSTINGS_TEST_UTIL_H_
#define SKELVAN_POSTINGS_POSTINGS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "skelvan/common/file_slice.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/directory/file_writer.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/postings/inverted_index_serializer.h"
#include "skelvan/schema/schema.h"

namespace skelvan::postings::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr schema::Field kBody{0};   // text, WithFreqsAndPositions
inline constexpr schema::Field kTitle{1};  // text, WithFreqs
inline constexpr schema::Field kPath{2};   // text, Basic
inline constexpr schema::Field kSize{3};   // u64, not indexed

inline schema::Schema notes_schema() {
  using schema::IndexRecordOption;
  auto text = [](IndexRecordOption record) {
    return schema::TextOptions{}.set_indexing_options(
        schema::TextFieldIndexing{}.set_record_option(record));
  };
  auto builder = schema::Schema::builder();
  builder.add_text_field("body", text(IndexRecordOption::kWithFreqsAndPositions));
  builder.add_text_field("title", text(IndexRecordOption::kWithFreqs));
  builder.add_text_field("path", text(IndexRecordOption::kBasic));
  builder.add_field(schema::FieldEntry::new_u64("size", schema::NumericOptions{}));
  return std::move(builder).build();
}

// The little-endian form of `v` in `n` bytes.
inline Bytes le(uint64_t v, int n) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A field-norm reader over `ids` (byte d: the id of document d).
inline fieldnorm::FieldNormReader norms(Bytes ids) {
  return fieldnorm::FieldNormReader::from_ids(ownedbytes::OwnedBytes::from_vec(std::move(ids)));
}

// The three files of an inverted index written into memory.
struct MemoryInvertedIndex {
  using State = directory::testing::MemoryWrite::State;
  std::shared_ptr<State> terms = std::make_shared<State>();
  std::shared_ptr<State> postings = std::make_shared<State>();
  std::shared_ptr<State> positions = std::make_shared<State>();

  InvertedIndexSerializer serializer(schema::Schema schema = notes_schema()) const {
    auto writer = [](const std::shared_ptr<State>& state) {
      return directory::FileWriter(std::make_unique<directory::testing::MemoryWrite>(state));
    };
    return InvertedIndexSerializer(writer(terms), writer(postings), writer(positions),
                                   std::move(schema));
  }

  // The bytes of `field`'s section in the file `state`; fails the test when
  // the file has none.
  static Bytes section(const std::shared_ptr<State>& state, schema::Field field) {
    auto file = directory::CompositeFile::open(common::FileSlice::from(state->bytes));
    EXPECT_TRUE(file.has_value());
    if (!file) return {};
    auto slice = file->open_read(field);
    EXPECT_TRUE(slice.has_value()) << "no section for field " << field.field_id();
    if (!slice) return {};
    auto bytes = slice->read_bytes();
    return Bytes(bytes->as_slice().begin(), bytes->as_slice().end());
  }
};

}  // namespace skelvan::postings::testing

#endif  // SKELVAN_POSTINGS_POSTINGS_TEST_UTIL_H_
