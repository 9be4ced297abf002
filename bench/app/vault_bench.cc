// Costs of the vault layer's per-file work on the benchmark corpus
// (VELMO_BENCH_VAULT, or a generated vault; see bench/README.md): walking,
// reading and classifying notes, the link sweep of a rename, and atomic
// writes. Link analysis over the
// same corpus is in links_bench.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "vault/atomic_write.h"
#include "vault/note_files.h"
#include "vault/paths.h"
#include "vault/relocate.h"
#include "vault/relocate_apply.h"
#include "vault/text_file.h"

namespace {

using velmo::corpus::BenchVault;

const std::vector<std::string>& corpus_notes() { return BenchVault::shared_notes().paths; }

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

// The sweep a note rename makes over the whole vault, for a note no other
// note links to: every note walked, read and scanned, none written (so the
// corpus stays as it is). A rename's cost beyond this is its few writes.
void BM_RelocateSweepWholeVault(benchmark::State& state) {
  const auto& notes = corpus_notes();
  const auto& vault = BenchVault::shared().path();
  const velmo::vault::Relocation plan =
      velmo::vault::Relocation::of_note(notes, "nowhere/unlinked.md", "nowhere/renamed.md");
  for (auto _ : state) {
    auto sweep = velmo::vault::relocate_links_in(vault, plan);
    if (!sweep.changes.empty()) state.SkipWithError("the sweep changed a note");
    benchmark::DoNotOptimize(sweep);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * notes.size()));
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * BenchVault::shared_notes().bytes));
}
BENCHMARK(BM_RelocateSweepWholeVault)->Unit(benchmark::kMillisecond);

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
