// Costs of the vault layer's per-file primitives.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "vault/atomic_write.h"
#include "vault/paths.h"

namespace {

void BM_IsIndexable(benchmark::State& state) {
  const std::string path = "Projects/2026/.archive/notes/meeting-notes.md";
  for (auto _ : state) benchmark::DoNotOptimize(velmo::vault::is_indexable(path));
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
