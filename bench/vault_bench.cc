// Costs of the vault layer's per-file primitives, measured on the benchmark
// corpus (VELMO_BENCH_VAULT, or a generated vault; see bench/README.md).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "vault/atomic_write.h"
#include "vault/paths.h"

namespace {

using velmo::corpus::BenchVault;

// The corpus's note paths, listed once per process.
const std::vector<std::string>& corpus_notes() {
  static const std::vector<std::string> notes = [] {
    auto listed = velmo::corpus::list_note_files(BenchVault::shared().path());
    if (!listed || listed->empty()) {
      std::fprintf(stderr, "[bench] the benchmark vault holds no notes\n");
      std::abort();
    }
    return std::move(*listed);
  }();
  return notes;
}

// Walking the vault's folders for its notes, as a full scan starts.
void BM_ListNotes(benchmark::State& state) {
  const auto& vault = BenchVault::shared().path();
  size_t notes = 0;
  for (auto _ : state) {
    auto listed = velmo::corpus::list_note_files(vault);
    notes = listed ? listed->size() : 0;
    benchmark::DoNotOptimize(listed);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * notes));
}
BENCHMARK(BM_ListNotes)->Unit(benchmark::kMillisecond);

// Reading every note's bytes: the floor under any indexing pass.
void BM_ReadNotes(benchmark::State& state) {
  const auto& notes = corpus_notes();
  const std::string root = BenchVault::shared().path().string() + "/";
  std::string path;
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const std::string& rel : notes) {
      path.assign(root).append(rel);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) bytes += n;
      ::close(fd);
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
