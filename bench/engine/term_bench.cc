// Costs of building terms the way the indexing loop does (one buffer
// rewritten per value), of comparing them, and of the facet text forms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "skelvan/schema/facet.h"
#include "skelvan/schema/term.h"

namespace {

using skelvan::schema::Facet;
using skelvan::schema::Field;
using skelvan::schema::Term;
using skelvan::schema::Type;

// Words of 2 to 12 lower-case letters, like analysed note text.
std::vector<std::string> words(size_t count) {
  // The seed is fixed, so every run and both text benchmarks work on the same words. Reducing the
  // generator's raw output with % also keeps them the same across standard libraries, which the
  // library distributions would not.
  std::mt19937 rng(7);
  std::vector<std::string> out(count);
  for (auto& w : out) {
    // The remainder is 0 to 10, so lengths run from 2 to 12.
    w.resize(2 + rng() % 11);
    for (char& c : w) c = static_cast<char>('a' + rng() % 26);
  }
  return out;
}

void BM_TermRewriteText(benchmark::State& state) {
  const auto input = words(4096);
  // The buffer is created once, outside the timed loop, so its allocation is not part of the cost
  // per value.
  Term term = Term::with_capacity(100);
  for (auto _ : state) {
    for (const std::string& w : input) {
      term.clear_with_field_and_type(Type::kStr, Field(3));
      term.set_text(w);
      benchmark::DoNotOptimize(term.serialized_value_bytes().data());
    }
  }
  // One iteration rewrites the term for all 4096 words, so the item rate is per word and not per
  // pass.
  state.SetItemsProcessed(state.iterations() * input.size());
}
BENCHMARK(BM_TermRewriteText);

void BM_TermRewriteI64(benchmark::State& state) {
  Term term = Term::with_capacity(100);
  // Starting below zero makes the first million iterations write negative values, before zero and
  // the positive ones.
  int64_t v = -1'000'000;
  for (auto _ : state) {
    term.clear_with_field_and_type(Type::kI64, Field(5));
    term.set_i64(v++);
    benchmark::DoNotOptimize(term.serialized_value_bytes().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TermRewriteI64);

void BM_TermSort(benchmark::State& state) {
  std::vector<Term> terms;
  for (const std::string& w : words(4096)) terms.push_back(Term::from_field_text(Field(1), w));
  for (auto _ : state) {
    // Each iteration needs a fresh unsorted copy: sorting `terms` itself would leave every later
    // iteration with sorted input. The copy is made with the timer paused, so only the comparisons
    // and moves of the sort count.
    state.PauseTiming();
    std::vector<Term> copy = terms;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end());
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * terms.size());
}
BENCHMARK(BM_TermSort);

void BM_FacetTextRoundTrip(benchmark::State& state) {
  // In the text itself a single backslash stands before the slash after Velmo; the other slashes
  // are plain.
  const std::string text = "/Projects/2024/Velmo\\/notes/Inbox";
  for (auto _ : state) {
    const auto facet = Facet::from_text(text);
    benchmark::DoNotOptimize(facet->to_path_string());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FacetTextRoundTrip);

}  // namespace
