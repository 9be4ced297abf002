// Building the sidebar's folder tree with its note counts over the benchmark
// corpus (VELMO_BENCH_VAULT, or a generated vault; see bench/README.md):
// the whole tree is read afresh from the disk on every request, so its cost
// is one listing of every visible folder.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "vault/folder_tree.h"

namespace {

using velmo::corpus::BenchVault;

size_t count_nodes(const std::vector<velmo::vault::FolderNode>& nodes) {
  size_t total = nodes.size();
  for (const auto& node : nodes) {
    if (node.children) total += count_nodes(*node.children);
  }
  return total;
}

void BM_ListFolders(benchmark::State& state) {
  const auto& vault = BenchVault::shared().path();
  size_t folders = 0;
  uint64_t notes = 0;
  for (auto _ : state) {
    auto tree = velmo::vault::list_folders(vault);
    if (!tree) {
      state.SkipWithError(tree.error().message().c_str());
      return;
    }
    folders = count_nodes(*tree);
    notes = velmo::vault::sum_note_counts(*tree);
    benchmark::DoNotOptimize(tree);
  }
  state.counters["folders"] = static_cast<double>(folders);
  state.counters["notes"] = static_cast<double>(notes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * folders));
}
BENCHMARK(BM_ListFolders)->Unit(benchmark::kMillisecond);

// The Inbox badge: one folder counted.
void BM_CountInbox(benchmark::State& state) {
  const auto& vault = BenchVault::shared().path();
  for (auto _ : state) {
    auto count = velmo::vault::count_notes(vault, "Inbox");
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_CountInbox)->Unit(benchmark::kMicrosecond);

}  // namespace
