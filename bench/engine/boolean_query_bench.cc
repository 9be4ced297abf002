// Latency of top-10 boolean queries of two and three terms on the body
// field of 100,000 generated notes (body_index.h), in one segment and in
// eight: every term optional (OR) or every term required (AND), each with
// the pruning loop (block_wand for OR; for AND the collector's threshold
// over the intersection) and with every matching document scored. The
// terms of a query are consecutive draws of the query mix, so common words
// meet rarer ones as in typed queries. Reported: the median and 99th
// percentile latency (p50_us, p99_us).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "body_index.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/term_query.h"

namespace {

using namespace body_index;  // NOLINT: the benchmark's index

// Args: the number of segments, the number of terms, whether every term is
// required (AND) rather than optional (OR), and whether to prune.
void BM_BooleanQueryTop10(benchmark::State& state) {
  const Vault& vault = vault_of(static_cast<uint32_t>(state.range(0)));
  const auto num_terms = static_cast<size_t>(state.range(1));
  const sk::query::Occur occur =
      state.range(2) != 0 ? sk::query::Occur::kMust : sk::query::Occur::kShould;
  const bool prune = state.range(3) != 0;
  const sk::core::Searcher& searcher = *vault.searcher;
  std::vector<double> latencies_us;
  std::vector<Hit> hits;
  size_t next = 0;
  size_t matched = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<sk::query::BooleanQuery::Clause> clauses;
    for (size_t t = 0; t < num_terms; ++t) {
      const std::string& text = vault.query_terms[next++ % vault.query_terms.size()];
      clauses.emplace_back(occur, std::make_unique<sk::query::TermQuery>(
                                      sk::schema::Term::from_field_text(kBody, text),
                                      sk::schema::IndexRecordOption::kWithFreqs));
    }
    const sk::query::BooleanQuery query(std::move(clauses));
    auto weight = query.weight(sk::query::ScoringContext::enabled(searcher, searcher));
    check(weight.has_value(), "building the weight");
    matched += top_hits(**weight, searcher, prune, hits);
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  benchmark::DoNotOptimize(matched);
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
}
BENCHMARK(BM_BooleanQueryTop10)
    ->ArgNames({"segments", "terms", "and", "prune"})
    ->ArgsProduct({{1, 8}, {2, 3}, {0, 1}, {1, 0}})
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
