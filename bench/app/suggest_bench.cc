// Filing suggestions for the Inbox notes of the benchmark vault (10,000
// generated notes unless VELMO_BENCH_VAULT names another vault), its index
// and database open as opening the vault leaves them: the suggest_for_note
// command from its call to its answer (the path search, the more-like-this
// search of 13 hits, up to 14 stored documents read, the filing history and
// the note's links), each iteration for the next Inbox note in turn.
// Reported besides the mean: the median and 99th percentile of the calls,
// in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/filing_commands.h"
#include "corpus/bench_vault.h"
#include "db/database.h"
#include "runtime/blocking_pool.h"
#include "runtime/command.h"
#include "runtime/event_sink.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "scan_waiter.h"
#include "search/index/indexer.h"
#include "support/note_documents.h"
#include "vault/note_files.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "suggest bench: %s failed\n", what);
    std::abort();
  }
}

using velmo::bench::ScanWaiter;

// The benchmark vault with AppState filled as opening it does (database and
// index in a scratch folder, the vault itself only read), its first scan
// committed and seen by the reader.
class OpenVault {
 public:
  OpenVault()
      : scratch_("velmo-suggest"),
        paths_(velmo::runtime::PathEnvironment{scratch_.path().string(), "", ""}),
        blocking_("bench-blocking", 1),
        services_{events_, paths_, blocking_, states_},
        state_(states_.manage<velmo::commands::AppState>()) {
    const fs::path root = fs::canonical(velmo::corpus::BenchVault::shared().path());
    const fs::path data = scratch_.path() / "data";
    for (std::string& path : velmo::vault::list_note_paths(root)) {
      if (path.starts_with("Inbox/")) inbox_.push_back(std::move(path));
    }
    check(!inbox_.empty(), "find Inbox notes");

    state_.vault_root = root;
    auto database = velmo::db::Database::open_or_recover(data);
    check(database.database.has_value(), "open the database");
    state_.database = std::make_shared<velmo::db::Database>(std::move(*database.database));
    auto indexer = velmo::search::Indexer::open(root, data, events_.handle());
    check(indexer.has_value(), "open the index");
    indexer->shutdown();  // no watcher: the vault does not change
    state_.indexer = std::make_shared<velmo::search::Indexer>(std::move(*indexer));
    events_.wait_for_scan();
    check(state_.indexer->reader().reload().has_value(), "reload the reader");
  }

  // Asks for the suggestions of the next Inbox note in turn.
  void suggest_next() {
    velmo::runtime::CommandCall call(
        "suggest_for_note", Json{{"path", inbox_[next_++ % inbox_.size()]}}, "main", services_);
    auto answer = velmo::commands::suggest_for_note(call);
    check(answer.has_value(), "suggest_for_note");
    benchmark::DoNotOptimize(answer);
  }

  ~OpenVault() {
    std::shared_ptr<velmo::search::Indexer> indexer = std::move(state_.indexer);
    auto ended = indexer->task_ended();
    indexer.reset();
    state_.database.reset();
    ended.wait();
  }

  size_t inbox_size() const { return inbox_.size(); }

 private:
  velmo::bench::ScratchFolder scratch_;
  ScanWaiter events_;
  velmo::runtime::PathService paths_;
  velmo::runtime::BlockingPool blocking_;
  velmo::runtime::ManagedStates states_;
  velmo::runtime::CommandServices services_;
  velmo::commands::AppState& state_;
  std::vector<std::string> inbox_;
  size_t next_ = 0;
};

OpenVault& open_vault() {
  static OpenVault vault;
  return vault;
}

double percentile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(at, values.size() - 1)];
}

void BM_SuggestForNote(benchmark::State& state) {
  OpenVault& vault = open_vault();
  std::vector<double> millis;
  for (auto _ : state) {
    const auto start = Clock::now();
    vault.suggest_next();
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["inbox_notes"] = static_cast<double>(vault.inbox_size());
  state.counters["p50_ms"] = percentile(millis, 0.50);
  state.counters["p99_ms"] = percentile(millis, 0.99);
}
BENCHMARK(BM_SuggestForNote)->Unit(benchmark::kMillisecond)->Iterations(500);

}  // namespace
