// Costs of text analysis over the benchmark corpus (10,000 generated notes,
// about 50 MB of Markdown, unless VELMO_BENCH_VAULT names another vault):
// the built-in analyzers and their parts, beside a plain byte scan of the
// same text, which bounds what any single pass over it can reach.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "corpus/bench_vault.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/ngram_tokenizer.h"
#include "skelvan/tokenizer/simple_tokenizer.h"
#include "skelvan/tokenizer/stemmer.h"
#include "skelvan/tokenizer/text_analyzer.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace {

using skelvan::tokenizer::BoxTokenStream;
using skelvan::tokenizer::TextAnalyzer;
using skelvan::tokenizer::Token;
using skelvan::tokenizer::TokenizerManager;

const velmo::corpus::VaultNotes& corpus() { return velmo::corpus::BenchVault::shared_notes(); }

// Every note through `analyzer`, the way the indexer walks a value: one
// stream per note, each token's text looked at.
void analyze_corpus(benchmark::State& state, TextAnalyzer analyzer) {
  const auto& c = corpus();
  size_t tokens = 0;
  for (auto _ : state) {
    tokens = 0;
    uint64_t text_bytes = 0;
    for (const std::string& text : c.texts) {
      BoxTokenStream stream = analyzer.token_stream(text);
      stream.process([&](const Token& token) {
        ++tokens;
        text_bytes += token.text.size();
      });
    }
    benchmark::DoNotOptimize(text_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
}

TextAnalyzer registered(std::string_view name) {
  return *TokenizerManager::with_defaults().get(name);
}

// The floor: one pass that reads every byte and counts the blanks.
void BM_PlainByteScan(benchmark::State& state) {
  const auto& c = corpus();
  for (auto _ : state) {
    size_t blanks = 0;
    for (const std::string& text : c.texts) {
      for (char b : text) blanks += b == ' ' || b == '\n';
    }
    benchmark::DoNotOptimize(blanks);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
}
BENCHMARK(BM_PlainByteScan)->Unit(benchmark::kMillisecond);

void BM_AnalyzeEnStem(benchmark::State& state) { analyze_corpus(state, registered("en_stem")); }
BENCHMARK(BM_AnalyzeEnStem)->Unit(benchmark::kMillisecond);

void BM_AnalyzeDefault(benchmark::State& state) { analyze_corpus(state, registered("default")); }
BENCHMARK(BM_AnalyzeDefault)->Unit(benchmark::kMillisecond);

void BM_AnalyzeWhitespace(benchmark::State& state) {
  analyze_corpus(state, registered("whitespace"));
}
BENCHMARK(BM_AnalyzeWhitespace)->Unit(benchmark::kMillisecond);

void BM_SimpleTokenizerAlone(benchmark::State& state) {
  analyze_corpus(state, TextAnalyzer::from_tokenizer(skelvan::tokenizer::SimpleTokenizer()));
}
BENCHMARK(BM_SimpleTokenizerAlone)->Unit(benchmark::kMillisecond);

// File-name n-grams (2 to 6 characters) of every note path.
void BM_NgramNotePaths(benchmark::State& state) {
  const auto& c = corpus();
  auto ngrams = skelvan::tokenizer::NgramTokenizer::create(2, 6, false);
  TextAnalyzer analyzer =
      TextAnalyzer::builder(std::move(*ngrams)).filter(skelvan::tokenizer::LowerCaser()).build();
  size_t bytes = 0;
  for (const std::string& path : c.paths) bytes += path.size();
  for (auto _ : state) {
    size_t tokens = 0;
    for (const std::string& path : c.paths) {
      BoxTokenStream stream = analyzer.token_stream(path);
      stream.process([&](const Token&) { ++tokens; });
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_NgramNotePaths)->Unit(benchmark::kMillisecond);

}  // namespace
