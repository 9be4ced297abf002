// Speed of the corpus generator itself: notes written per second.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "corpus/vault_generator.h"

namespace {

void BM_GenerateVault(benchmark::State& state) {
  velmo::corpus::VaultOptions options;
  options.seed = 42;
  options.note_count = static_cast<uint32_t>(state.range(0));
  std::string pattern =
      (std::filesystem::temp_directory_path() / "velmo-bench-gen-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("cannot make a temporary folder");
    return;
  }
  // A child of the temporary folder, so each round can delete the whole vault while its unique
  // parent stays for the next.
  const std::filesystem::path target = std::filesystem::path(pattern) / "vault";
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto summary = velmo::corpus::generate_vault(target, options);
    if (!summary) {
      state.SkipWithError(summary.error().message().c_str());
      break;
    }
    bytes += summary->note_bytes;
    // Deletion is kept off the clock, and every round starts without a target folder.
    state.PauseTiming();
    std::filesystem::remove_all(target);
    state.ResumeTiming();
  }
  // Also reached after a failed round's break, so partial output goes too.
  std::filesystem::remove_all(pattern);
  // Items are notes: 3 iterations at argument 1000 count as 3000, from which the library derives
  // the rate.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_GenerateVault)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
