// The vault's search index opened on a generated vault of 100,000 notes
// (or the vault VELMO_BENCH_VAULT names): from Indexer::open to the timing
// mark "full scan committed", as the program opens a vault for the first
// time. Reported apart, since a busy machine moves one and not the other:
// - time: wall seconds, and CPU seconds of the whole process;
// - throughput: megabytes of notes per wall second and indexing thread, and
//   per CPU second (the figure that does not depend on the machine's load);
// - memory: the process's peak resident memory during the run above what it
//   held before, and apart the peaks of its anonymous memory (heap, arenas,
//   queued documents) and of its file-backed memory (the pages of segment
//   files that merges and readers touched through their mappings), and what
//   SQLite held (its page caches and statements) at the anonymous peak;
// - where the CPU went: the indexer task's thread (reading notes, parsing,
//   building documents, writing rows) and the engine's threads (analysis,
//   postings, fast fields and segment files in the indexing workers, which
//   every commit restarts, merges, the store's compressor), and the merge
//   threads' own share of it;
// - the index's size against the notes' size.
// The scan runs with the metadata database and without it (the database
// folder made unusable); the second run reports, as rows_cpu_s and
// documents_cpu_s, how the indexer thread's CPU of the first splits between
// the rows (the difference between the two) and the documents. A second
// benchmark opens the same vault again with nothing changed: the scan reads
// every note and rewrites its rows, and adds no document.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>

#include "corpus/bench_vault.h"
#include "platform/allocator_settings.h"
#include "runtime/event_sink.h"
#include "search/index/indexer.h"
#include "skelvan/common/log.h"
#include "skelvan/writer/worker_plan.h"
#include "support/note_documents.h"
#include "support/process_memory.h"
#include "vault/note_files.h"

namespace {

namespace fs = std::filesystem;
using velmo::bench::reset_peak_memory;
using velmo::bench::resident_split;
using velmo::bench::ResidentSampler;
using velmo::bench::ResidentSplit;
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

// The allocator as the program sets it up at startup, so that the memory
// figures are the program's. Static initialisation, before any thread.
[[maybe_unused]] const bool allocator_limited = velmo::platform::limit_allocator_retention();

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

// CPU seconds spent so far by the whole process and by each indexer task's
// thread ("velmo-indexer", by thread id: the task of a closed vault may
// still be ending when the next scan starts), and by each merge thread of
// the engine ("merge_thread_N"): merges run beside the indexing workers and
// compete with them for the processors.
struct CpuSeconds {
  double process = 0;
  std::map<std::string, double> indexer_threads;
  std::map<std::string, double> merge_threads;

  // The merge threads' CPU since `before` (a thread that started since
  // counts whole).
  double merges_since(const CpuSeconds& before) const {
    double merges = 0;
    for (const auto& [tid, seconds] : merge_threads) {
      const auto earlier = before.merge_threads.find(tid);
      merges += seconds - (earlier == before.merge_threads.end() ? 0 : earlier->second);
    }
    return merges;
  }

  // The process's CPU since `before`, and that of the indexer threads that
  // started since.
  std::pair<double, double> since(const CpuSeconds& before) const {
    double indexer = 0;
    for (const auto& [tid, seconds] : indexer_threads) {
      if (!before.indexer_threads.contains(tid)) indexer += seconds;
    }
    return {process - before.process, indexer};
  }
};

double timeval_seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// A thread's name and user plus system CPU seconds from its
// /proc/self/task/<tid>/stat line; none when it ended meanwhile.
std::optional<std::pair<std::string, double>> thread_cpu(const fs::path& stat_file) {
  std::ifstream in(stat_file);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // "tid (name) state ..." where the name may hold spaces and parentheses.
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return std::nullopt;
  std::string name = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13; ++i) rest >> field;
  double utime = 0, stime = 0;
  rest >> utime >> stime;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  return std::pair{std::move(name), (utime + stime) / ticks};
}

CpuSeconds cpu_seconds() {
  CpuSeconds cpu;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  cpu.process = timeval_seconds(usage.ru_utime) + timeval_seconds(usage.ru_stime);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/task", ec)) {
    auto thread = thread_cpu(entry.path() / "stat");
    if (!thread) continue;
    if (thread->first == "velmo-indexer") {
      cpu.indexer_threads[entry.path().filename().string()] = thread->second;
    } else if (thread->first.starts_with("merge_thread")) {
      cpu.merge_threads[entry.path().filename().string()] = thread->second;
    }
  }
  return cpu;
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

// What one scan measured.
struct ScanFigures {
  double seconds = 0;
  double cpu = 0;             // the process's
  double indexer_thread = 0;  // the scan's indexer task thread's
  double merges = 0;          // the merge threads', up to the scan's commit
  uint64_t peak = 0;
  ResidentSplit peak_split;  // each kind's own peak above the start
  uint64_t index_bytes = 0;
};

// Each kind's peak above what was resident at the start.
ResidentSplit above(const ResidentSplit& peak, const ResidentSplit& start) {
  return {peak.anon > start.anon ? peak.anon - start.anon : 0,
          peak.file > start.file ? peak.file - start.file : 0, peak.heap_in_use, peak.heap_free,
          peak.gauge};
}

