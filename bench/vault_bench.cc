// Costs of the vault layer on the benchmark corpus (VELMO_BENCH_VAULT, or a
// generated vault; see bench/README.md): walking, reading, classifying,
// resolving and extracting links, and atomic writes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "vault/atomic_write.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note_files.h"
#include "vault/paths.h"
#include "vault/text_file.h"

namespace {

using velmo::corpus::BenchVault;

// The corpus's note paths, listed once per process.
const std::vector<std::string>& corpus_notes() {
  static const std::vector<std::string> notes = [] {
    auto listed = velmo::vault::list_note_paths(BenchVault::shared().path());
    if (listed.empty()) {
      std::fprintf(stderr, "[bench] the benchmark vault holds no notes\n");
      std::abort();
    }
    return listed;
  }();
  return notes;
}

// Every note's text, read once per process.
const std::vector<std::string>& corpus_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> out;
    for (const std::string& rel : corpus_notes()) {
      auto text = velmo::vault::read_text_file(BenchVault::shared().path() / rel);
      out.push_back(text ? std::move(*text) : std::string());
    }
    return out;
  }();
  return texts;
}

int64_t total_bytes(const std::vector<std::string>& texts) {
  int64_t bytes = 0;
  for (const std::string& t : texts) bytes += static_cast<int64_t>(t.size());
  return bytes;
}

// Walking the vault's folders for its notes, as a full scan starts.
void BM_ListNotePaths(benchmark::State& state) {
  const auto& vault = BenchVault::shared().path();
  size_t notes = 0;
  for (auto _ : state) {
    auto listed = velmo::vault::list_note_paths(vault);
    notes = listed.size();
    benchmark::DoNotOptimize(listed);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * notes));
}
BENCHMARK(BM_ListNotePaths)->Unit(benchmark::kMillisecond);

// Reading every note as UTF-8 text: the floor under any indexing pass.
void BM_ReadNotes(benchmark::State& state) {
  const auto& notes = corpus_notes();
  const auto& vault = BenchVault::shared().path();
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const std::string& rel : notes) {
      auto text = velmo::vault::read_text_file(vault / rel);
      if (text) bytes += static_cast<int64_t>(text->size());
    }
    state.SetBytesProcessed(state.bytes_processed() + bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * notes.size()));
}
BENCHMARK(BM_ReadNotes)->Unit(benchmark::kMillisecond);

// Classifying every note path of the corpus.
void BM_IsIndexable(benchmark::State& state) {
  const auto& notes = corpus_notes();
  for (auto _ : state) {
    size_t indexable = 0;
    for (const std::string& rel : notes) indexable += velmo::vault::is_indexable(rel);
    benchmark::DoNotOptimize(indexable);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * notes.size()));
}
BENCHMARK(BM_IsIndexable);

// Building the link resolver over all notes, once per full scan.
void BM_BuildLinkResolver(benchmark::State& state) {
  const auto& notes = corpus_notes();
  for (auto _ : state) {
    velmo::vault::LinkResolver resolver(notes);
    benchmark::DoNotOptimize(resolver);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * notes.size()));
}
BENCHMARK(BM_BuildLinkResolver)->Unit(benchmark::kMillisecond);

// Extracting and resolving the links of every note, texts in memory.
void BM_ExtractLinks(benchmark::State& state) {
  const auto& notes = corpus_notes();
  const auto& texts = corpus_texts();
  const velmo::vault::LinkResolver resolver(notes);
  size_t links = 0;
  for (auto _ : state) {
    links = 0;
    for (size_t i = 0; i < notes.size(); ++i) {
      links += velmo::vault::extract_links_from_content(texts[i], resolver, notes[i]).size();
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(texts));
  state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(BM_ExtractLinks)->Unit(benchmark::kMillisecond);

void BM_WriteAtomic4K(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / "velmo-bench-atomic";
  std::filesystem::create_directories(dir);
  const std::string body(4096, 'x');
  for (auto _ : state) {
    auto r = velmo::vault::write_atomic(dir / "note.md", body);
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteAtomic4K);

}  // namespace
