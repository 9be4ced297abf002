// Writing and loading a column's values with the cheapest codec.
//
// Byte layout of an encoded value sequence (it fills the byte range the
// enclosing column gives it; the codecs read to its end):
//   codec      1 byte, CodecType
//   body       the codec's own layout, opened by ColumnStats
//              (bitpacked_estimator.h, linear_estimator.h,
//              blockwise_linear_estimator.h)
#ifndef SKELVAN_COLUMNAR_U64_BASED_COLUMN_VALUES_H_
#define SKELVAN_COLUMNAR_U64_BASED_COLUMN_VALUES_H_

#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "skelvan/columnar/bitpacked_reader.h"
#include "skelvan/columnar/blockwise_linear_reader.h"
#include "skelvan/columnar/codec_type.h"
#include "skelvan/columnar/column_values.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/columnar/linear_reader.h"
#include "skelvan/columnar/monotonic_mapping.h"
#include "skelvan/columnar/monotonic_mapping_column.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

// Feeds the values once to the statistics and to an estimator of every codec
// of `codec_types` (in that order), then writes the codec byte and the body of
// the one with the smallest estimate; on equal estimates the earlier one
// wins. `values` is iterated twice. With no codec able to encode the values:
// the invalid-data error "No available applicable codec.", nothing written.
// A failing write is returned unchanged (the writer may hold part of it).
IoResult<void> serialize_u64_based_column_values(const Iterable<uint64_t>& values,
                                                 std::span<const CodecType> codec_types,
                                                 common::Write& writer);
// The same for u32 values (start offsets), widened to u64.
IoResult<void> serialize_u64_based_column_values(const Iterable<uint32_t>& values,
                                                 std::span<const CodecType> codec_types,
                                                 common::Write& writer);

// The error of a missing codec byte or one of 3 or more.
IoError codec_type_error();  // "Failed to read codec type"

// Codec readers seen as values of T: the reader composed with the inverse of
// T's mapping, one concrete type per reader and T.
template <MappableToU64 T, class Reader>
using TypedCodecColumn =
    MonotonicMappingColumn<Reader, StrictlyMonotonicMappingInverter<StrictlyMonotonicMappingToInternal<T>>>;

// Opens encoded values as a shared ColumnValues<T>: the codec byte picks the
// loader; "Failed to read codec type" for an empty range or a byte of 3 or
// more; the loader's errors pass through unchanged.
template <MappableToU64 T>
IoResult<std::shared_ptr<const ColumnValues<T>>> load_u64_based_column_values(
    ownedbytes::OwnedBytes bytes);

// Implementation.

namespace column_codec_internal {

template <MappableToU64 T, class Reader>
IoResult<std::shared_ptr<const ColumnValues<T>>> typed(IoResult<Reader> reader) {
  if (!reader) return std::unexpected(reader.error());
  return std::make_shared<const TypedCodecColumn<T, Reader>>(std::move(*reader));
}

}  // namespace column_codec_internal

template <MappableToU64 T>
IoResult<std::shared_ptr<const ColumnValues<T>>> load_u64_based_column_values(
    ownedbytes::OwnedBytes bytes) {
  const std::optional<CodecType> codec =
      bytes.is_empty() ? std::nullopt : codec_type_from_byte(bytes[0]);
  if (!codec) return std::unexpected(codec_type_error());
  bytes.advance(1);
  switch (*codec) {
    case CodecType::kBitpacked:
      return column_codec_internal::typed<T>(BitpackedCodec::load(std::move(bytes)));
    case CodecType::kLinear:
      return column_codec_internal::typed<T>(LinearCodec::load(std::move(bytes)));
    case CodecType::kBlockwiseLinear:
      return column_codec_internal::typed<T>(BlockwiseLinearCodec::load(std::move(bytes)));
  }
  return std::unexpected(codec_type_error());
}

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_U64_BASED_COLUMN_VALUES_H_
