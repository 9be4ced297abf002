// Merging the columnar files of two segments of 500,000 rows each, with the
// columns a note index typically has: an unsigned modification time rising
// with jitter, a signed size-like number, and a string from a vocabulary of
// 2,000 words (one per row). Stacked (no deletions) and shuffled over the
// live rows (every tenth row deleted). The rows/s counter counts output rows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "skelvan/columnar/columnar_reader.h"
#include "skelvan/columnar/columnar_writer.h"
#include "skelvan/columnar/merge_columnar.h"
#include "skelvan/common/bit_set.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"

namespace {

using skelvan::columnar::ColumnarReader;
using skelvan::columnar::ColumnarWriter;
using skelvan::columnar::ColumnType;
using skelvan::columnar::MergeRowOrder;
using skelvan::columnar::NumericalValue;
using skelvan::columnar::RequiredColumn;
using skelvan::columnar::ShuffledMergeOrder;
using skelvan::columnar::StackMergeOrder;

constexpr uint32_t kRowsPerSegment = 500'000;

// The seed fixes the whole segment, so runs are repeatable. The 2,000 words are drawn with
// replacement from 100,000 numbers, so some can repeat and the distinct count may be a little
// lower.
ColumnarReader make_segment(uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::string> words;
  for (int i = 0; i < 2'000; ++i) words.push_back("word" + std::to_string(rng() % 100'000));
  ColumnarWriter writer;
  writer.record_column_type("modified", ColumnType::kU64, false);
  writer.record_column_type("delta", ColumnType::kI64, false);
  uint64_t modified = 1'700'000'000;
  for (uint32_t row = 0; row < kRowsPerSegment; ++row) {
    // Steps of 0 to 119 keep the column non-decreasing, with repeats possible. Each segment
    // restarts from the same base, so the two segments' value ranges overlap.
    modified += rng() % 120;
    writer.record_numerical(row, "modified", NumericalValue::u64(modified));
    // The cast must come before the subtraction: the remainder is unsigned, so 5 - 10'000 would
    // wrap to a huge number instead of giving -9'995. Values run from -10'000 to 9'999.
    writer.record_numerical(row, "delta",
                            NumericalValue::i64(static_cast<int64_t>(rng() % 20'000) - 10'000));
    writer.record_str(row, "word", words[rng() % words.size()]);
  }
  skelvan::common::VecWriter out;
  if (!writer.serialize(kRowsPerSegment, std::nullopt, out)) std::abort();
  auto reader = ColumnarReader::open(skelvan::common::FileSlice::from(out.take()));
  if (!reader) std::abort();
  return std::move(*reader);
}

// Built once, on the first call. Both benchmarks make that call while preparing the merge order,
// so building the segments stays outside the timed loop.
const std::vector<ColumnarReader>& segments() {
  static const std::vector<ColumnarReader> readers = {make_segment(1), make_segment(2)};
  return readers;
}

// Every tenth row deleted.
skelvan::common::ReadOnlyBitSet alive_rows() {
  auto set = skelvan::common::BitSet::with_max_value_and_full(kRowsPerSegment);
  // Clears rows 0, 10, ... 499'990, which is 50'000 rows, and leaves 450'000 alive.
  for (uint32_t row = 0; row < kRowsPerSegment; row += 10) set.remove(row);
  skelvan::common::VecWriter out;
  if (!set.serialize(out)) std::abort();
  auto read =
      skelvan::common::ReadOnlyBitSet::open(skelvan::ownedbytes::OwnedBytes::from_vec(out.take()));
  if (!read) std::abort();
  return *read;
}

void run_merge(benchmark::State& state, const MergeRowOrder& order) {
  // Names and types must match what make_segment records.
  const std::vector<RequiredColumn> required = {
      {"modified", ColumnType::kU64}, {"delta", ColumnType::kI64}, {"word", ColumnType::kStr}};
  size_t bytes = 0;
  for (auto _ : state) {
    // A new writer for each iteration keeps the size to one merge's output; growing its buffer is
    // part of the measured time.
    skelvan::common::VecWriter out;
    if (!skelvan::columnar::merge_columnar(segments(), required, order, out)) std::abort();
    bytes = out.bytes().size();
    benchmark::DoNotOptimize(bytes);
  }
  // kIsRate divides the total by the elapsed time. One iteration counts 1'000'000 rows when
  // stacked and 900'000 with the deletions.
  state.counters["rows/s"] = benchmark::Counter(
      static_cast<double>(order.num_rows()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.counters["file_bytes"] = static_cast<double>(bytes);
}

void BM_MergeStacked(benchmark::State& state) {
  run_merge(state, StackMergeOrder::stack(segments()));
}
BENCHMARK(BM_MergeStacked)->Unit(benchmark::kMillisecond);

void BM_MergeShuffledWithDeletes(benchmark::State& state) {
  const MergeRowOrder order =
      ShuffledMergeOrder::over_alive_rows(segments(), {alive_rows(), alive_rows()});
  run_merge(state, order);
}
BENCHMARK(BM_MergeShuffledWithDeletes)->Unit(benchmark::kMillisecond);

}  // namespace
