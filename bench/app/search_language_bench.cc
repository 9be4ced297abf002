// The search language on the queries people type into the find panel: one
// reading of the text into words and filters, its free terms, and the
// matcher's test of a body line, per query.
#include <benchmark/benchmark.h>

#include <string_view>

#include "search/matcher.h"
#include "search/query.h"
#include "search/schema.h"

namespace {

using velmo::search::query::free_terms;
using velmo::search::query::Matcher;
using velmo::search::query::ParsedQuery;

constexpr std::string_view kQueries[] = {
    "meeting notes",
    "t:quarterly plan",
    "budget #finance #Q3 since:last month",
    "f:\"Project Notes\" rollout -draft",
    "\"road map\" -\"old plan\" in:2025-03",
    "kubernetes deployment rollback strategy before:2026-04-01",
    "since:7d f:.archive/2023 tag:ideas naïve café",
    "alph",
};

// Wednesday 18 February 2026, 13:30 UTC.
constexpr int64_t kNow = 1771421400;

// One iteration reads every query of the mix once; the rate is queries.
void BM_ParseQueries(benchmark::State& state) {
  for (auto _ : state) {
    for (std::string_view text : kQueries) {
      ParsedQuery parsed = ParsedQuery::parse(text, {}, kNow);
      benchmark::DoNotOptimize(parsed);
      auto terms = free_terms(parsed.free_text);
      benchmark::DoNotOptimize(terms);
    }
  }
  state.SetItemsProcessed(state.iterations() * std::size(kQueries));
}
BENCHMARK(BM_ParseQueries);

// Building the matcher of each query, as every search with words does once.
void BM_BuildMatchers(benchmark::State& state) {
  skelvan::tokenizer::TokenizerManager analyzers;
  velmo::search::SearchSchema::register_analyzers(analyzers);
  std::vector<std::vector<velmo::search::query::FreeTerm>> terms;
  for (std::string_view text : kQueries) {
    terms.push_back(free_terms(ParsedQuery::parse(text, {}, kNow).free_text));
  }
  for (auto _ : state) {
    for (const auto& t : terms) {
      auto matcher = Matcher::create(t, analyzers);
      benchmark::DoNotOptimize(matcher);
    }
  }
  state.SetItemsProcessed(state.iterations() * std::size(kQueries));
}
BENCHMARK(BM_BuildMatchers);

// One body line of about 80 characters that does not match (the common
// case while looking for a hit's line): raw and stemmed analysis both run.
void BM_MatchLine(benchmark::State& state) {
  skelvan::tokenizer::TokenizerManager analyzers;
  velmo::search::SearchSchema::register_analyzers(analyzers);
  auto matcher = Matcher::create(free_terms("quarterly budget review"), analyzers);
  const std::string_view line =
      "The team met on Tuesday to walk through the open items and agreed on next steps.";
  for (auto _ : state) benchmark::DoNotOptimize(matcher->matches(line));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_MatchLine);

}  // namespace
