// Latency of the phrase query as the notes search runs it on file names:
// a word typed into the search becomes the phrase of its 2- to 6-character
// n-grams (35 terms for a word of 10 letters) on a field holding the file
// stem of each of 100,000 generated notes, analysed into the same n-grams.
//
// The index: one document per note of the benchmark corpus, its "filename"
// the note's file stem under n-grams of 2 to 6 characters, lower-cased and
// ASCII-folded, with frequencies and positions; one segment or eight. The
// queries: 300 words of 10 letters drawn from the stems (a longer word cut
// to its first 10 letters), each drawn as often as it occurs.
//
// Reported per query (weight from the searcher's statistics, then the walk
// over every segment): p50_us and p99_us for the top 10 by BM25, and for
// the count (no scoring, the existence test alone).
#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "body_index.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query/phrase_weight.h"
#include "skelvan/tokenizer/ascii_folding_filter.h"
#include "skelvan/tokenizer/lower_caser.h"
#include "skelvan/tokenizer/ngram_tokenizer.h"

namespace {

using namespace body_index;  // NOLINT: the benchmark's index helpers
namespace tk = sk::tokenizer;

constexpr sk::schema::Field kFilename{0};
constexpr size_t kWordLength = 10;
constexpr size_t kQueries = 300;

tk::TextAnalyzer filename_analyzer() {
  auto ngrams = tk::NgramTokenizer::create(2, 6, false);
  check(ngrams.has_value(), "the n-gram tokenizer");
  return tk::TextAnalyzer::builder(std::move(*ngrams))
      .filter(tk::LowerCaser())
      .filter(tk::AsciiFoldingFilter())
      .build();
}

std::string file_stem(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

// Every run of 10 or more ASCII letters in `stems`, cut to 10, lower-cased.
std::vector<std::string> ten_letter_words(const std::vector<std::string>& stems) {
  std::vector<std::string> words;
  for (const std::string& stem : stems) {
    std::string run;
    for (size_t i = 0; i <= stem.size(); ++i) {
      const bool letter = i < stem.size() && std::isalpha(static_cast<unsigned char>(stem[i]));
      if (letter) {
        run += static_cast<char>(std::tolower(static_cast<unsigned char>(stem[i])));
        continue;
      }
      if (run.size() >= kWordLength) words.push_back(run.substr(0, kWordLength));
      run.clear();
    }
  }
  return words;
}

struct FilenameIndex {
  std::unique_ptr<Vault> vault;
  std::vector<sk::query::PhraseQuery> queries;
};

FilenameIndex build(uint32_t num_segments) {
  auto bench_vault = velmo::corpus::BenchVault::open(kNotes, velmo::corpus::kBenchSeed);
  check(bench_vault.has_value(), "opening the bench vault");
  const velmo::corpus::VaultNotes notes = velmo::corpus::read_vault_notes(bench_vault->path());
  check(!notes.paths.empty(), "reading the notes");
  std::vector<std::string> stems;
  for (const std::string& path : notes.paths) stems.push_back(file_stem(path));

  FilenameIndex built;
  built.vault = std::make_unique<Vault>();
  Vault& vault = *built.vault;
  std::string pattern = (std::filesystem::temp_directory_path() / "phrase-bench-XXXXXX").string();
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  vault.folder = pattern;
  auto builder = sk::schema::Schema::builder();
  builder.add_text_field("filename",
                         sk::schema::TextOptions{}.set_indexing_options(
                             sk::schema::TextFieldIndexing{}.set_record_option(
                                 sk::schema::IndexRecordOption::kWithFreqsAndPositions)));
  auto directory = sk::directory::MmapDirectory::open(vault.folder);
  check(directory.has_value(), "opening the folder");
  auto index = sk::index::Index::open_or_create(std::move(*directory), std::move(builder).build());
  check(index.has_value(), "creating the index");
  vault.index = std::move(*index);

  tk::TextAnalyzer analyzer = filename_analyzer();
  std::vector<sk::core::SegmentReader> readers;
  for (uint32_t s = 0; s < num_segments; ++s) {
    const body_postings::SegmentBody body =
        body_postings::analyse_texts(analyzer, stems, size_t{kNotes} * s / num_segments,
                                     size_t{kNotes} * (s + 1) / num_segments);
    readers.push_back(write_segment(*vault.index, body));
  }
  auto generation = std::make_shared<const sk::core::SearcherGeneration>(
      sk::core::SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = sk::core::Searcher::create(*vault.index, std::move(readers), generation, 100);
  check(searcher.has_value(), "creating the searcher");
  vault.searcher = std::move(*searcher);

  const std::vector<std::string> words = ten_letter_words(stems);
  check(!words.empty(), "finding words of 10 letters");
  std::mt19937_64 rng(velmo::corpus::kBenchSeed);
  for (size_t i = 0; i < kQueries; ++i) {
    const std::string& word = words[rng() % words.size()];
    std::vector<sk::query::PhraseTerm> terms;
    analyzer.token_stream(word).process([&](const tk::Token& token) {
      terms.emplace_back(token.position, sk::schema::Term::from_field_text(kFilename, token.text));
    });
    built.queries.push_back(sk::query::PhraseQuery::new_with_offset_and_slop(std::move(terms), 0));
  }
  return built;
}

const FilenameIndex& index_of(uint32_t num_segments) {
  static FilenameIndex one;
  static FilenameIndex several;
  FilenameIndex& slot = num_segments == 1 ? one : several;
  if (!slot.vault) slot = build(num_segments);
  return slot;
}

// Args: the number of segments.
void BM_FilenamePhraseTop10(benchmark::State& state) {
  const FilenameIndex& index = index_of(static_cast<uint32_t>(state.range(0)));
  const sk::core::Searcher& searcher = *index.vault->searcher;
  std::vector<double> latencies_us;
  std::vector<Hit> hits;
  size_t next = 0;
  size_t found = 0;
  for (auto _ : state) {
    const sk::query::PhraseQuery& query = index.queries[next++ % index.queries.size()];
    const auto start = std::chrono::steady_clock::now();
    auto weight = query.phrase_weight(sk::query::ScoringContext::enabled(searcher, searcher));
    check(weight.has_value(), "building the weight");
    found += top_hits(*weight, searcher, true, hits);
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["hits_per_query"] =
      static_cast<double>(found) / static_cast<double>(latencies_us.size());
}
BENCHMARK(BM_FilenamePhraseTop10)
    ->ArgNames({"segments"})
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

// Args: the number of segments.
void BM_FilenamePhraseCount(benchmark::State& state) {
  const FilenameIndex& index = index_of(static_cast<uint32_t>(state.range(0)));
  const sk::core::Searcher& searcher = *index.vault->searcher;
  std::vector<double> latencies_us;
  size_t next = 0;
  uint64_t matches = 0;
  for (auto _ : state) {
    const sk::query::PhraseQuery& query = index.queries[next++ % index.queries.size()];
    const auto start = std::chrono::steady_clock::now();
    auto count = query.count(searcher);
    check(count.has_value(), "counting");
    matches += *count;
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["matches_per_query"] =
      static_cast<double>(matches) / static_cast<double>(latencies_us.size());
}
BENCHMARK(BM_FilenamePhraseCount)
    ->ArgNames({"segments"})
    ->Arg(1)
    ->Arg(8)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
