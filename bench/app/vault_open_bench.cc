// open_vault as the front end calls it, on a generated vault of 10,000
// notes (or the vault VELMO_BENCH_VAULT names): from the command's call to
// the first "velmo:index-committed", which follows the full scan's commit
// (the timing mark "full scan committed"). The first opening starts from an
// empty data folder; the warm one opens the same vault again after it was
// closed, as the program does when it starts again: the scan reads every
// note, finds nothing to add and rewrites the rows. Reported besides the
// time: the command's own answer time (answer_ms) and the notes.
// Run under `taskset -c 0,1` for the two-core figure.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/app_state.h"
#include "commands/vault_commands.h"
#include "corpus/bench_vault.h"
#include "platform/allocator_settings.h"
#include "runtime/command.h"
#include "search/index/indexer.h"
#include "search/index/indexer_task.h"
#include "support/note_documents.h"
#include "vault/note_files.h"

namespace {

// The allocator as the program sets it up at startup, so that the figures are
// the program's. Static initialisation, before any thread.
[[maybe_unused]] const bool allocator_limited = velmo::platform::limit_allocator_retention();

namespace fs = std::filesystem;
using velmo::bench::ScratchFolder;
using velmo::commands::AppState;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kNotes = 10'000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "vault open bench: %s failed\n", what);
    std::abort();
  }
}

const velmo::corpus::BenchVault& bench_vault() {
  static const velmo::corpus::BenchVault* shared = [] {
    auto opened = velmo::corpus::BenchVault::open(kNotes);
    check(opened.has_value(), "open the vault");
    return new velmo::corpus::BenchVault(std::move(*opened));
  }();
  return *shared;
}

// Counts commits; drops every other event.
class CommitWatch final : public velmo::runtime::EventSink {
 public:
  void emit(const velmo::runtime::EventTarget&, std::string_view name,
            const nlohmann::ordered_json&) override {
    if (name != velmo::search::index::kCommittedEvent) return;
    std::lock_guard lock(mu_);
    ++commits_;
    cv_.notify_all();
  }
  // Waits for the next commit after the one counted last.
  void wait_next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return commits_ > seen_; });
    seen_ = commits_;
  }

 private:
  std::mutex mu_;  // guards commits_
  std::condition_variable cv_;
  uint64_t commits_ = 0;
  uint64_t seen_ = 0;  // only the waiting thread
};

// The app's command services around one AppState, with the vault's parent
// as the home folder (a vault under the temporary folder is refused
// otherwise) and a fresh data folder.
class App {
 public:
  explicit App(const fs::path& vault)
      : data_("vault-open-bench"),
        paths_(velmo::runtime::PathEnvironment{vault.parent_path().string(),
                                               (data_.path() / "config").string(),
                                               (data_.path() / "data").string()}) {
    states_.manage<AppState>();
  }

  // Runs a vault command; aborts on a failure.
  void run(velmo::runtime::CommandHandler handler, const nlohmann::ordered_json& args) {
    velmo::runtime::CommandCall call("vault_command", args, "main", services_);
    check(handler(call).has_value(), "a vault command");
  }
  void open(const fs::path& vault) { run(velmo::commands::open_vault, {{"path", vault.string()}}); }
  // Closes the vault and waits until its indexer task has let go.
  void close() {
    std::shared_future<void> ended;
    {
      AppState& state = states_.get<AppState>();
      std::lock_guard lock(state.indexer_mu);
      check(state.indexer != nullptr, "the indexer's opening");
      ended = state.indexer->task_ended();
    }
    run(velmo::commands::close_vault, nlohmann::ordered_json::object());
    ended.wait();
  }
  CommitWatch& watch() { return watch_; }

 private:
  ScratchFolder data_;
  velmo::runtime::PathService paths_;
  CommitWatch watch_;
  velmo::runtime::BlockingPool blocking_{"bench-blocking", 1};
  velmo::runtime::ManagedStates states_;
  velmo::runtime::CommandServices services_{watch_, paths_, blocking_, states_};
};

// One timed opening: the answer's time and the time to the first commit.
void open_and_scan(App& app, const fs::path& vault, benchmark::State& state) {
  const auto start = Clock::now();
  app.open(vault);
  const auto answered = Clock::now();
  app.watch().wait_next();
  state.counters["answer_ms"] = std::chrono::duration<double, std::milli>(answered - start).count();
}

void report_notes(benchmark::State& state, const fs::path& vault) {
  state.counters["notes"] = static_cast<double>(velmo::vault::list_note_paths(vault).size());
}

void BM_OpenVaultFirstTime(benchmark::State& state) {
  const fs::path vault = fs::canonical(bench_vault().path());
  for (auto _ : state) {
    state.PauseTiming();
    auto app = std::make_unique<App>(vault);
    state.ResumeTiming();
    open_and_scan(*app, vault, state);
    state.PauseTiming();
    app->close();
    app.reset();
    state.ResumeTiming();
  }
  report_notes(state, vault);
}
BENCHMARK(BM_OpenVaultFirstTime)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

void BM_OpenVaultWarm(benchmark::State& state) {
  const fs::path vault = fs::canonical(bench_vault().path());
  App app(vault);
  app.open(vault);
  app.watch().wait_next();
  app.close();
  for (auto _ : state) {
    open_and_scan(app, vault, state);
    state.PauseTiming();
    app.close();
    state.ResumeTiming();
  }
  report_notes(state, vault);
}
BENCHMARK(BM_OpenVaultWarm)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
