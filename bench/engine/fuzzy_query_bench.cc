// The fuzzy term query: building the Levenshtein automaton of one word, and
// top-10 searches of the two forms the notes search runs on the body field
// of 100,000 generated notes (body_index.h), in one segment and in eight:
// a one-edit variant of a word of 4 or more characters (an exchange of two
// neighbours counting one edit), and the exact-prefix variant of a word's
// first two letters. Each search builds its weight (the automaton
// included), walks every segment's dictionary under it into a bit set and
// collects the top 10. Reported: the median and 99th percentile latency
// over the query mix (p50_us, p99_us), and the dictionary terms matched per
// query on average (terms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "body_index.h"
#include "skelvan/levenshtein/builder.h"
#include "skelvan/query/fuzzy_term_query.h"

namespace {

using namespace body_index;  // NOLINT: the benchmark's index
namespace lev = sk::levenshtein;

// Args: distance, transposition, prefix. The words of the query mix, each
// built in turn by the process-wide builder (made before the timing).
void BM_BuildAutomaton(benchmark::State& state) {
  const auto distance = static_cast<uint8_t>(state.range(0));
  const bool transposition = state.range(1) != 0;
  const bool prefix = state.range(2) != 0;
  const lev::LevenshteinAutomatonBuilder& builder = lev::shared_builder(distance, transposition);
  const std::vector<std::string> words = {"notebook",    "meeting",      "quarterly", "garden",
                                          "caf\xc3\xa9", "architecture", "plan",      "recipes"};
  size_t next = 0;
  uint64_t states = 0;
  for (auto _ : state) {
    const std::string& word = words[next++ % words.size()];
    const lev::Dfa dfa = prefix ? builder.build_prefix_dfa(word) : builder.build_dfa(word);
    states += dfa.num_states();
    benchmark::DoNotOptimize(dfa.initial_state());
  }
  state.counters["states"] =
      static_cast<double>(states) / static_cast<double>(std::max<size_t>(next, 1));
}
BENCHMARK(BM_BuildAutomaton)
    ->ArgNames({"distance", "transposition", "prefix"})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({0, 0, 1})
    ->Args({2, 0, 1})
    ->Unit(benchmark::kMicrosecond);

// The one-time cost of a builder.
void BM_MakeBuilder(benchmark::State& state) {
  const auto distance = static_cast<uint8_t>(state.range(0));
  uint32_t patterns = 0;
  for (auto _ : state) {
    const lev::LevenshteinAutomatonBuilder builder(distance, true);
    patterns = builder.num_patterns();
    benchmark::DoNotOptimize(patterns);
  }
  state.counters["patterns"] = patterns;
}
BENCHMARK(BM_MakeBuilder)->ArgName("distance")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The byte length of the first `count` characters of UTF-8 `word` (all of
// it when shorter), and whether it has that many.
std::pair<size_t, bool> letters_length(const std::string& word, size_t count) {
  size_t end = 0;
  size_t letters = 0;
  for (; end < word.size() && letters < count; ++letters) {
    ++end;  // the lead byte, then its continuation bytes
    while (end < word.size() && (static_cast<uint8_t>(word[end]) & 0xC0) == 0x80) ++end;
  }
  return {end, letters == count};
}

// The query texts of one form, from the query mix: words of 4 or more
// letters, or the first 2 letters of words of 2 or more.
std::vector<std::string> texts(const Vault& vault, bool exact_prefix) {
  std::vector<std::string> out;
  for (const std::string& term : vault.query_terms) {
    const auto [length, long_enough] = letters_length(term, exact_prefix ? 2 : 4);
    if (long_enough) out.push_back(exact_prefix ? term.substr(0, length) : term);
  }
  return out;
}

// Args: the number of segments; exact prefix (1) or one edit (0).
void BM_FuzzyQueryTop10(benchmark::State& state) {
  const Vault& vault = vault_of(static_cast<uint32_t>(state.range(0)));
  const bool exact_prefix = state.range(1) != 0;
  const sk::core::Searcher& searcher = *vault.searcher;
  const std::vector<std::string> words = texts(vault, exact_prefix);
  check(!words.empty(), "choosing the query texts");
  std::vector<double> latencies_us;
  std::vector<Hit> hits;
  size_t next = 0;
  for (auto _ : state) {
    const std::string& text = words[next++ % words.size()];
    const auto start = std::chrono::steady_clock::now();
    const sk::query::FuzzyTermQuery query(sk::schema::Term::from_field_text(kBody, text),
                                          exact_prefix ? 0 : 1, !exact_prefix, exact_prefix);
    auto weight = query.weight(sk::query::ScoringContext::enabled(searcher, searcher));
    check(weight.has_value(), "building the weight");
    benchmark::DoNotOptimize(top_hits(**weight, searcher, true, hits));
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["segments"] = static_cast<double>(searcher.segment_readers().size());
}
BENCHMARK(BM_FuzzyQueryTop10)
    ->ArgNames({"segments", "exact_prefix"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
