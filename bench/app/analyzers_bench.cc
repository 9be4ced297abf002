// Costs of the vault index's four analyzers over the benchmark corpus
// (10,000 generated notes unless VELMO_BENCH_VAULT names another vault), on
// one thread, beside a plain byte scan of the same text: the scan bounds what
// any one pass can reach, and the sum of the analyzers' passes over a note is
// what they take of the indexing budget (35 MB/s per indexing thread).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/bench_vault.h"
#include "search/fold.h"
#include "search/schema.h"
#include "search/word_tokenizer.h"
#include "skelvan/tokenizer/text_analyzer.h"

namespace {

using skelvan::tokenizer::BoxTokenStream;
using skelvan::tokenizer::TextAnalyzer;
using skelvan::tokenizer::Token;
using velmo::search::SearchSchema;

const velmo::corpus::VaultNotes& corpus() { return velmo::corpus::BenchVault::shared_notes(); }

void report(benchmark::State& state, uint64_t bytes, size_t tokens) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

// Every text through `analyzer`, one stream per text, each token's text
// looked at, the way the indexer walks a field value.
void analyze(benchmark::State& state, TextAnalyzer analyzer,
             const std::vector<std::string>& texts) {
  uint64_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  size_t tokens = 0;
  for (auto _ : state) {
    tokens = 0;
    uint64_t token_bytes = 0;
    for (const std::string& text : texts) {
      BoxTokenStream stream = analyzer.token_stream(text);
      stream.process([&](const Token& token) {
        ++tokens;
        token_bytes += token.text.size();
      });
    }
    benchmark::DoNotOptimize(token_bytes);
  }
  report(state, bytes, tokens);
}

// The file stems of the corpus, the values "velmo_filename" really sees.
const std::vector<std::string>& stems() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> s;
    for (const std::string& path : corpus().paths) {
      std::string_view name = path;
      name = name.substr(name.rfind('/') + 1);
      if (name.ends_with(".md")) name.remove_suffix(3);
      s.push_back(velmo::search::fold(name));
    }
    return s;
  }();
  return out;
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
  report(state, c.bytes, 0);
}
BENCHMARK(BM_PlainByteScan)->Unit(benchmark::kMillisecond);

void BM_WordTokenizerAlone(benchmark::State& state) {
  analyze(state, TextAnalyzer::from_tokenizer(velmo::search::WordTokenizer()), corpus().texts);
}
BENCHMARK(BM_WordTokenizerAlone)->Unit(benchmark::kMillisecond);

void BM_VelmoStem(benchmark::State& state) {
  analyze(state, SearchSchema::analyzer(velmo::search::kStemAnalyzer), corpus().texts);
}
BENCHMARK(BM_VelmoStem)->Unit(benchmark::kMillisecond);

void BM_VelmoRaw(benchmark::State& state) {
  analyze(state, SearchSchema::analyzer(velmo::search::kRawAnalyzer), corpus().texts);
}
BENCHMARK(BM_VelmoRaw)->Unit(benchmark::kMillisecond);

// Code search runs over code blocks only; measured over whole notes it shows
// the tokenizer's speed per byte.
void BM_VelmoCode(benchmark::State& state) {
  analyze(state, SearchSchema::analyzer(velmo::search::kCodeAnalyzer), corpus().texts);
}
BENCHMARK(BM_VelmoCode)->Unit(benchmark::kMillisecond);

// N-grams per byte of whole notes (the worst case: a gram per character and
// length), and over the file stems the field really holds.
void BM_VelmoFilenameOverNotes(benchmark::State& state) {
  analyze(state, SearchSchema::analyzer(velmo::search::kFilenameAnalyzer), corpus().texts);
}
BENCHMARK(BM_VelmoFilenameOverNotes)->Unit(benchmark::kMillisecond);

void BM_VelmoFilenameOverStems(benchmark::State& state) {
  analyze(state, SearchSchema::analyzer(velmo::search::kFilenameAnalyzer), stems());
  state.counters["stems"] = static_cast<double>(stems().size());
}
BENCHMARK(BM_VelmoFilenameOverStems)->Unit(benchmark::kMillisecond);

void BM_FoldStems(benchmark::State& state) {
  const auto& c = corpus();
  uint64_t bytes = 0;
  for (const std::string& path : c.paths) bytes += path.size();
  for (auto _ : state) {
    size_t folded = 0;
    for (const std::string& path : c.paths) folded += velmo::search::fold(path).size();
    benchmark::DoNotOptimize(folded);
  }
  report(state, bytes, 0);
}
BENCHMARK(BM_FoldStems)->Unit(benchmark::kMillisecond);

}  // namespace