// SQLite's own count of the bytes it has allocated (every connection's page
// cache, statements and sorter), traced beside the resident figures.
ResidentSampler::Gauge sqlite_gauge() {
  return {"sqlite", [] { return static_cast<uint64_t>(sqlite3_memory_used()); }};
}

// The indexer thread's CPU of the last first scan with the database, for the
// run without it to split into rows and documents.
std::optional<double> indexer_cpu_with_database;

void report(benchmark::State& state, const ScanFigures& scan) {
  const BenchVault& v = bench_vault();
  const size_t threads =
      skelvan::writer::plan_workers(skelvan::writer::available_processors(), 50'000'000)
          .thread_count;
  const double mb = static_cast<double>(v.note_bytes) / 1e6;
  state.counters["notes"] = static_cast<double>(v.notes);
  state.counters["notes_MB"] = mb;
  state.counters["threads"] = static_cast<double>(threads);
  state.counters["wall_s"] = scan.seconds;
  state.counters["cpu_s"] = scan.cpu;
  state.counters["MB_per_s_per_thread"] = mb / scan.seconds / static_cast<double>(threads);
  state.counters["MB_per_cpu_s"] = mb / scan.cpu;
  state.counters["indexer_thread_cpu_s"] = scan.indexer_thread;
  state.counters["engine_cpu_s"] = scan.cpu - scan.indexer_thread;
  state.counters["merge_cpu_s"] = scan.merges;
  state.counters["peak_MB"] = static_cast<double>(scan.peak) / 1e6;
  state.counters["anon_peak_MB"] = static_cast<double>(scan.peak_split.anon) / 1e6;
  state.counters["file_peak_MB"] = static_cast<double>(scan.peak_split.file) / 1e6;
  state.counters["heap_used_at_anon_peak_MB"] =
      static_cast<double>(scan.peak_split.heap_in_use) / 1e6;
  state.counters["heap_free_at_anon_peak_MB"] =
      static_cast<double>(scan.peak_split.heap_free) / 1e6;
  state.counters["sqlite_at_anon_peak_MB"] = static_cast<double>(scan.peak_split.gauge) / 1e6;
  state.counters["index_MB"] = static_cast<double>(scan.index_bytes) / 1e6;
  state.counters["index_over_notes"] =
      static_cast<double>(scan.index_bytes) / static_cast<double>(v.note_bytes);
}

// The first opening: an empty data folder; state.range(0) is 1 with the
// database, 0 without.
void BM_FirstScan(benchmark::State& state) {
  const BenchVault& v = bench_vault();
  const fs::path root = fs::canonical(v.vault.path());
  const bool with_database = state.range(0) == 1;
  ScanFigures scan;
  for (auto _ : state) {
    state.PauseTiming();
    auto data = std::make_unique<ScratchFolder>("indexer-bench");
    if (!with_database) fs::create_directories(data->path() / "db.sqlite");
    ScanWatch watch;
    const uint64_t resident_at_start = status_bytes("VmRSS:");
    const ResidentSplit split_at_start = resident_split();
    reset_peak_memory();
    ResidentSampler sampler(sqlite_gauge());
    state.ResumeTiming();

    const CpuSeconds cpu_at_start = cpu_seconds();
    const auto start = Clock::now();
    OpenedIndexer opened = open_and_scan(root, data->path(), watch);
    scan.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const CpuSeconds cpu_at_end = cpu_seconds();
    std::tie(scan.cpu, scan.indexer_thread) = cpu_at_end.since(cpu_at_start);
    scan.merges = cpu_at_end.merges_since(cpu_at_start);

    state.PauseTiming();
    scan.peak = status_bytes("VmHWM:") - resident_at_start;
    scan.peak_split = above(sampler.stop(), split_at_start);
    opened.close();
    scan.index_bytes = folder_bytes(data->path() / "skelvan");
    data.reset();
    state.ResumeTiming();
  }
  report(state, scan);
  if (with_database) {
    indexer_cpu_with_database = scan.indexer_thread;
  } else if (indexer_cpu_with_database) {
    state.counters["rows_cpu_s"] = *indexer_cpu_with_database - scan.indexer_thread;
    state.counters["documents_cpu_s"] = scan.cpu;
  }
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
  ScanFigures scan;
  for (auto _ : state) {
    ScanWatch watch;
    const uint64_t resident_at_start = status_bytes("VmRSS:");
    const ResidentSplit split_at_start = resident_split();
    reset_peak_memory();
    ResidentSampler sampler(sqlite_gauge());
    const CpuSeconds cpu_at_start = cpu_seconds();
    const auto start = Clock::now();
    OpenedIndexer opened = open_and_scan(root, data.path(), watch);
    scan.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const CpuSeconds cpu_at_end = cpu_seconds();
    std::tie(scan.cpu, scan.indexer_thread) = cpu_at_end.since(cpu_at_start);
    scan.merges = cpu_at_end.merges_since(cpu_at_start);
    state.PauseTiming();
    scan.peak = status_bytes("VmHWM:") - resident_at_start;
    scan.peak_split = above(sampler.stop(), split_at_start);
    opened.close();
    state.ResumeTiming();
  }
  scan.index_bytes = folder_bytes(data.path() / "skelvan");
  report(state, scan);
}
BENCHMARK(BM_WarmRescan)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
