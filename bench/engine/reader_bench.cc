// The index reader over the body field of 100,000 generated notes
// (body_index.h) committed in one segment and in ten: the cost of taking
// the current searcher (alone, and while another thread reloads without
// pause, with one and four threads taking searchers), and the cost of a
// reload, which opens every segment's reader afresh.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "body_index.h"
#include "skelvan/index/save_metas.h"
#include "skelvan/reader/index_reader.h"

namespace {

using namespace body_index;  // NOLINT: the benchmark's index

// The generated index with a "meta.json" naming its segments, and a reader
// that reloads only when asked.
struct CommittedVault {
  std::unique_ptr<Vault> vault;
  std::optional<sk::reader::IndexReader> reader;
};

CommittedVault& committed_vault(uint32_t num_segments) {
  static std::optional<CommittedVault> one;
  static std::optional<CommittedVault> ten;
  std::optional<CommittedVault>& slot = num_segments == 1 ? one : ten;
  if (slot) return *slot;
  slot.emplace();
  slot->vault = build_vault(num_segments);
  const sk::index::Index& index = *slot->vault->index;
  sk::index::IndexMeta meta = sk::index::IndexMeta::for_new_index(index.schema(), index.settings());
  for (const sk::core::SegmentReader& segment : slot->vault->searcher->segment_readers()) {
    meta.segments.push_back(index.inventory().track(sk::index::InnerSegmentMeta::make(
        segment.segment_id(), segment.max_doc(), std::nullopt, false)));
  }
  check(sk::index::save_metas(meta, index.directory()).has_value(), "saving meta.json");
  auto reader = sk::reader::try_into(
      index.reader_builder().set_reload_policy(sk::reader::ReloadMode::kManualReload));
  check(reader.has_value(), "opening the reader");
  check(reader->searcher().segment_readers().size() == num_segments, "the reader's segments");
  slot->reader.emplace(std::move(*reader));
  return *slot;
}

void BM_Searcher(benchmark::State& state) {
  const sk::reader::IndexReader& reader = *committed_vault(1).reader;
  for (auto _ : state) benchmark::DoNotOptimize(reader.searcher());
}
BENCHMARK(BM_Searcher);

// A reloading thread runs for as long as the searchers are taken.
void BM_SearcherWhileReloading(benchmark::State& state) {
  const sk::reader::IndexReader& reader = *committed_vault(1).reader;
  std::atomic<uint64_t> reloads = 0;
  std::optional<std::jthread> reloading;
  if (state.thread_index() == 0) {
    reloading.emplace([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        check(reader.reload().has_value(), "reloading");
        ++reloads;
      }
    });
  }
  for (auto _ : state) benchmark::DoNotOptimize(reader.searcher());
  if (reloading) {
    reloading.reset();
    state.counters["reloads"] = static_cast<double>(reloads.load());
  }
}
BENCHMARK(BM_SearcherWhileReloading)->Threads(1)->Threads(4)->UseRealTime();

// Arg: the number of segments.
void BM_Reload(benchmark::State& state) {
  const sk::reader::IndexReader& reader =
      *committed_vault(static_cast<uint32_t>(state.range(0))).reader;
  for (auto _ : state) check(reader.reload().has_value(), "reloading");
}
BENCHMARK(BM_Reload)->Arg(1)->Arg(10)->Unit(benchmark::kMicrosecond);

}  // namespace
