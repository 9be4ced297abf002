// Costs of link analysis over a vault: extracting the links of every note,
// rewriting every note for one moved note, and building the resolver.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "vault/link_key.h"
#include "vault/link_resolver.h"
#include "vault/link_rewrite.h"
#include "vault/links.h"
#include "vault/relocate.h"

namespace {

using velmo::vault::LinkResolver;
using velmo::vault::Relocation;

constexpr int kFolders = 100;

std::string note_path(int i) {
  return "folder-" + std::to_string(i % kFolders) + "/note " + std::to_string(i) + ".md";
}

// The benchmark corpus (10,000 generated notes unless VELMO_BENCH_VAULT
// names another vault), in memory.
const velmo::corpus::VaultNotes& corpus() { return velmo::corpus::BenchVault::shared_notes(); }

void BM_ExtractLinks10kNotes(benchmark::State& state) {
  const auto& c = corpus();
  const LinkResolver resolver(c.paths);
  for (auto _ : state) {
    size_t links = 0;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      links += velmo::vault::extract_links_from_content(c.texts[i], resolver, c.paths[i]).size();
    }
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_ExtractLinks10kNotes)->Unit(benchmark::kMillisecond);

void BM_RewriteLinks10kNotesForOneMove(benchmark::State& state) {
  const auto& c = corpus();
  const Relocation plan = Relocation::of_note(c.paths, c.paths[7], "elsewhere/renamed note.md")
                              .with_files("/nonexistent");
  for (auto _ : state) {
    size_t changed = 0;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      auto context = velmo::vault::RewriteContext::for_note(plan, c.paths[i]);
      changed += velmo::vault::rewrite_links_in_content(c.texts[i], context) != c.texts[i];
    }
    benchmark::DoNotOptimize(changed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
}
BENCHMARK(BM_RewriteLinks10kNotesForOneMove)->Unit(benchmark::kMillisecond);

void BM_ExtractLinksLargeNote(benchmark::State& state) {
  const auto& c = corpus();
  std::string large;
  for (size_t i = 0; i < c.texts.size() && large.size() < (4u << 20); ++i) large += c.texts[i];
  const LinkResolver resolver(c.paths);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmo::vault::extract_links_from_content(large, resolver, "a/b.md"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * large.size()));
}
BENCHMARK(BM_ExtractLinksLargeNote)->Unit(benchmark::kMillisecond);

// Crafted lines that a naive scan reads once per "[": 80 KB of "[a" (no
// bracket ever closes), the same with "[[" (no wiki link ever closes), and
// link texts nested 12,000 deep (72 KB). Each must stay near linear.
std::string crafted_line(int kind) {
  std::string line;
  switch (kind) {
    case 0:
      while (line.size() < 80'000) line += "[a";
      break;
    case 1:
      while (line.size() < 80'000) line += "[[a";
      break;
    default:
      for (int i = 0; i < 12'000; ++i) line += "[a";
      line += "[[x]]";
      for (int i = 0; i < 12'000; ++i) line += "](x)";
      break;
  }
  return line + "\n";
}

void BM_ExtractLinksCraftedLine(benchmark::State& state) {
  const std::string line = crafted_line(static_cast<int>(state.range(0)));
  const std::vector<std::string> paths = {"x.md", "a.md"};
  const LinkResolver resolver(paths);
  for (auto _ : state) {
    benchmark::DoNotOptimize(velmo::vault::extract_links_from_content(line, resolver, "n.md"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_ExtractLinksCraftedLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RewriteLinksCraftedLine(benchmark::State& state) {
  const std::string line = crafted_line(static_cast<int>(state.range(0)));
  const std::vector<std::string> paths = {"x.md", "a.md", "n.md"};
  const Relocation plan = Relocation::of_note(paths, "x.md", "y.md");
  for (auto _ : state) {
    auto context = velmo::vault::RewriteContext::for_note(plan, "n.md");
    benchmark::DoNotOptimize(velmo::vault::rewrite_links_in_content(line, context));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_RewriteLinksCraftedLine)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_BuildResolver100kNotes(benchmark::State& state) {
  std::vector<std::string> paths;
  for (int i = 0; i < 100000; ++i) paths.push_back(note_path(i % 70000));  // shared names too
  for (auto _ : state) benchmark::DoNotOptimize(LinkResolver(paths));
  // What one resolver holds on the heap: the indexer task keeps one for as
  // long as the vault is open, and a second one during a full scan.
  const size_t before = mallinfo2().uordblks;
  const LinkResolver kept(paths);
  state.counters["heap_MB"] = static_cast<double>(mallinfo2().uordblks - before) / 1e6;
}
BENCHMARK(BM_BuildResolver100kNotes)->Unit(benchmark::kMillisecond);

void BM_LinkKey(benchmark::State& state) {
  const std::string text =
      state.range(0) ? "Proje\u0301cts/R\u00c9SUM\u00c9 \u0130dea" : "Projects/Resume Idea";
  for (auto _ : state) benchmark::DoNotOptimize(velmo::vault::link_key(text));
}
BENCHMARK(BM_LinkKey)->Arg(0)->Arg(1);

}  // namespace
