// The vault's search index opened on a generated vault of 100,000 notes
// (or the vault VELMO_BENCH_VAULT names): from Indexer::open to the timing
// mark "full scan committed", as the program opens a vault for the first
// time. Reported: notes per second and megabytes of notes per second and per
// indexing thread, the process's peak resident memory during the run above
// what it held before, and the index's size against the notes' size. The
// scan runs with the metadata database and without it (the database folder
// made unusable), so the time spent on rows shows as the difference. A
// second benchmark opens the same vault again with nothing changed: the scan
// reads every note and rewrites its rows, and adds no document.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bench/process_memory.h"
#include "corpus/bench_vault.h"
#include "note_documents.h"
#include "process_memory.h"
#include "runtime/event_sink.h"
#include "search/index/indexer.h"
#include "skelvan/common/log.h"
#include "skelvan/writer/worker_plan.h"
#include "vault/note_files.h"

namespace {

namespace fs = std::filesystem;
using velmo::bench::reset_peak_memory;
using velmo::bench::ScratchFolder;
using velmo::bench::status_bytes;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kNotes = 100'000;

// With VELMO_BENCH_ENGINE_LOG set, the engine's info records (segments
// flushed, merges started and ended, commits) go to standard error with the
// seconds since the first record, to see what a scan spends its time on.
void trace_engine(skelvan::common::LogLevel level, std::string_view target,
                  std::string_view message) {
  static const auto start = Clock::now();
  if (level > skelvan::common::LogLevel::kInfo) return;
  const double at = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "%8.3f %.*s: %.*s\n", at, static_cast<int>(target.size()), target.data(),
               static_cast<int>(message.size()), message.data());
}

[[maybe_unused]] const bool engine_traced = [] {
  if (std::getenv("VELMO_BENCH_ENGINE_LOG") != nullptr) skelvan::common::set_log_sink(trace_engine);
  return true;
}();

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "indexer bench: %s failed\n", what);
    std::abort();
  }
}

uint64_t folder_bytes(const fs::path& folder) {
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

struct BenchVault {
  velmo::corpus::BenchVault vault;
  uint64_t note_bytes = 0;
  size_t notes = 0;
};

const BenchVault& bench_vault() {
  static const BenchVault* shared = [] {
    auto opened = velmo::corpus::BenchVault::open(kNotes);
    check(opened.has_value(), "open the vault");
    auto* v = new BenchVault{std::move(*opened)};
    const fs::path root = fs::canonical(v->vault.path());
    for (const std::string& note : velmo::vault::list_note_paths(root)) {
      v->note_bytes += fs::file_size(root / note);
      ++v->notes;
    }
    return v;
  }();
  return *shared;
}

// Waits for the scan's timing mark; drops every event.
class ScanWatch final : public velmo::runtime::EventSink {
 public:
  void emit(const velmo::runtime::EventTarget&, std::string_view,
            const nlohmann::ordered_json&) override {}

  velmo::search::index::AppHandle handle() {
    return {this,
            [this](std::string_view label) {
              if (label != "full scan committed") return;
              std::lock_guard lock(mu_);
              committed_ = true;
              cv_.notify_all();
            },
            [](std::string_view) {}};
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return committed_; });
    committed_ = false;
  }

 private:
  std::mutex mu_;  // guards committed_
  std::condition_variable cv_;
  bool committed_ = false;
};

// Opens the index of the vault with `data`, waits for the scan's commit,
// and closes it again (the close not timed by the caller).
struct OpenedIndexer {
  std::optional<velmo::search::Indexer> indexer;

  void close() {
    indexer->shutdown();
    auto ended = indexer->task_ended();
    indexer.reset();
    ended.wait();
  }
};

OpenedIndexer open_and_scan(const fs::path& root, const fs::path& data, ScanWatch& watch) {
  auto opened = velmo::search::Indexer::open(root, data, watch.handle());
  check(opened.has_value(), "open the index");
  OpenedIndexer result{std::move(*opened)};
  watch.wait();
  return result;
}

void report(benchmark::State& state, double seconds, uint64_t peak, uint64_t index_bytes) {
  const BenchVault& v = bench_vault();
  const size_t threads =
      skelvan::writer::plan_workers(skelvan::writer::available_processors(), 50'000'000)
          .thread_count;
  const double mb = static_cast<double>(v.note_bytes) / 1e6;
  state.counters["notes"] = static_cast<double>(v.notes);
  state.counters["notes_MB"] = mb;
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["MB_per_s_per_thread"] = mb / seconds / static_cast<double>(threads);
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["index_MB"] = static_cast<double>(index_bytes) / 1e6;
  state.counters["index_over_notes"] =
      static_cast<double>(index_bytes) / static_cast<double>(v.note_bytes);
}

// The first opening: an empty data folder; state.range(0) is 1 with the
// database, 0 without.
void BM_FirstScan(benchmark::State& state) {
  const BenchVault& v = bench_vault();
  const fs::path root = fs::canonical(v.vault.path());
  double seconds = 0;
  uint64_t peak = 0, index_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<ScratchFolder>("indexer-bench");
    if (state.range(0) == 0) fs::create_directories(data->path() / "db.sqlite");
    ScanWatch watch;
    const uint64_t resident_at_start = status_bytes("VmRSS:");
    reset_peak_memory();
    state.ResumeTiming();

    const auto start = Clock::now();
    OpenedIndexer opened = open_and_scan(root, data->path(), watch);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();

    state.PauseTiming();
    peak = status_bytes("VmHWM:") - resident_at_start;
    opened.close();
    index_bytes = folder_bytes(data->path() / "skelvan");
    data.reset();
    state.ResumeTiming();
  }
  report(state, seconds, peak, index_bytes);
}
BENCHMARK(BM_FirstScan)
    ->Arg(1)
    ->Arg(0)
    ->ArgName("database")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The vault opened again with nothing changed.
void BM_WarmRescan(benchmark::State& state) {
  const BenchVault& v = bench_vault();
  const fs::path root = fs::canonical(v.vault.path());
  ScratchFolder data("indexer-bench");
  {
    ScanWatch watch;
    open_and_scan(root, data.path(), watch).close();
  }
  double seconds = 0;
  uint64_t peak = 0;
  for (auto _ : state) {
    ScanWatch watch;
    const uint64_t resident_at_start = status_bytes("VmRSS:");
    reset_peak_memory();
    const auto start = Clock::now();
    OpenedIndexer opened = open_and_scan(root, data.path(), watch);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.PauseTiming();
    peak = status_bytes("VmHWM:") - resident_at_start;
    opened.close();
    state.ResumeTiming();
  }
  report(state, seconds, peak, folder_bytes(data.path() / "skelvan"));
}
BENCHMARK(BM_WarmRescan)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
