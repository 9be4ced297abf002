// Costs of the columnar writer over 1,000,000 rows of a note-like segment:
// recording the values of every row, and writing the columnar file. Items are
// rows, so the reported items/s is rows/s; bytes are those of the file
// written.
//
// The columns: a modification date and a size on every row, a numeric
// rating on a third of the rows, one to three tags per row out of 1,000, and
// (in the _WithAddresses variants) an IPv4 address on every row.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "skelvan/columnar/column_operation.h"
#include "skelvan/columnar/columnar_writer.h"
#include "skelvan/columnar/numerical_value.h"
#include "skelvan/common/date_time.h"
#include "skelvan/common/write.h"

namespace {

using skelvan::columnar::ColumnarWriter;
using skelvan::columnar::ColumnType;
using skelvan::columnar::Ipv6Addr;
using skelvan::columnar::NumericalValue;

constexpr uint32_t kNumRows = 1'000'000;

// The values of one row, drawn up front so that the timing holds only the
// writer's work.
struct Row {
  int64_t modified_nanos;
  uint64_t size;
  double rating;  // NaN for none
  std::array<uint32_t, 3> tags;
  uint8_t num_tags;
  Ipv6Addr address;
};

const std::vector<Row>& rows() {
  static const std::vector<Row> kRows = [] {
    std::mt19937_64 rng(7);
    std::vector<Row> rows(kNumRows);
    int64_t modified = int64_t{1'700'000'000} * 1'000'000'000;
    for (Row& row : rows) {
      modified += static_cast<int64_t>(rng() % 120'000'000'000);
      row.modified_nanos = modified;
      row.size = rng() % 65'536;
      row.rating = rng() % 3 == 0 ? static_cast<double>(rng() % 50) / 10 : std::nan("");
      row.num_tags = static_cast<uint8_t>(1 + rng() % 3);
      for (uint32_t& tag : row.tags) tag = static_cast<uint32_t>(rng() % 1'000);
      row.address = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168,
                     static_cast<uint8_t>(rng() % 16), static_cast<uint8_t>(rng())};
    }
    return rows;
  }();
  return kRows;
}

const std::vector<std::string>& tag_names() {
  static const std::vector<std::string> kNames = [] {
    std::vector<std::string> names;
    for (int i = 0; i < 1'000; ++i) names.push_back("project/topic-" + std::to_string(i));
    return names;
  }();
  return kNames;
}

void record_all(ColumnarWriter& writer, bool with_addresses) {
  const std::vector<std::string>& names = tag_names();
  writer.record_column_type("size", ColumnType::kU64, false);
  writer.record_column_type("rating", ColumnType::kF64, false);
  writer.record_column_type("tags", ColumnType::kStr, true);
  uint32_t row_id = 0;
  for (const Row& row : rows()) {
    writer.record_datetime(row_id, "modified",
                           skelvan::common::DateTime::from_timestamp_nanos(row.modified_nanos));
    writer.record_numerical(row_id, "size", NumericalValue::u64(row.size));
    if (!std::isnan(row.rating)) {
      writer.record_numerical(row_id, "rating", NumericalValue::f64(row.rating));
    }
    for (uint8_t t = 0; t < row.num_tags; ++t) writer.record_str(row_id, "tags", names[row.tags[t]]);
    if (with_addresses) writer.record_ip_addr(row_id, "address", row.address);
    ++row_id;
  }
}

void record(benchmark::State& state, bool with_addresses) {
  rows();
  tag_names();
  for (auto _ : state) {
    ColumnarWriter writer;
    record_all(writer, with_addresses);
    benchmark::DoNotOptimize(writer.mem_usage());
  }
  state.SetItemsProcessed(state.iterations() * kNumRows);
}

void BM_Record(benchmark::State& state) { record(state, false); }
BENCHMARK(BM_Record)->Unit(benchmark::kMillisecond);
void BM_Record_WithAddresses(benchmark::State& state) { record(state, true); }
BENCHMARK(BM_Record_WithAddresses)->Unit(benchmark::kMillisecond);

// serialize() alone: the writer is filled again, untimed, before each file.
void serialize(benchmark::State& state, bool with_addresses, bool sorted) {
  rows();
  tag_names();
  size_t file_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ColumnarWriter writer;
    record_all(writer, with_addresses);
    std::vector<uint32_t> mapping;
    if (sorted) {
      const std::vector<uint32_t> order = writer.sort_order("size", kNumRows, false);
      mapping.resize(kNumRows);
      for (uint32_t position = 0; position < kNumRows; ++position) mapping[order[position]] = position;
    }
    // Room for the whole file up front, as a file sink would not copy.
    std::vector<uint8_t> buffer;
    buffer.reserve(size_t{32} << 20);
    skelvan::common::VecWriter out(std::move(buffer));
    state.ResumeTiming();
    const auto row_mapping =
        sorted ? std::optional<std::span<const uint32_t>>(mapping) : std::nullopt;
    if (!writer.serialize(kNumRows, row_mapping, out)) state.SkipWithError("serialize failed");
    file_bytes = out.bytes().size();
  }
  state.SetItemsProcessed(state.iterations() * kNumRows);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_bytes));
  state.counters["file_MB"] = static_cast<double>(file_bytes) / 1e6;
}

void BM_Serialize(benchmark::State& state) { serialize(state, false, false); }
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_Serialize_WithAddresses(benchmark::State& state) { serialize(state, true, false); }
BENCHMARK(BM_Serialize_WithAddresses)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_Serialize_SortedBySize(benchmark::State& state) { serialize(state, false, true); }
BENCHMARK(BM_Serialize_SortedBySize)->Unit(benchmark::kMillisecond)->Iterations(5);

// The whole life of a segment's writer: recording then writing.
void BM_RecordAndSerialize(benchmark::State& state) {
  rows();
  tag_names();
  for (auto _ : state) {
    ColumnarWriter writer;
    record_all(writer, false);
    skelvan::common::VecWriter out;
    if (!writer.serialize(kNumRows, std::nullopt, out)) state.SkipWithError("serialize failed");
    benchmark::DoNotOptimize(out.bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kNumRows);
}
BENCHMARK(BM_RecordAndSerialize)->Unit(benchmark::kMillisecond);

}  // namespace
