// Costs of the column indexes on the search path over 1,000,000 documents:
// opening an optional index, rank, membership and rank-if-present at random documents (a hit's
// value row), a select cursor over every value row in order, and the row mapping of a range query's
// windows. Densities from a few sparse blocks to nearly full dense ones. Items are queries (or
// documents for the window walk). Then the compact-space codec of IP columns over 1,000,000 rows:
// single rows at random and a range search over every row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "skelvan/columnar/column_index.h"
#include "skelvan/columnar/column_index_serializer.h"
#include "skelvan/columnar/iterable.h"
#include "skelvan/columnar/optional_index.h"
#include "skelvan/columnar/u128_based_column_values.h"
#include "skelvan/common/write.h"

namespace {

using skelvan::columnar::ColumnIndex;
using skelvan::columnar::OptionalIndex;
using skelvan::columnar::SerializableColumnIndex;
using skelvan::columnar::SliceIterable;

constexpr uint32_t kNumDocs = 1'000'000;

// Densities in thousandths: 1 and 50 give sparse blocks, 100 sits just above
// the dense threshold (7.8%), 500 and 990 are dense.
const std::vector<int64_t> kDensities = {1, 50, 100, 500, 990};

// The bytes of an optional index holding each document with the given
// probability.
std::vector<uint8_t> index_bytes(int64_t per_mille) {
  std::mt19937 rng(1);
  std::bernoulli_distribution keep(static_cast<double>(per_mille) / 1000.0);
  std::vector<uint32_t> docs;
  for (uint32_t d = 0; d < kNumDocs; ++d) {
    if (keep(rng)) docs.push_back(d);
  }
  SliceIterable<uint32_t> rows(docs);
  skelvan::common::VecWriter writer;
  (void)serialize_column_index(SerializableColumnIndex::optional(rows, kNumDocs), writer);
  return writer.take();
}

ColumnIndex make_index(int64_t per_mille) {
  return *skelvan::columnar::open_column_index(
      skelvan::ownedbytes::OwnedBytes::from_vec(index_bytes(per_mille)));
}

std::vector<uint32_t> random_docs() {
  std::mt19937 rng(2);
  std::uniform_int_distribution<uint32_t> doc(0, kNumDocs - 1);
  std::vector<uint32_t> docs(4096);
  for (uint32_t& d : docs) d = doc(rng);
  return docs;
}

// Opening an optional index, which checks every block against its meta
// (numeric columns are opened afresh for each search). Items are documents
// covered.
void BM_OpenOptional(benchmark::State& state) {
  const auto bytes = skelvan::ownedbytes::OwnedBytes::from_vec(index_bytes(state.range(0)));
  for (auto _ : state) {
    auto index = skelvan::columnar::open_column_index(bytes);
    benchmark::DoNotOptimize(index);
  }
  state.SetItemsProcessed(state.iterations() * kNumDocs);
}
BENCHMARK(BM_OpenOptional)->ArgsProduct({kDensities});

void BM_Rank(benchmark::State& state) {
  const ColumnIndex column = make_index(state.range(0));
  const OptionalIndex& index = *column.optional_index();
  const std::vector<uint32_t> docs = random_docs();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.rank(docs[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Rank)->ArgsProduct({kDensities});

void BM_Contains(benchmark::State& state) {
  const ColumnIndex column = make_index(state.range(0));
  const OptionalIndex& index = *column.optional_index();
  const std::vector<uint32_t> docs = random_docs();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.contains(docs[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Contains)->ArgsProduct({kDensities});

// A hit's value rows through the column index.
void BM_ValueRowIds(benchmark::State& state) {
  const ColumnIndex column = make_index(state.range(0));
  const std::vector<uint32_t> docs = random_docs();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(column.value_row_ids(docs[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValueRowIds)->ArgsProduct({kDensities});

// Every value row in order through one cursor.
void BM_SelectAscending(benchmark::State& state) {
  const ColumnIndex column = make_index(state.range(0));
  const OptionalIndex& index = *column.optional_index();
  for (auto _ : state) {
    auto cursor = index.select_cursor();
    uint32_t sum = 0;
    for (uint32_t r = 0; r < index.num_non_nulls(); ++r) sum += cursor.select(r);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * column.optional_index()->num_non_nulls());
}
BENCHMARK(BM_SelectAscending)->ArgsProduct({kDensities});

// A range query's walk: windows of 4,096 documents mapped to rows, every
// third row kept as a match and turned back into documents.
void BM_WindowWalk(benchmark::State& state) {
  const ColumnIndex column = make_index(state.range(0));
  std::vector<uint32_t> rows;
  rows.reserve(4096);
  for (auto _ : state) {
    for (uint32_t start = 0; start < kNumDocs; start += 4096) {
      const auto range = column.docid_range_to_rowids(start, start + 4096);
      rows.clear();
      for (uint32_t r = range.start; r < range.end; r += 3) rows.push_back(r);
      column.select_batch_in_place(start, rows);
      benchmark::DoNotOptimize(rows.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kNumDocs);
}
BENCHMARK(BM_WindowWalk)->ArgsProduct({kDensities});

// Addresses in 50 subnets of 2,000 hosts each: a sparse 128-bit space.
std::shared_ptr<const skelvan::columnar::ColumnValues<uint64_t>> open_ip_codes(
    std::vector<skelvan::columnar::uint128>* values) {
  std::mt19937_64 rng(3);
  std::vector<skelvan::columnar::uint128> subnets;
  for (int i = 0; i < 50; ++i)
    subnets.push_back((skelvan::columnar::uint128{rng()} << 64) | (rng() << 16));
  values->resize(kNumDocs);
  for (auto& v : *values) v = subnets[rng() % subnets.size()] + rng() % 2'000;
  SliceIterable<skelvan::columnar::uint128> source(*values);
  skelvan::common::VecWriter writer;
  (void)skelvan::columnar::serialize_column_values_u128(source, writer);
  return *skelvan::columnar::open_u128_as_compact_u64(
      skelvan::ownedbytes::OwnedBytes::from_vec(writer.take()));
}

void BM_CompactSpaceGetVal(benchmark::State& state) {
  std::vector<skelvan::columnar::uint128> values;
  auto codes = open_ip_codes(&values);
  const auto& decompressor =
      static_cast<const skelvan::columnar::CompactSpaceU64Accessor&>(*codes).decompressor();
  const std::vector<uint32_t> rows = random_docs();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decompressor.get_val(rows[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompactSpaceGetVal);

// A range of 2,000 addresses in one subnet, over every row.
void BM_CompactSpaceRangeSearch(benchmark::State& state) {
  std::vector<skelvan::columnar::uint128> values;
  auto codes = open_ip_codes(&values);
  const auto& decompressor =
      static_cast<const skelvan::columnar::CompactSpaceU64Accessor&>(*codes).decompressor();
  const skelvan::columnar::uint128 low = values[0] - values[0] % 2'000;
  std::vector<uint32_t> hits;
  for (auto _ : state) {
    decompressor.get_row_ids_for_value_range({low, low + 1'999}, {0, kNumDocs}, hits);
    benchmark::DoNotOptimize(hits.data());
  }
  state.SetItemsProcessed(state.iterations() * kNumDocs);
}
BENCHMARK(BM_CompactSpaceRangeSearch);

}  // namespace
