// The candidate set of a note move on the benchmark vault (VELMO_BENCH_VAULT,
// else a generated one): every note's stamp recorded as the indexer would,
// the link rows the vault's notes give, then move_candidates for a note
// moved into another folder. It reads the link rows once and the metadata
// of every note file; the time per move and the candidates it names are
// reported, with every stamp current (an index in step) and with a tenth
// of the notes missing from the stamps (notes changed since indexing).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "search/freshness.h"
#include "search/index/file_stamp.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note_files.h"

namespace {

using velmo::corpus::BenchVault;
namespace freshness = velmo::search::freshness;
namespace index = velmo::search::index;

struct MoveFixture {
  index::StampMap stamps;
  std::vector<velmo::db::LinkRow> links;
  std::string moved;  // the note the benchmark moves
};

const MoveFixture& fixture() {
  static const MoveFixture built = [] {
    MoveFixture f;
    const auto& root = BenchVault::shared().path();
    const auto& notes = BenchVault::shared_notes();
    const velmo::vault::LinkResolver resolver(notes.paths);
    for (size_t i = 0; i < notes.paths.size(); ++i) {
      const std::string& path = notes.paths[i];
      if (auto stamp = index::FileStamp::of(root / path)) f.stamps.emplace(path, *stamp);
      for (auto& link : velmo::vault::extract_links_from_content(notes.texts[i], resolver, path)) {
        std::optional<std::string> target_path;
        if (link.resolved) target_path.emplace(*link.resolved);
        f.links.push_back({path, std::move(target_path), std::move(link.target)});
      }
    }
    // The first note another note links to.
    f.moved = notes.paths.front();
    for (const auto& link : f.links) {
      if (link.target_path) {
        f.moved = *link.target_path;
        break;
      }
    }
    return f;
  }();
  return built;
}

// Arg: the tenth of the notes left out of the stamps (0 or 1).
void BM_MoveCandidates(benchmark::State& state) {
  const MoveFixture& f = fixture();
  index::StampMap stamps = f.stamps;
  if (state.range(0) != 0) {
    size_t i = 0;
    std::erase_if(stamps, [&](const auto&) { return i++ % 10 == 0; });
  }
  const auto& root = BenchVault::shared().path();
  size_t candidates = 0;
  for (auto _ : state) {
    auto set = freshness::move_candidates(root, stamps, f.links, f.moved, "Moved/x.md");
    candidates = set ? set->size() : 0;
    benchmark::DoNotOptimize(set);
  }
  state.counters["notes"] = static_cast<double>(BenchVault::shared_notes().paths.size());
  state.counters["link_rows"] = static_cast<double>(f.links.size());
  state.counters["candidates"] = static_cast<double>(candidates);
}
BENCHMARK(BM_MoveCandidates)->ArgName("stale_tenth")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The vault walk alone, which every move makes once.
void BM_ListNotePaths(benchmark::State& state) {
  const auto& root = BenchVault::shared().path();
  for (auto _ : state) benchmark::DoNotOptimize(velmo::vault::list_note_paths(root));
}
BENCHMARK(BM_ListNotePaths)->Unit(benchmark::kMillisecond);

// The link rows alone: with no stamp nothing is read from disk but the walk,
// so this is the walk plus keying every distinct target.
void BM_LinkRowsOnly(benchmark::State& state) {
  const MoveFixture& f = fixture();
  const auto& root = BenchVault::shared().path();
  index::StampMap one;
  one.emplace("none.md", index::FileStamp{});
  for (auto _ : state) {
    benchmark::DoNotOptimize(freshness::move_candidates(root, one, f.links, f.moved, "Moved/x.md"));
  }
}
BENCHMARK(BM_LinkRowsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
