#include "skelvan/columnar/line.h"

#include "skelvan/common/vint.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::columnar {

namespace {

constexpr uint64_t kMidPoint = uint64_t{1} << 63;
constexpr uint64_t kU32Span = uint64_t{1} << 32;

// The training over any random-access source of n values.
template <class Get>
Line train_over(uint32_t n, const Get& get) {
  SKELVAN_CHECK(n > 0, "Line::train needs at least one value");
  Line line;
  if (n == 1) return line;
  const uint64_t y0 = get(0);
  const uint64_t y1 = get(n - 1);
  const uint64_t m = n - 1;
  const uint64_t rise = y1 - y0;
  if (rise <= kMidPoint) {
    line.slope = rise >= kU32Span ? 0 : (rise << 32) / m;
  } else {
    const uint64_t fall = y0 - y1;
    line.slope = fall >= kU32Span ? 0 : ~((fall << 32) / m);
  }
  // The intercept is the offset c(i) = y(i) - line(i) whose distance above
  // y0 - (2^32 - 1) is smallest, the first of equals winning; every value
  // then lies on or above the line unless the offsets span 2^64.
  const uint64_t shift = y0 - (kU32Span - 1);
  uint64_t best = y0;
  uint64_t best_key = best - shift;
  for (uint32_t i = 1; i < n; ++i) {
    const uint64_t candidate = get(i) - line.eval(i);
    const uint64_t key = candidate - shift;
    if (key < best_key) {
      best = candidate;
      best_key = key;
    }
  }
  line.intercept = best;
  return line;
}

}  // namespace

Line Line::train(std::span<const uint64_t> values) {
  SKELVAN_CHECK(values.size() <= UINT32_MAX, "Line::train over more than 2^32 values");
  return train_over(static_cast<uint32_t>(values.size()), [&](uint32_t i) { return values[i]; });
}

Line Line::train(const ColumnValues<uint64_t>& values) {
  return train_over(values.num_vals(), [&](uint32_t i) { return values.get_val(i); });
}

size_t Line::num_bytes() const {
  return common::VInt::num_bytes(slope) + common::VInt::num_bytes(intercept);
}

void Line::serialize_into(std::vector<uint8_t>& out) const {
  common::VInt::serialize_into_vec(slope, out);
  common::VInt::serialize_into_vec(intercept, out);
}

IoResult<Line> Line::deserialize(std::span<const uint8_t>& cursor) {
  auto slope = common::VInt::deserialize_u64(cursor);
  if (!slope) return std::unexpected(slope.error());
  auto intercept = common::VInt::deserialize_u64(cursor);
  if (!intercept) return std::unexpected(intercept.error());
  return Line{*slope, *intercept};
}

}  // namespace skelvan::columnar
