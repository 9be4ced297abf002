// Costs of the column value codecs over 1,000,000 values: reading single rows
// at random (a hit's fast values), range searches over every row (fast-field
// range queries) and writing with the codec selection. Items are values, so
// the reported items/s is values/s.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "skelvan/columnar/codec_type.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/columnar/monotonic_mapping.h"
#include "skelvan/columnar/u64_based_column_values.h"
#include "skelvan/common/write.h"

namespace {

using skelvan::columnar::CodecType;
using skelvan::columnar::ColumnValues;
using skelvan::columnar::SliceIterable;

// Times reading, searching and writing of encoded columns on repeatable data. values_for makes the
// numbers from a fixed seed, and open_column encodes them with one given codec and loads them back
// for the read and range benchmarks. The typed read does its own loading to get signed values,
// while the write benchmark passes a list of candidate codecs instead of one. Data, row numbers
// and range bounds are prepared before the timed loops.
constexpr uint32_t kNumValues = 1'000'000;

// Values that suit each codec: random 20-bit sizes (bit-packed), start
// offsets of a multivalued column growing by 0 to 3 per row (linear), and
// modification times in seconds rising with jitter (blockwise linear).
std::vector<uint64_t> values_for(CodecType codec, uint32_t width = 20) {
  std::mt19937_64 rng(42);
  std::vector<uint64_t> values(kNumValues);
  switch (codec) {
    case CodecType::kBitpacked: {
      // Shifting a 64-bit value by 64 is undefined, so full width has its own mask. Width 20 gives
      // 1,048,575, the largest value drawn.
      const uint64_t mask = width == 64 ? UINT64_MAX : (uint64_t{1} << width) - 1;
      for (uint64_t& v : values) v = rng() & mask;
      break;
    }
    case CodecType::kLinear: {
      uint64_t offset = 0;
      for (uint64_t& v : values) {
        // Stored before the step is added, so the first offset is 0. A step of 0 repeats the
        // previous offset, as for a row without values.
        v = offset;
        offset += rng() % 4;
      }
      break;
    }
    case CodecType::kBlockwiseLinear: {
      int64_t t = 1'700'000'000;
      for (uint64_t& v : values) {
        t += static_cast<int64_t>(rng() % 120);
        // The codecs take unsigned values, so the signed time goes through the mapping that a
        // column loaded as int64_t reverses.
        v = skelvan::columnar::MonotonicallyMappableToU64<int64_t>::to_u64(t);
      }
      break;
    }
  }
  return values;
}

// Returns null when encoding or loading fails, so callers must test the result. The column is
// loaded from the writer's bytes, not from values, so a temporary vector may be passed.
std::shared_ptr<const ColumnValues<uint64_t>> open_column(const std::vector<uint64_t>& values,
                                                          CodecType codec) {
  skelvan::common::VecWriter writer;
  // A list of one leaves the serializer nothing to choose between, so the codec under test is the
  // one used.
  const std::array codecs = {codec};
  if (!skelvan::columnar::serialize_u64_based_column_values(SliceIterable<uint64_t>(values), codecs,
                                                            writer)) {
    return nullptr;
  }
  auto column = skelvan::columnar::load_u64_based_column_values<uint64_t>(
      skelvan::ownedbytes::OwnedBytes::from_vec(writer.take()));
  return column ? *column : nullptr;
}

void BM_GetValRandomRow(benchmark::State& state) {
  const auto codec = static_cast<CodecType>(state.range(0));
  const auto column = open_column(values_for(codec), codec);
  if (!column) return state.SkipWithError("encoding failed");
  std::mt19937 rng(7);
  // A power of two, so the index wraps with a mask instead of a division: (65,535 + 1) & 65,535 is
  // 0. The rows are drawn up front to keep the generator out of the timing.
  std::vector<uint32_t> rows(1 << 16);
  for (uint32_t& r : rows) r = rng() % kNumValues;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(column->get_val(rows[i]));
    i = (i + 1) & (rows.size() - 1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GetValRandomRow)
    ->ArgName("codec")
    ->Arg(static_cast<int>(CodecType::kBitpacked))
    ->Arg(static_cast<int>(CodecType::kLinear))
    ->Arg(static_cast<int>(CodecType::kBlockwiseLinear));

// A typed i64 read, the way a hit's "modified_at" is read.
void BM_GetValRandomRowI64(benchmark::State& state) {
  const auto codec = static_cast<CodecType>(state.range(0));
  skelvan::common::VecWriter writer;
  const std::array codecs = {codec};
  // The data stays time-like whatever the codec argument says, so both codecs are compared on the
  // same values.
  const auto values = values_for(CodecType::kBlockwiseLinear);
  (void)skelvan::columnar::serialize_u64_based_column_values(SliceIterable<uint64_t>(values),
                                                             codecs, writer);
  // Loading as int64_t makes get_val return the signed time, so the cost of mapping back is part
  // of the timing.
  auto column = skelvan::columnar::load_u64_based_column_values<int64_t>(
      skelvan::ownedbytes::OwnedBytes::from_vec(writer.take()));
  if (!column) return state.SkipWithError("encoding failed");
  std::mt19937 rng(7);
  std::vector<uint32_t> rows(1 << 16);
  for (uint32_t& r : rows) r = rng() % kNumValues;
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize((*column)->get_val(rows[i]));
    i = (i + 1) & (rows.size() - 1);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_GetValRandomRowI64)
    ->ArgName("codec")
    ->Arg(static_cast<int>(CodecType::kBitpacked))
    ->Arg(static_cast<int>(CodecType::kBlockwiseLinear));

// A range selecting about a tenth of the values, searched over all rows.
void range_search(benchmark::State& state, CodecType codec, uint32_t width) {
  // width matters only for bit-packed data; values_for ignores it for the other codecs.
  const auto values = values_for(codec, width);
  const auto column = open_column(values, codec);
  if (!column) return state.SkipWithError("encoding failed");
  // Bounds come from a sorted copy, since the column must keep its row order. Positions 500,000
  // and 600,000 enclose about a tenth of the rows when values are mostly distinct. With many
  // duplicates, as at width 1, the share can be far from that, so read the time together with the
  // hits counter.
  std::vector<uint64_t> sorted = values;
  std::ranges::sort(sorted);
  const uint64_t low = sorted[kNumValues / 2];
  const uint64_t high = sorted[kNumValues / 2 + kNumValues / 10];
  std::vector<uint32_t> hits;
  // Room for every row, so even a range matching all of them need not grow the buffer while timed.
  hits.reserve(kNumValues);
  for (auto _ : state) {
    hits.clear();
    column->get_row_ids_for_value_range({low, high}, {0, kNumValues}, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["hits"] = static_cast<double>(hits.size());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNumValues);
}

void BM_RangeSearch(benchmark::State& state) {
  range_search(state, static_cast<CodecType>(state.range(0)), 20);
}
BENCHMARK(BM_RangeSearch)
    ->ArgName("codec")
    ->Arg(static_cast<int>(CodecType::kBitpacked))
    ->Arg(static_cast<int>(CodecType::kLinear))
    ->Arg(static_cast<int>(CodecType::kBlockwiseLinear))
    ->Unit(benchmark::kMillisecond);

// Bit-packed range search by width: up to 32 bits the 32-value block decode,
// above it row by row.
void BM_RangeSearchBitpackedWidth(benchmark::State& state) {
  range_search(state, CodecType::kBitpacked, static_cast<uint32_t>(state.range(0)));
}
BENCHMARK(BM_RangeSearchBitpackedWidth)
    ->ArgName("width")
    ->Arg(1)
    ->Arg(8)
    ->Arg(20)
    ->Arg(32)
    ->Arg(40)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond);

// Writing: statistics, both candidates' estimates, and the chosen codec.
void BM_SerializeColumnValues(benchmark::State& state) {
  // Here the argument picks the shape of the data, not the codec written; the serializer chooses
  // that from the candidates.
  const auto codec = static_cast<CodecType>(state.range(0));
  const auto values = values_for(codec);
  const bool offsets = codec == CodecType::kLinear;
  // Rising offsets are offered the start-offset candidates, other data the general ones. Both
  // branches are converted to a span so that the conditional has a single type.
  const std::span<const CodecType> candidates =
      offsets ? std::span<const CodecType>(skelvan::columnar::kStartOffsetCodecs)
              : std::span<const CodecType>(skelvan::columnar::kColumnValuesCodecs);
  for (auto _ : state) {
    // A fresh writer per pass keeps output from piling up, so bytes is the size of one encoded
    // column. Its allocations count towards the time.
    skelvan::common::VecWriter writer;
    auto done = skelvan::columnar::serialize_u64_based_column_values(SliceIterable<uint64_t>(values),
                                                                     candidates, writer);
    benchmark::DoNotOptimize(done);
    state.counters["bytes"] = static_cast<double>(writer.bytes().size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kNumValues);
}
BENCHMARK(BM_SerializeColumnValues)
    ->ArgName("data")
    ->Arg(static_cast<int>(CodecType::kBitpacked))
    ->Arg(static_cast<int>(CodecType::kLinear))
    ->Arg(static_cast<int>(CodecType::kBlockwiseLinear))
    ->Unit(benchmark::kMillisecond);

}  // namespace
