/*
 * Sizes, writes and reads the statistics of a column as four variable-length numbers: minimum,
 * gcd, reduced amplitude and row count. num_bytes, serialize_into and deserialize must agree on
 * these four and, for the last two, on their order.
 */
#include "skelvan/columnar/column_stats.h"

#include "skelvan/common/vint.h"

namespace skelvan::columnar {

using common::VInt;

size_t ColumnStats::num_bytes() const {
  return VInt::num_bytes(min_value) + VInt::num_bytes(gcd) + VInt::num_bytes(reduced_amplitude()) +
         VInt::num_bytes(num_rows);
}

void ColumnStats::serialize_into(std::vector<uint8_t>& out) const {
  VInt::serialize_into_vec(min_value, out);
  VInt::serialize_into_vec(gcd, out);
  VInt::serialize_into_vec(reduced_amplitude(), out);
  VInt::serialize_into_vec(num_rows, out);
}

IoResult<void> ColumnStats::serialize(common::Write& writer) const {
  std::vector<uint8_t> bytes;
  bytes.reserve(4 * VInt::kMaxBytes);
  serialize_into(bytes);
  return writer.write_all(bytes);
}

IoResult<ColumnStats> ColumnStats::deserialize(ownedbytes::OwnedBytes& bytes) {
  // Each read advances the caller's bytes, so after a success they start right behind the
  // statistics.
  auto min_value = VInt::deserialize_u64(bytes);
  if (!min_value) return std::unexpected(min_value.error());
  auto gcd = VInt::deserialize_u64(bytes);
  if (!gcd) return std::unexpected(gcd.error());
  if (*gcd == 0) return std::unexpected(IoError::invalid_data("GCD of 0 is forbidden"));
  auto reduced_amplitude = VInt::deserialize_u64(bytes);
  if (!reduced_amplitude) return std::unexpected(reduced_amplitude.error());
  auto num_rows = VInt::deserialize_u64(bytes);
  if (!num_rows) return std::unexpected(num_rows.error());
  ColumnStats stats;
  stats.gcd = *gcd;
  stats.min_value = *min_value;
  // The maximum is not stored but rebuilt: minimum 0, gcd 1 and reduced amplitude 5 give 5.
  stats.max_value = *min_value + *gcd * *reduced_amplitude;  // wrapping, as written
  stats.num_rows = static_cast<uint32_t>(*num_rows);
  return stats;
}

}  // namespace skelvan::columnar
