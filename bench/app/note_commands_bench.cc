// Saving a note through the write_note command on a generated vault of
// 10,000 notes (seed 42) whose index and database are open, as the editor's
// autosave does: the command until its "velmo:index-committed" event, which
// is when searches, backlinks and tasks see the new text; the command alone
// (checked atomic write, read back, row, queued job); and the vault layer's
// checked write without row or job. Each save edits the next note, with the
// base hash of its text on disk.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/note_commands.h"
#include "corpus/bench_vault.h"
#include "corpus/vault_generator.h"
#include "db/database.h"
#include "runtime/blocking_pool.h"
#include "runtime/command.h"
#include "runtime/event_sink.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "search/index/indexer.h"
#include "support/note_documents.h"
#include "vault/content_hash.h"
#include "vault/note_files.h"
#include "vault/precondition.h"
#include "vault/text_file.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "note commands bench: %s failed\n", what);
    std::abort();
  }
}

// Counts the commits the indexer task announces; drops every other event.
class CommitCounter final : public velmo::runtime::EventSink {
 public:
  void emit(const velmo::runtime::EventTarget&, std::string_view name, const Json&) override {
    if (name != velmo::search::index::kCommittedEvent) return;
    std::lock_guard lock(mu_);
    ++commits_;
    cv_.notify_all();
  }
  uint64_t commits() {
    std::lock_guard lock(mu_);
    return commits_;
  }
  void wait_past(uint64_t seen) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return commits_ > seen; });
  }
  // The indexer's handle: its events here, its timing mark ending the
  // first full scan.
  velmo::search::index::AppHandle handle() {
    return {this,
            [this](std::string_view label) {
              if (label != "full scan committed") return;
              std::lock_guard lock(mu_);
              scanned_ = true;
              cv_.notify_all();
            },
            [](std::string_view) {}};
  }
  void wait_for_scan() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return scanned_; });
  }

 private:
  std::mutex mu_;  // guards commits_
  std::condition_variable cv_;
  uint64_t commits_ = 0;
  bool scanned_ = false;
};

// A generated vault with AppState filled as opening it does, its first
// scan committed. Shared by the benchmarks of one run.
class OpenVault {
 public:
  OpenVault()
      : scratch_("velmo-notecmds"),
        paths_(velmo::runtime::PathEnvironment{scratch_.path().string(), "", ""}),
        blocking_("bench-blocking", 1),
        services_{commits_, paths_, blocking_, states_},
        state_(states_.manage<velmo::commands::AppState>()) {
    velmo::corpus::VaultOptions options;
    options.seed = velmo::corpus::kBenchSeed;
    options.note_count = velmo::corpus::kBenchNotes;
    check(velmo::corpus::generate_vault(scratch_.path() / "vault", options).has_value(),
          "generate the vault");
    root_ = fs::canonical(scratch_.path() / "vault");
    const fs::path data = scratch_.path() / "data";
    notes_ = velmo::vault::list_note_paths(root_);
    check(!notes_.empty(), "list the notes");

    state_.vault_root = root_;
    auto database = velmo::db::Database::open_or_recover(data);
    check(database.database.has_value(), "open the database");
    state_.database = std::make_shared<velmo::db::Database>(std::move(*database.database));
    auto indexer = velmo::search::Indexer::open(root_, data, commits_.handle());
    check(indexer.has_value(), "open the index");
    state_.indexer = std::make_shared<velmo::search::Indexer>(std::move(*indexer));
    commits_.wait_for_scan();
  }

  // Saves the next note in turn with a line added; answers when the
  // command has answered.
  void save_next() {
    Edit edit = next_edit();
    velmo::runtime::CommandCall call(
        "write_note", Json{{"path", edit.path}, {"content", edit.text}, {"baseHash", edit.base}},
        "main", services_);
    check(velmo::commands::write_note(call).has_value(), "write_note");
  }

  // The same save through the vault layer alone: no row, no job.
  void write_next_checked() {
    Edit edit = next_edit();
    check(velmo::vault::precondition::write_checked(root_, edit.path, edit.text, false, edit.base)
              .has_value(),
          "write_checked");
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

  CommitCounter& commits() { return commits_; }

 private:
  struct Edit {
    std::string path;
    std::string text;  // the note's text with a line added
    std::string base;  // the hash of its text on disk
  };

  Edit next_edit() {
    Edit edit{notes_[next_++ % notes_.size()], {}, {}};
    auto read = velmo::vault::read_text_file(root_ / edit.path);
    check(read.has_value(), "read a note");
    edit.text = std::move(*read);
    edit.base = velmo::vault::content_hash(edit.text);
    edit.text += "\nEdited once more.\n";
    return edit;
  }

  velmo::bench::ScratchFolder scratch_;
  CommitCounter commits_;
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

// The command, then its commit: when the new text becomes searchable.
void BM_WriteNoteToIndexCommitted(benchmark::State& state) {
  OpenVault& vault = open_vault();
  for (auto _ : state) {
    const uint64_t seen = vault.commits().commits();
    vault.save_next();
    vault.commits().wait_past(seen);
  }
}
BENCHMARK(BM_WriteNoteToIndexCommitted)->Unit(benchmark::kMillisecond)->Iterations(20);

// The command alone, as the editor waits for it (after the benchmark above,
// so its commits are not disturbed by these saves' jobs).
void BM_WriteNote(benchmark::State& state) {
  OpenVault& vault = open_vault();
  for (auto _ : state) vault.save_next();
}
BENCHMARK(BM_WriteNote)->Unit(benchmark::kMicrosecond)->Iterations(500);

// The vault layer's checked write alone: what the command adds is the
// difference.
void BM_WriteChecked(benchmark::State& state) {
  OpenVault& vault = open_vault();
  for (auto _ : state) vault.write_next_checked();
}
BENCHMARK(BM_WriteChecked)->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
