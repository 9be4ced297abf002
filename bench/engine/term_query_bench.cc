// Latency of a top-10 term query on the body field of 100,000 generated
// notes (body_index.h): the index in one segment and in eight. Each query
// builds its weight from the searcher's statistics, runs the pruning loop
// over every segment with a top-10 collector, and merges the segments'
// hits. Reported: the median and 99th percentile latency over the query mix
// (p50_us, p99_us), and the same with pruning off (every document scored).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "body_index.h"
#include "skelvan/query/term_query.h"

namespace {

using namespace body_index;  // NOLINT: the benchmark's index

// Args: the number of segments, and whether to prune.
void BM_TermQueryTop10(benchmark::State& state) {
  const Vault& vault = vault_of(static_cast<uint32_t>(state.range(0)));
  const bool prune = state.range(1) != 0;
  const sk::core::Searcher& searcher = *vault.searcher;
  std::vector<double> latencies_us;
  std::vector<Hit> hits;
  size_t next = 0;
  for (auto _ : state) {
    const std::string& text = vault.query_terms[next++ % vault.query_terms.size()];
    const auto start = std::chrono::steady_clock::now();
    const sk::query::TermQuery query(sk::schema::Term::from_field_text(kBody, text),
                                     sk::schema::IndexRecordOption::kWithFreqs);
    auto weight = query.specialized_weight(sk::query::ScoringContext::enabled(searcher, searcher));
    check(weight.has_value(), "building the weight");
    benchmark::DoNotOptimize(top_hits(*weight, searcher, prune, hits));
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["segments"] = static_cast<double>(searcher.segment_readers().size());
}
BENCHMARK(BM_TermQueryTop10)
    ->ArgNames({"segments", "prune"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({8, 1})
    ->Args({8, 0})
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
