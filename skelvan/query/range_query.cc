/*
 * Builds range queries from bounds of several kinds and turns them into the weight that answers
 * them. The factories reduce each bound to value bytes that sort as the values do, so a query
 * holds only a field name, a type, two byte bounds and a limit. Nothing is looked up until
 * weight() resolves the name against the schema and compares types. It then hands the raw bytes to
 * a dictionary walk, or decodes them back to integers through u64_bound or ip_bound for a column
 * scan.
 */
#include "skelvan/query/range_query.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/common/order_preserving.h"
#include "skelvan/query/range_weight.h"

namespace skelvan::query {
namespace {

using columnar::uint128;

// The bytes of an IP-address bound and of every other fast value.
constexpr size_t kIpBoundLen = 16;
constexpr size_t kU64BoundLen = 8;

// Fills from the last byte backwards, taking the low 8 bits each time: 258 gives six zeros, then
// 1, 2. Comparing such arrays byte by byte orders them as the numbers.
std::vector<uint8_t> big_endian_u64(uint64_t value) {
  std::vector<uint8_t> bytes(kU64BoundLen);
  // The test runs before the decrement, so the unsigned index stops after byte 0 instead of
  // wrapping.
  for (size_t i = kU64BoundLen; i-- > 0; value >>= 8) bytes[i] = static_cast<uint8_t>(value);
  return bytes;
}

// The mapping moves 0 to the middle of the u64 range, first byte 128, so negative values sort
// below it.
std::vector<uint8_t> i64_bound_bytes(int64_t value) { return big_endian_u64(i64_to_u64(value)); }

// Whether a range of `type` over `entry`'s field is answered from its
// fast-field column: numbers, dates and addresses of a fast field. Texts,
// facets, bytes and JSON walk the dictionary, fast or not.
bool takes_fast_field_path(const schema::FieldEntry& entry, schema::Type type) {
  if (!entry.is_fast()) return false;
  // There is no default label: a type not listed here would leave the switch and take the
  // dictionary path.
  switch (type) {
    case schema::Type::kU64:
    case schema::Type::kI64:
    case schema::Type::kF64:
    case schema::Type::kBool:
    case schema::Type::kDate:
    case schema::Type::kIpAddr:
      return true;
    case schema::Type::kStr:
    case schema::Type::kFacet:
    case schema::Type::kBytes:
    case schema::Type::kJson:
      break;
  }
  return false;
}

// The first 8 bytes of a bound as a big-endian u64: the order-preserving
// image the column stores. A bound made by hand from a term of a shorter
// type is refused rather than read past its end.
SkelvanResult<Bound<uint64_t>> u64_bound(const RangeQuery::ValueBound& bound) {
  // An unbounded end has no bytes and passes. Longer bounds pass too, and only their first 8 bytes
  // count.
  if (const auto* bytes = bound.value(); bytes && bytes->size() < kU64BoundLen) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("Range bound must be at least 8 bytes, found {}", bytes->size())));
  }
  // map() changes the value and keeps the kind of bound, so an excluded end stays excluded.
  return bound.map([](const std::vector<uint8_t>& bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < kU64BoundLen; ++i) value = (value << 8) | bytes[i];
    return value;
  });
}

SkelvanResult<Bound<uint128>> ip_bound(const RangeQuery::ValueBound& bound) {
  // The length must match exactly, because the loop below folds in whatever bytes it is given: a
  // 3-byte bound would become a small number, and a 17th byte would push the first one out.
  if (const auto* bytes = bound.value(); bytes && bytes->size() != kIpBoundLen) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("IP address range bound must be 16 bytes, found {}", bytes->size())));
  }
  return bound.map([](const std::vector<uint8_t>& bytes) {
    uint128 value = 0;
    for (uint8_t byte : bytes) value = (value << 8) | byte;
    return value;
  });
}

}  // namespace

RangeQuery RangeQuery::new_i64(std::string field_name, int64_t start, int64_t end) {
  return new_i64_bounds(std::move(field_name), Bound<int64_t>::included(start),
                        Bound<int64_t>::excluded(end));
}

RangeQuery RangeQuery::new_i64_bounds(std::string field_name, const Bound<int64_t>& lower,
                                      const Bound<int64_t>& upper) {
  return RangeQuery(std::move(field_name), schema::Type::kI64, lower.map(i64_bound_bytes),
                    upper.map(i64_bound_bytes));
}

RangeQuery RangeQuery::new_str_bounds(std::string field_name, const Bound<std::string>& lower,
                                      const Bound<std::string>& upper) {
  const auto utf8_bytes = [](const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
  };
  return RangeQuery(std::move(field_name), schema::Type::kStr, lower.map(utf8_bytes),
                    upper.map(utf8_bytes));
}

RangeQuery RangeQuery::new_term_bounds(std::string field_name, schema::Type value_type,
                                       const Bound<schema::Term>& lower,
                                       const Bound<schema::Term>& upper) {
  // Only the value bytes survive, so a term built for another field of the same type gives the
  // same bound.
  const auto value_bytes = [](const schema::Term& term) {
    const auto bytes = term.serialized_value_bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  return RangeQuery(std::move(field_name), value_type, lower.map(value_bytes),
                    upper.map(value_bytes));
}

std::string RangeQuery::debug_string() const {
  const auto bytes_debug = [](const std::vector<uint8_t>& bytes) {
    return fmt::format("[{}]", fmt::join(bytes, ", "));
  };
  return fmt::format(
      "RangeQuery {{ field: {}, value_type: {}, lower_bound: {}, upper_bound: {}, limit: {} }}",
      debug_quoted(field_), schema::debug_name(value_type_), lower_bound_.debug_string(bytes_debug),
      upper_bound_.debug_string(bytes_debug),
      limit_ ? fmt::format("Some({})", *limit_) : std::string("None"));
}

SkelvanResult<std::unique_ptr<Weight>> RangeQuery::weight(const ScoringContext& context) const {
  const schema::Schema& schema = context.schema();
  auto field = schema.get_field(field_);
  if (!field) return std::unexpected(std::move(field.error()));
  const schema::FieldEntry& entry = schema.entry(*field);
  const schema::Type field_type = entry.field_type().value_type();
  // This must come before the path is chosen, since the decoding below relies on the bounds being
  // encoded as the field's type.
  if (field_type != value_type_) {
    return std::unexpected(SkelvanError::schema_error(
        fmt::format("Create a range query of the type {}, when the field given was of type {}",
                    schema::debug_name(value_type_), schema::debug_name(field_type))));
  }
  // The bounds go on undecoded and with no length check; this is also the only path that receives
  // the limit.
  if (!takes_fast_field_path(entry, value_type_)) {
    return std::make_unique<RangeWeight>(field_, lower_bound_, upper_bound_, limit_);
  }
  if (value_type_ == schema::Type::kIpAddr) {
    auto lower = ip_bound(lower_bound_);
    if (!lower) return std::unexpected(std::move(lower.error()));
    auto upper = ip_bound(upper_bound_);
    if (!upper) return std::unexpected(std::move(upper.error()));
    return std::make_unique<IPFastFieldRangeWeight>(field_, std::move(*lower), std::move(*upper));
  }
  // The lower bound is decoded first, so when both are too short the error reports the lower one's
  // length.
  auto lower = u64_bound(lower_bound_);
  if (!lower) return std::unexpected(std::move(lower.error()));
  auto upper = u64_bound(upper_bound_);
  if (!upper) return std::unexpected(std::move(upper.error()));
  return std::make_unique<FastFieldRangeWeight>(field_, std::move(*lower), std::move(*upper));
}

}  // namespace skelvan::query
