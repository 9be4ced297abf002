// Moving notes and undoing moves through the commands on the benchmark vault
// (VELMO_BENCH_VAULT, copied so that the corpus stays as it was; else a
// generated vault of 10,000 notes, seed 42) with its index and database
// open, as the front end's drag of a note into a folder does:
//   - move_note: the stamps snapshot, the link rows, the candidate set (one
//     walk of the vault and the metadata of every note), the rename, the
//     rewrite of the candidates, the rows re-keyed and the exact jobs
//     queued; each iteration moves the next note into one folder;
//   - journal_undo: the checks of the step, the texts written back, the
//     file moved back, the rows re-keyed and the jobs queued; the
//     journal_move that makes each step is not timed.
// The indexer task and its watcher run meanwhile, as in the app, and take
// the jobs the moves queue.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/move_commands.h"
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

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "move commands bench: %s failed\n", what);
    std::abort();
  }
}

using velmo::bench::ScanWaiter;

// The benchmark vault in a folder of this run's own, with AppState filled as
// opening it does and its first scan committed. Shared by the benchmarks.
class OpenVault {
 public:
  OpenVault()
      : scratch_("velmo-movecmds"),
        paths_(velmo::runtime::PathEnvironment{scratch_.path().string(), "", ""}),
        blocking_("bench-blocking", 1),
        services_{events_, paths_, blocking_, states_},
        state_(states_.manage<velmo::commands::AppState>()) {
    auto corpus = velmo::corpus::BenchVault::open();
    check(corpus.has_value(), "open the benchmark vault");
    // The moves change the vault: a kept corpus is moved in a copy.
    const fs::path copy = scratch_.path() / "vault";
    std::error_code ec;
    fs::copy(corpus->path(), copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks,
             ec);
    check(!ec, "copy the vault");
    root_ = fs::canonical(copy);
    notes_ = velmo::vault::list_note_paths(root_);
    check(!notes_.empty(), "list the notes");

    state_.vault_root = root_;
    const fs::path data = scratch_.path() / "data";
    auto database = velmo::db::Database::open_or_recover(data);
    check(database.database.has_value(), "open the database");
    state_.database = std::make_shared<velmo::db::Database>(std::move(*database.database));
    auto indexer = velmo::search::Indexer::open(root_, data, events_.handle());
    check(indexer.has_value(), "open the index");
    state_.indexer = std::make_shared<velmo::search::Indexer>(std::move(*indexer));
    events_.wait_for_scan();
  }

  // Closes the vault as close_vault does and waits for the indexer task to
  // end before the folder goes.
  ~OpenVault() {
    std::shared_ptr<velmo::search::Indexer> indexer = std::move(state_.indexer);
    indexer->shutdown();
    auto ended = indexer->task_ended();
    indexer.reset();
    state_.database.reset();
    ended.wait();
  }

  size_t note_count() const { return notes_.size(); }

  // The next note not moved yet, spread over the vault so that every kind
  // of note (linked much, little, not at all) has its turn.
  std::string next_note() {
    check(next_ < notes_.size(), "find a note not moved yet");
    const size_t at = (next_++ * kStride) % notes_.size();
    return notes_[at];
  }

  Json run(velmo::runtime::CommandHandler handler, const char* name, Json args) {
    velmo::runtime::CommandCall call(name, std::move(args), "main", services_);
    auto outcome = handler(call);
    check(outcome.has_value(), name);
    return std::move(*outcome);
  }

 private:
  // Coprime with any vault size that is not a multiple of it.
  static constexpr size_t kStride = 7919;

  velmo::bench::ScratchFolder scratch_;
  ScanWaiter events_;
  velmo::runtime::PathService paths_;
  velmo::runtime::BlockingPool blocking_;
  velmo::runtime::ManagedStates states_;
  velmo::runtime::CommandServices services_;
  velmo::commands::AppState& state_;
  fs::path root_;
  std::vector<std::string> notes_;
  size_t next_ = 0;
};

OpenVault& open_vault() {
  static OpenVault vault;
  return vault;
}

constexpr const char* kDestination = "Bench moves";

void BM_MoveNote(benchmark::State& state) {
  OpenVault& vault = open_vault();
  for (auto _ : state) {
    Json moved = vault.run(velmo::commands::move_note, "move_note",
                           Json{{"path", vault.next_note()}, {"destFolder", kDestination}});
    benchmark::DoNotOptimize(moved);
  }
  state.counters["notes"] = static_cast<double>(vault.note_count());
}
BENCHMARK(BM_MoveNote)->Unit(benchmark::kMillisecond)->Iterations(50);

void BM_JournalUndo(benchmark::State& state) {
  OpenVault& vault = open_vault();
  for (auto _ : state) {
    state.PauseTiming();
    const Json step = vault.run(velmo::commands::journal_move, "journal_move",
                                Json{{"path", vault.next_note()}, {"destFolder", kDestination}});
    state.ResumeTiming();
    const Json restored = vault.run(velmo::commands::journal_undo, "journal_undo",
                                    Json{{"journal", step["journal"]}});
    check(restored.size() == 1, "undo one move");
  }
  state.counters["notes"] = static_cast<double>(vault.note_count());
}
BENCHMARK(BM_JournalUndo)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
