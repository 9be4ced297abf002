// Writing and opening the values of an IP-address column: 128-bit values in
// the compact-space codec, the only 128-bit codec.
//
// Byte layout of an encoded 128-bit value sequence (it fills the byte range
// the enclosing column gives it):
//   rows     VInt, the number of rows (read and not used: the footer's counts)
//   codec    1 byte, 1 (compact space)
//   body     codes, footer and footer length (compact_space_compressor.h)
#ifndef SKELVAN_COLUMNAR_U128_BASED_COLUMN_VALUES_H_
#define SKELVAN_COLUMNAR_U128_BASED_COLUMN_VALUES_H_

#include <array>
#include <cstdint>
#include <memory>

#include "skelvan/columnar/column_values.h"
#include "skelvan/columnar/compact_space_decompressor.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/columnar/monotonic_mapping.h"
#include "skelvan/columnar/monotonic_mapping_column.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::columnar {

// An IPv6 address: its 16 octets in network order (IPv4 addresses enter in
// their IPv4-mapped form). Stored as the big-endian number of its octets.
using Ipv6Address = std::array<uint8_t, 16>;

inline constexpr uint8_t kCompactSpaceCodecByte = 1;

// The compact-space decompressor seen as addresses.
using Ipv6AddressColumn = MonotonicMappingColumn<
    CompactSpaceDecompressor,
    StrictlyMonotonicMappingInverter<StrictlyMonotonicMappingToInternal<Ipv6Address>>>;

// Writes the header, then the compact-space encoding of `values`, which are
// iterated twice. Fails when the codes would need more than 32 bits (more
// than about 1.4 billion distinct values); writer errors are returned
// unchanged (the writer may hold part of the sequence).
IoResult<void> serialize_column_values_u128(const Iterable<Ipv6Address>& values,
                                            common::Write& writer);
IoResult<void> serialize_column_values_u128(const Iterable<uint128>& values, common::Write& writer);

// Opens an encoded sequence as addresses. Errors: a missing codec byte,
// unexpected end of file "failed to fill whole buffer"; a codec byte other
// than 1, invalid data naming it; the header's VInt cut short; the
// decompressor's errors.
IoResult<std::shared_ptr<const ColumnValues<Ipv6Address>>> open_u128_mapped(
    ownedbytes::OwnedBytes bytes);

// Opens an encoded sequence as its compact codes (u64), for callers that
// read every column as u64; the same errors.
IoResult<std::shared_ptr<const ColumnValues<uint64_t>>> open_u128_as_compact_u64(
    ownedbytes::OwnedBytes bytes);

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_U128_BASED_COLUMN_VALUES_H_
