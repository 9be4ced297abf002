#include "skelvan/columnar/compact_space.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

namespace {

constexpr uint128 kU128Max = ~uint128{0};
constexpr uint128 kMaxCodes = std::numeric_limits<uint32_t>::max();

IoError compact_space_error(std::string text) { return IoError::invalid_data(std::move(text)); }

// Numbers the ranges from code 1; nothing when they are not ascending and
// disjoint or hold more values than 32-bit codes can count.
std::optional<std::vector<RangeMapping>> number_ranges(
    std::span<const std::pair<uint128, uint128>> ranges) {
  if (ranges.empty()) return std::nullopt;
  std::vector<RangeMapping> mapped;
  mapped.reserve(ranges.size());
  uint128 codes = 0;  // values covered so far
  for (size_t i = 0; i < ranges.size(); ++i) {
    const auto [start, end] = ranges[i];
    if (start > end || (i > 0 && start <= ranges[i - 1].second)) return std::nullopt;
    const uint128 length = end - start;  // + 1 below, without overflow
    if (length >= kMaxCodes - codes) return std::nullopt;
    mapped.push_back({start, end, static_cast<uint32_t>(codes + 1)});
    codes += length + 1;
  }
  return mapped;
}

}  // namespace

CompactSpace CompactSpace::from_ranges(std::span<const std::pair<uint128, uint128>> ranges) {
  std::optional<std::vector<RangeMapping>> mapped = number_ranges(ranges);
  SKELVAN_CHECK(mapped.has_value(), "compact space ranges empty, overlapping or too long");
  return CompactSpace(std::move(*mapped));
}

CompactLookup CompactSpace::u128_to_compact(uint128 value) const {
  // The first range ending at or after the value covers it if it starts at or
  // before it; else the value lies in the gap before that range.
  const auto it = std::partition_point(ranges_.begin(), ranges_.end(),
                                       [value](const RangeMapping& r) { return r.end < value; });
  const auto position = static_cast<size_t>(it - ranges_.begin());
  if (it != ranges_.end() && it->start <= value) {
    return {it->compact_start + static_cast<uint32_t>(value - it->start), position};
  }
  return {std::nullopt, position};
}

uint128 CompactSpace::compact_to_u128(uint32_t code) const {
  // The last range whose first code is at most `code`.
  auto it = std::partition_point(ranges_.begin(), ranges_.end(),
                                 [code](const RangeMapping& r) { return r.compact_start <= code; });
  if (it == ranges_.begin()) return ranges_.front().start;
  --it;
  return it->start + (code - it->compact_start);
}

void CompactSpace::serialize_into(std::vector<uint8_t>& out) const {
  common::VInt::serialize_into_vec(ranges_.size(), out);
  uint128 previous_end = 0;
  for (size_t i = 0; i < ranges_.size(); ++i) {
    const RangeMapping& r = ranges_[i];
    common::serialize_vint_u128(i == 0 ? r.start : r.start - previous_end, out);
    common::serialize_vint_u128(r.end - r.start, out);
    previous_end = r.end;
  }
}

IoResult<void> CompactSpace::serialize(common::Write& writer) const {
  std::vector<uint8_t> out;
  serialize_into(out);
  return writer.write_all(out);
}

IoResult<CompactSpace> CompactSpace::deserialize(std::span<const uint8_t>& cursor) {
  auto count = common::VInt::deserialize_u64(cursor);
  if (!count) return std::unexpected(count.error());
  // Each range takes at least two bytes: refuse a count the bytes cannot hold
  // before reserving room for it.
  if (*count == 0 || *count > cursor.size() / 2) {
    return std::unexpected(compact_space_error(
        fmt::format("Compact space of {} ranges in {} bytes", *count, cursor.size())));
  }
  std::vector<std::pair<uint128, uint128>> ranges;
  ranges.reserve(*count);
  uint128 previous_end = 0;
  for (uint64_t i = 0; i < *count; ++i) {
    auto delta = common::VIntU128::deserialize_u128(cursor);
    if (!delta) return std::unexpected(delta.error());
    auto length = common::VIntU128::deserialize_u128(cursor);
    if (!length) return std::unexpected(length.error());
    // Every range after the first starts above the end of the one before.
    if ((i > 0 && *delta == 0) || *delta > kU128Max - previous_end) {
      return std::unexpected(
          compact_space_error("Compact space ranges overlap or leave the space"));
    }
    const uint128 start = i == 0 ? *delta : previous_end + *delta;
    if (*length > kU128Max - start) {
      return std::unexpected(compact_space_error("Compact space range leaves the space"));
    }
    ranges.emplace_back(start, start + *length);
    previous_end = start + *length;
  }
  std::optional<std::vector<RangeMapping>> mapped = number_ranges(ranges);
  if (!mapped) {
    return std::unexpected(compact_space_error("Compact space covers 2^32 values or more"));
  }
  return CompactSpace(std::move(*mapped));
}

}  // namespace skelvan::columnar
