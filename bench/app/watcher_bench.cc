// The file-system watcher under an open Indexer, on generated vaults in a
// temporary folder: how long an outside change takes to reach the windows
// and the index.
//   - BM_OutsideEdit: another program saves one note of a 1,000-note vault;
//     timed to "velmo:paths-changed" (the watcher's batch, due 500 ms after
//     its first event) and to the next "velmo:index-committed" (the indexer
//     commits 500 ms after the batch it applied).
//   - BM_NewFilesToCommittedScan: 5,000 new notes written into a vault of
//     100; more than 200 jobs make the indexer run one full scan, timed until
//     a searcher holds every note.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "corpus/bench_vault.h"
#include "corpus/vault_generator.h"
#include "runtime/event_sink.h"
#include "search/index/indexer.h"
#include "search/index/watcher.h"
#include "support/note_documents.h"

namespace {

namespace fs = std::filesystem;
using velmo::bench::ScratchFolder;
using Clock = std::chrono::steady_clock;

constexpr auto kPatience = std::chrono::minutes(10);

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "watcher bench: %s failed\n", what);
    std::abort();
  }
}

// Counts events by name and tells when each count was last raised.
class EventClock final : public velmo::runtime::EventSink {
 public:
  void emit(const velmo::runtime::EventTarget&, std::string_view name,
            const nlohmann::ordered_json&) override {
    std::lock_guard lock(mu_);
    auto& seen = seen_[std::string(name)];
    ++seen.count;
    seen.last = Clock::now();
    cv_.notify_all();
  }

  size_t count(std::string_view name) {
    std::lock_guard lock(mu_);
    return seen_[std::string(name)].count;
  }

  // Waits until `name` was seen more than `count` times; answers when.
  Clock::time_point wait_past(std::string_view name, size_t count) {
    std::unique_lock lock(mu_);
    const bool seen =
        cv_.wait_for(lock, kPatience, [&] { return seen_[std::string(name)].count > count; });
    check(seen, "waiting for an event");
    return seen_[std::string(name)].last;
  }

  velmo::search::index::AppHandle handle() {
    return {this, [](std::string_view) {}, [](std::string_view) {}};
  }

 private:
  struct Seen {
    size_t count = 0;
    Clock::time_point last;
  };
  std::mutex mu_;  // guards seen_
  std::condition_variable cv_;
  std::map<std::string, Seen, std::less<>> seen_;
};

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  check(static_cast<bool>(out), "writing a note");
}

// A generated vault of `notes` with its index open, scanned, and its watch
// in place (an edit has come through).
struct WatchedVault {
  ScratchFolder scratch{"watcher-bench"};
  fs::path root;
  EventClock events;
  std::optional<velmo::search::Indexer> indexer;

  explicit WatchedVault(uint32_t notes) {
    root = scratch.path() / "vault";
    velmo::corpus::VaultOptions options;
    options.seed = velmo::corpus::kBenchSeed;
    options.note_count = notes;
    check(velmo::corpus::generate_vault(root, options).has_value(), "generating the vault");
    root = fs::canonical(root);
    auto opened = velmo::search::Indexer::open(root, scratch.path() / "data", events.handle());
    check(opened.has_value(), "opening the index");
    indexer.emplace(std::move(*opened));
    events.wait_past(velmo::search::index::kCommittedEvent, 0);
    const auto deadline = Clock::now() + kPatience;
    while (events.count(velmo::search::index::kPathsChangedEvent) == 0) {
      check(Clock::now() < deadline, "the watch coming up");
      write_file(root / "probe.md", "probe");
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    // Let the probe's own commit pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }

  ~WatchedVault() {
    indexer->shutdown();
    auto ended = indexer->task_ended();
    indexer.reset();
    ended.wait();
  }
};

void BM_OutsideEdit(benchmark::State& state) {
  WatchedVault vault(1000);
  const fs::path note = vault.root / "edited-outside.md";
  double to_event = 0, to_commit = 0;
  int round = 0;
  for (auto _ : state) {
    const size_t changed = vault.events.count(velmo::search::index::kPathsChangedEvent);
    const size_t committed = vault.events.count(velmo::search::index::kCommittedEvent);
    const auto start = Clock::now();
    write_file(note, "# Edited\n\nround " + std::to_string(++round) + "\n");
    const auto event_at = vault.events.wait_past(velmo::search::index::kPathsChangedEvent, changed);
    const auto commit_at = vault.events.wait_past(velmo::search::index::kCommittedEvent, committed);
    to_event += std::chrono::duration<double, std::milli>(event_at - start).count();
    to_commit += std::chrono::duration<double, std::milli>(commit_at - start).count();
    state.SetIterationTime(std::chrono::duration<double>(commit_at - start).count());
  }
  state.counters["to_paths_changed_ms"] = to_event / static_cast<double>(state.iterations());
  state.counters["to_committed_ms"] = to_commit / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OutsideEdit)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NewFilesToCommittedScan(benchmark::State& state) {
  constexpr uint32_t kNew = 5000;
  // The new notes' texts, generated beside the vault and read into memory.
  ScratchFolder source("watcher-bench-new");
  velmo::corpus::VaultOptions options;
  options.seed = 7;
  options.note_count = kNew;
  check(velmo::corpus::generate_vault(source.path() / "v", options).has_value(),
        "generating the new notes");
  const velmo::corpus::VaultNotes incoming = velmo::corpus::read_vault_notes(source.path() / "v");
  check(incoming.texts.size() == kNew, "reading the new notes");

  for (auto _ : state) {
    state.PauseTiming();
    WatchedVault vault(100);
    const uint64_t before = vault.indexer->reader().searcher().num_docs();
    fs::create_directory(vault.root / "Incoming");
    // Let the folder's own full scan pass, so the notes arrive as note jobs.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    state.ResumeTiming();

    const auto start = Clock::now();
    for (uint32_t i = 0; i < kNew; ++i) {
      write_file(vault.root / "Incoming" / ("n" + std::to_string(i) + ".md"), incoming.texts[i]);
    }
    const double writing = std::chrono::duration<double>(Clock::now() - start).count();
    while (vault.indexer->reader().searcher().num_docs() < before + kNew) {
      check(Clock::now() - start < kPatience, "indexing the new notes");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    state.PauseTiming();
    state.counters["writing_s"] = writing;
    state.counters["new_notes_per_s"] = kNew / seconds;
    state.counters["new_MB"] = static_cast<double>(incoming.bytes) / 1e6;
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NewFilesToCommittedScan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
