// The vault's search index for the query benchmarks: the folder that
// make_vault_index filled (named by VELMO_BENCH_INDEX), opened read-only
// with the program's schema and analyzers, as a search sees it; and the
// vault it was built from (VELMO_BENCH_VAULT), when a benchmark needs the
// notes themselves.
//
// Building a 100,000-note index takes minutes, so these benchmarks never
// build one: with the variable unset, or naming a folder whose build was
// cut short (no DONE file), every benchmark is skipped with a message
// saying what to run.
#ifndef VELMO_BENCH_VAULT_INDEX_H_
#define VELMO_BENCH_VAULT_INDEX_H_

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "search/index/index_folder.h"
#include "search/schema.h"
#include "skelvan/core/searcher.h"
#include "skelvan/index/index.h"
#include "skelvan/reader/index_reader.h"
#include "skelvan/schema/field.h"

namespace velmo::bench {

inline constexpr const char* kBenchIndexVariable = "VELMO_BENCH_INDEX";
inline constexpr const char* kBenchVaultVariable = "VELMO_BENCH_VAULT";
// Written by make_vault_index once the index is whole.
inline constexpr std::string_view kIndexDoneMarker = "DONE";

struct VaultIndex {
  std::filesystem::path folder;               // the derived-data folder
  std::optional<std::filesystem::path> vault;  // the notes, when VELMO_BENCH_VAULT is set
  search::SearchSchema schema;                 // field handles
  std::optional<skelvan::index::Index> index;  // analyzers registered
  std::optional<skelvan::reader::IndexReader> reader;  // reloads only when asked
};

inline void check_vault_index(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "vault index: %s\n", what.c_str());
    std::abort();
  }
}

// The index VELMO_BENCH_INDEX names, opened once per process; nothing, with
// `why_not` set, when the variable is unset or the build was not finished.
// Aborts when a finished index cannot be opened.
inline const VaultIndex* open_vault_index(std::string& why_not) {
  static std::string reason;
  static const VaultIndex* shared = []() -> const VaultIndex* {
    const char* named = std::getenv(kBenchIndexVariable);
    if (named == nullptr || *named == '\0') {
      reason = std::string(kBenchIndexVariable) +
               " is not set: build an index with `make_vault_index VAULT FOLDER` and set " +
               kBenchIndexVariable + "=FOLDER (and " + kBenchVaultVariable + "=VAULT)";
      return nullptr;
    }
    const std::filesystem::path folder = named;
    if (!std::filesystem::exists(folder / kIndexDoneMarker)) {
      reason = folder.string() + " holds no finished index (no " + std::string(kIndexDoneMarker) +
               " file): run make_vault_index again into an empty folder";
      return nullptr;
    }
    auto* opened = new VaultIndex{folder, std::nullopt, search::SearchSchema::build(),
                                  std::nullopt, std::nullopt};
    if (const char* vault = std::getenv(kBenchVaultVariable); vault != nullptr && *vault != '\0') {
      opened->vault = vault;
    }
    auto index = search::index::open_index(folder / search::index::kIndexFolderName,
                                           opened->schema);
    check_vault_index(index.has_value(), "opening " + folder.string() + ": " +
                                             (index ? std::string() : index.error().message()));
    opened->index.emplace(std::move(*index));
    opened->schema.register_tokenizers(*opened->index);
    auto reader = skelvan::reader::try_into(opened->index->reader_builder().set_reload_policy(
        skelvan::reader::ReloadMode::kManualReload));
    check_vault_index(reader.has_value(), "opening the reader");
    opened->reader.emplace(std::move(*reader));
    return opened;
  }();
  why_not = reason;
  return shared;
}

// The index, or nothing with `state` skipped and the reason printed.
inline const VaultIndex* vault_index_or_skip(benchmark::State& state) {
  std::string why_not;
  const VaultIndex* index = open_vault_index(why_not);
  if (index == nullptr) state.SkipWithError(why_not.c_str());
  return index;
}

// The value below which a share `p` (0 to 1) of `values` lie.
inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// `count` terms of `field` drawn as a person's words would be: a term's
// chance is its document frequency over all segments. Only terms that
// `keep` accepts are drawn; the draw is seeded, so every run of a build
// asks the same queries. Aborts when no term qualifies.
inline std::vector<std::string> sample_terms(const skelvan::core::Searcher& searcher,
                                             skelvan::schema::Field field, size_t count,
                                             const std::function<bool(std::string_view)>& keep) {
  std::map<std::string, uint64_t> doc_freqs;
  for (const skelvan::core::SegmentReader& segment : searcher.segment_readers()) {
    auto inverted = segment.inverted_index(field);
    check_vault_index(inverted.has_value(), "opening a field's terms");
    auto stream = (*inverted)->terms().stream();
    check_vault_index(stream.has_value(), "streaming a field's terms");
    while (stream->advance()) {
      if (keep(stream->key_text())) doc_freqs[std::string(stream->key_text())] += stream->value().doc_freq;
    }
  }
  check_vault_index(!doc_freqs.empty(), "finding terms to query");
  std::vector<std::string> terms;
  std::vector<double> weights;
  for (const auto& [term, df] : doc_freqs) {
    terms.push_back(term);
    weights.push_back(static_cast<double>(df));
  }
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::mt19937_64 rng(42);
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) out.push_back(terms[pick(rng)]);
  return out;
}

// Whether `text` is `letters` ASCII lower-case letters (0: any number).
inline bool ascii_word(std::string_view text, size_t letters = 0) {
  if (text.empty() || (letters != 0 && text.size() != letters)) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// The wall time of each query of a run, reported as the counters p50_us and
// p99_us beside the benchmark's own mean (CPU) time per query.
class Latencies {
 public:
  template <class Body>
  void time(Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    samples_us_.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  void report(benchmark::State& state) const {
    state.counters["p50_us"] = percentile(samples_us_, 0.50);
    state.counters["p99_us"] = percentile(samples_us_, 0.99);
  }

  // With VELMO_BENCH_SLOWEST set to N, prints to standard output the N
  // queries of `texts` (run in turn, the sample i being texts[i % size])
  // whose median wall time over the run is the highest, the slowest first:
  // where a run's tail comes from.
  void print_slowest(std::string_view name, const std::vector<std::string>& texts) const {
    const char* wanted = std::getenv("VELMO_BENCH_SLOWEST");
    if (wanted == nullptr || texts.empty()) return;
    std::vector<std::pair<double, size_t>> medians;
    for (size_t query = 0; query < texts.size(); ++query) {
      std::vector<double> own;
      for (size_t i = query; i < samples_us_.size(); i += texts.size())
        own.push_back(samples_us_[i]);
      if (!own.empty()) medians.emplace_back(percentile(own, 0.50), query);
    }
    std::sort(medians.rbegin(), medians.rend());
    medians.resize(std::min<size_t>(medians.size(), std::strtoull(wanted, nullptr, 10)));
    for (const auto& [median, query] : medians) {
      std::printf("%s slowest: %9.1f us  %s\n", std::string(name).c_str(), median,
                  texts[query].c_str());
    }
  }

 private:
  std::vector<double> samples_us_;  // one per query, in run order
};

}  // namespace velmo::bench

#endif  // VELMO_BENCH_VAULT_INDEX_H_
