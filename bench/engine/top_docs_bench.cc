// Latency of whole top-10 searches through the collectors on the body field
// of 100,000 generated notes (body_index.h), in one segment and in eight:
// a term query, and a two-term boolean query with both terms optional (OR)
// or both required (AND), each run by `search` with TopDocs alone (the
// pruning walk) and with TopDocs and Count in one tuple (every match scored
// and counted, as the notes search runs them). Each search builds its query
// and weight, walks every segment and merges the segments' hits. Reported:
// the median and 99th percentile latency over the query mix (p50_us,
// p99_us).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "body_index.h"
#include "skelvan/collector/count.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/top_docs.h"
#include "skelvan/collector/tuple_collector.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/term_query.h"

namespace {

using namespace body_index;  // NOLINT: the benchmark's index
namespace collector = sk::collector;

enum QueryShape : int64_t { kTerm = 0, kOr = 1, kAnd = 2 };

std::unique_ptr<sk::query::Query> make_query(const Vault& vault, QueryShape shape, size_t& next) {
  const auto term = [&] {
    const std::string& text = vault.query_terms[next++ % vault.query_terms.size()];
    return std::make_unique<sk::query::TermQuery>(sk::schema::Term::from_field_text(kBody, text),
                                                  sk::schema::IndexRecordOption::kWithFreqs);
  };
  if (shape == kTerm) return term();
  const auto occur = shape == kAnd ? sk::query::Occur::kMust : sk::query::Occur::kShould;
  std::vector<sk::query::BooleanQuery::Clause> clauses;
  clauses.emplace_back(occur, term());
  clauses.emplace_back(occur, term());
  return std::make_unique<sk::query::BooleanQuery>(std::move(clauses));
}

// Args: the number of segments, the query's shape, and whether TopDocs runs
// in a tuple with Count.
void BM_SearchTop10(benchmark::State& state) {
  const Vault& vault = vault_of(static_cast<uint32_t>(state.range(0)));
  const auto shape = static_cast<QueryShape>(state.range(1));
  const bool with_count = state.range(2) != 0;
  const sk::core::Searcher& searcher = *vault.searcher;
  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(state.max_iterations));
  size_t next = 0;
  size_t hits = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto query = make_query(vault, shape, next);
    if (with_count) {
      const collector::TupleCollector both(collector::TopDocs::with_limit(kTopK),
                                           collector::Count());
      auto fruit = collector::search(searcher, *query, both);
      check(fruit.has_value(), "searching");
      hits += std::get<0>(*fruit).size() + std::get<1>(*fruit);
    } else {
      auto fruit = collector::search(searcher, *query, collector::TopDocs::with_limit(kTopK));
      check(fruit.has_value(), "searching");
      hits += fruit->size();
    }
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  benchmark::DoNotOptimize(hits);
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
}
BENCHMARK(BM_SearchTop10)
    ->ArgNames({"segments", "shape", "count"})
    ->ArgsProduct({{1, 8}, {kTerm, kOr, kAnd}, {0, 1}})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
