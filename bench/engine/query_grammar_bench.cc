// The lenient query grammar on the queries people type and on long hostile
// texts that would expose a pass that is not linear.
#include <benchmark/benchmark.h>

#include <string>

#include "skelvan/query_grammar/query_grammar.h"

namespace {

using skelvan::query_grammar::parse_query_lenient;

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto parsed = parse_query_lenient(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_TypicalQueries(benchmark::State& state) {
  static const std::string kQueries[] = {
      "meeting notes",
      "tag:project -tag:archived \"quarterly review\"",
      "title:(budget plan) OR folder:finance AND modified:>=2024-01-01",
      "(alpha OR beta) AND NOT gamma^2 'exact phrase'~2 path:notes/2024/*",
      "created:[2023-01-01 TO 2023-12-31} tags:IN [work home] draft*",
  };
  size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& q : kQueries) {
      auto parsed = parse_query_lenient(q);
      benchmark::DoNotOptimize(parsed);
      bytes += q.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_TypicalQueries);

std::string repeat(std::string_view piece, int64_t times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int64_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Tab-separated words: every clause's look for a field name could run to the
// end of the text.
void BM_TabSeparatedWords(benchmark::State& state) { run(state, repeat("word\t", state.range(0))); }
BENCHMARK(BM_TabSeparatedWords)->Arg(1 << 10)->Arg(1 << 14);

void BM_EscapedBackslashWords(benchmark::State& state) {
  run(state, repeat("\\\\a\n", state.range(0)));
}
BENCHMARK(BM_EscapedBackslashWords)->Arg(1 << 10)->Arg(1 << 14);

// Nesting just inside the limit, and far beyond it, many times over.
void BM_DeepParentheses(benchmark::State& state) {
  const int64_t depth = state.range(0);
  run(state, repeat(repeat("(", depth) + "a b" + repeat(")", depth) + " ", 256));
}
BENCHMARK(BM_DeepParentheses)->Arg(60)->Arg(200);

void BM_ChainedNot(benchmark::State& state) { run(state, repeat("NOT ", state.range(0)) + "a"); }
BENCHMARK(BM_ChainedNot)->Arg(1 << 10)->Arg(1 << 14);

// Clauses that touch, unclosed quotes, ranges and groups, stray operators.
void BM_MixedDamage(benchmark::State& state) {
  run(state, repeat("a'b' -x:* f:[1 TO c AND OR +(g h)^2 'i\"j' f:(m n ", state.range(0)));
}
BENCHMARK(BM_MixedDamage)->Arg(1 << 8)->Arg(1 << 12);

void BM_LongUnclosedPhrase(benchmark::State& state) {
  run(state, "\"" + repeat("long phrase \\\" ", state.range(0)));
}
BENCHMARK(BM_LongUnclosedPhrase)->Arg(1 << 14);

}  // namespace
