// Latency of range queries on the fast i64 field "modified_at" of 100,000
// notes in one segment written by the segment writer: modification times
// spread over three years with recent notes more common (as in a vault
// that grows), drawn from a fixed seed. Each query builds its weight and
// walks its matches: the whole walk (count) for windows of a day, a week, a
// month and a year ending now, and only the first ten matches, as a search
// that stops early does. Reported: the median and 99th percentile latency
// (p50_us, p99_us) and the matches per query.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "skelvan/core/searcher.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/document/document.h"
#include "skelvan/index/index.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_writer.h"
#include "skelvan/query/range_query.h"
#include "skelvan/schema/schema.h"

namespace {

namespace sk = skelvan;

constexpr uint32_t kNotes = 100'000;
constexpr int64_t kDay = 86'400;
constexpr int64_t kNow = 1'780'000'000;  // seconds since the epoch, in 2026
constexpr sk::schema::Field kModified{0};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "range bench: %s failed\n", what);
    std::abort();
  }
}

struct Index {
  std::filesystem::path folder;
  std::optional<sk::index::Index> index;
  std::optional<sk::core::Searcher> searcher;

  ~Index() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

std::unique_ptr<Index> build_index() {
  auto built = std::make_unique<Index>();
  std::string pattern = (std::filesystem::temp_directory_path() / "range-bench-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  built->folder = pattern;

  sk::schema::SchemaBuilder builder;
  builder.add_field(
      sk::schema::FieldEntry::new_i64("modified_at", sk::schema::NumericOptions{.fast = true}));
  const sk::schema::Schema schema = std::move(builder).build();
  auto dir = sk::directory::MmapDirectory::open(built->folder);
  check(dir.has_value(), "opening the folder");
  auto index = sk::index::Index::open_or_create(std::move(*dir), schema);
  check(index.has_value(), "creating the index");
  built->index.emplace(std::move(*index));

  sk::index::Segment segment = built->index->new_segment();
  auto writer = sk::indexer::SegmentWriter::for_segment(50'000'000, segment);
  check(writer.has_value(), "the segment writer");
  std::mt19937_64 rng(1);
  // Ages in days, most notes recent: an exponential law with a mean of
  // 200 days, cut at three years.
  std::exponential_distribution<double> age_days(1.0 / 200);
  for (uint32_t i = 0; i < kNotes; ++i) {
    const double days = std::min(age_days(rng), 3 * 365.0);
    sk::document::SkelvanDocument doc;
    doc.add_i64(kModified, kNow - static_cast<int64_t>(days * kDay));
    check(writer->add_document(sk::indexer::AddOperation{i, std::move(doc)}).has_value(), "add");
  }
  check(std::move(*writer).finalize().has_value(), "finalize");
  sk::index::Segment finished = std::move(segment).with_max_doc(kNotes);
  finished.meta().untrack_temp_docstore();
  auto reader = sk::core::SegmentReader::open(finished);
  check(reader.has_value(), "opening the segment");
  std::vector<sk::core::SegmentReader> readers{std::move(*reader)};
  auto generation = std::make_shared<const sk::core::SearcherGeneration>(
      sk::core::SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = sk::core::Searcher::create(*built->index, std::move(readers), generation, 10);
  check(searcher.has_value(), "the searcher");
  built->searcher.emplace(std::move(*searcher));
  return built;
}

const Index& shared_index() {
  static const std::unique_ptr<Index> index = build_index();
  return *index;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Args: the window in days, and how many matches to take (0: all).
void BM_ModifiedAtRange(benchmark::State& state) {
  const sk::core::Searcher& searcher = *shared_index().searcher;
  const sk::core::SegmentReader& reader = searcher.segment_reader(0);
  const int64_t window = state.range(0) * kDay;
  const auto take = static_cast<uint32_t>(state.range(1));
  std::vector<double> latencies_us;
  uint64_t matched = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto query = sk::query::RangeQuery::new_i64("modified_at", kNow - window, kNow + 1);
    auto weight = query.weight(sk::query::ScoringContext::disabled_from_searcher(searcher));
    check(weight.has_value(), "the weight");
    auto scorer = (*weight)->scorer(reader, 1.0f);
    check(scorer.has_value(), "the scorer");
    uint32_t seen = 0;
    for (sk::DocId doc = (*scorer)->doc(); doc != sk::DOC_SET_END && (take == 0 || seen < take);
         doc = (*scorer)->advance()) {
      ++seen;
    }
    benchmark::DoNotOptimize(seen);
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    matched = seen;
  }
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["matches"] = static_cast<double>(matched);
}
BENCHMARK(BM_ModifiedAtRange)
    ->ArgNames({"days", "take"})
    ->Args({1, 0})
    ->Args({7, 0})
    ->Args({30, 0})
    ->Args({365, 0})
    ->Args({7, 10})
    ->Args({365, 10})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
