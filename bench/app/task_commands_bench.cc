// The task pane's and the backlinks panel's commands on the benchmark vault
// (10,000 generated notes, seed 42, unless VELMO_BENCH_VAULT names another,
// such as one of 100,000 made by make_vault), whose notes database holds
// every note's rows as the indexer writes them: list_tasks and task_count
// from their call to their JSON answer, the database's task query alone
// (what the command adds is the difference), and find_backlinks of the note
// with the most links pointing at it, which reads the link rows for it and
// then only the linking notes.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_state.h"
#include "commands/task_commands.h"
#include "corpus/bench_vault.h"
#include "db/database.h"
#include "frontmatter/front_matter.h"
#include "runtime/blocking_pool.h"
#include "runtime/command.h"
#include "runtime/event_sink.h"
#include "runtime/managed_states.h"
#include "runtime/paths.h"
#include "search/tasks.h"
#include "vault/content_hash.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using velmo::db::Database;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "task commands bench: %s\n", what.c_str());
  std::abort();
}

class NoEvents final : public velmo::runtime::EventSink {
 public:
  void emit(const velmo::runtime::EventTarget&, std::string_view, const Json&) override {}
};

// A fresh folder for the database, removed with the object.
class TempFolder {
 public:
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velmo-task-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The benchmark vault open as the commands see it: its root in AppState and
// a database holding every note's row, links and tasks, written as the
// indexer's full scan writes them (500 notes a commit). Each note's
// modification time differs, so the task list's order is a real sort.
class OpenVault {
 public:
  OpenVault()
      : paths_(velmo::runtime::PathEnvironment{folder_.path().string(), "", ""}),
        blocking_("bench-blocking", 1),
        services_{events_, paths_, blocking_, states_},
        state_(states_.manage<velmo::commands::AppState>()) {
    const auto& vault = velmo::corpus::BenchVault::shared();
    const auto& notes = velmo::corpus::BenchVault::shared_notes();
    auto db = Database::open_at(folder_.path() / "db.sqlite");
    if (!db) fail(db.error().message);
    const velmo::vault::LinkResolver resolver(notes.paths);
    std::optional<velmo::db::Transaction> group;
    for (size_t i = 0; i < notes.paths.size(); ++i) {
      if (!group) {
        auto begun = db->begin_group();
        if (!begun) fail(begun.error().message());
        group.emplace(std::move(*begun));
      }
      const std::string& path = notes.paths[i];
      const auto parsed = velmo::frontmatter::parse_content(notes.texts[i]);
      const std::string title = velmo::vault::extract_title(parsed.body);
      const std::string hash = velmo::vault::content_hash(notes.texts[i]);
      const int64_t modified = 1700000000 + static_cast<int64_t>(i * 7919 % 100003);
      const velmo::db::NoteRow row{path, title, 1700000000, modified, notes.texts[i].size(), hash};
      const auto links = velmo::vault::extract_links_from_content(parsed.body, resolver, path);
      const auto tasks = velmo::search::extract_tasks_from_content(parsed.body);
      links_ += links.size();
      tasks_ += tasks.size();
      if (!db->upsert_note(row) || !db->replace_links_for(path, links) ||
          !db->replace_tasks_for(path, tasks)) {
        fail("write the rows of " + path);
      }
      if ((i + 1) % 500 == 0) {
        if (!group->commit()) fail("commit a group");
        group.reset();
      }
    }
    if (group && !group->commit()) fail("commit the last group");
    auto counts = db->count_backlinks_per_target();
    if (!counts || counts->empty()) fail("count the backlinks");
    for (const auto& [target, count] : *counts) {
      if (count > most_links_ || (count == most_links_ && target < most_linked_)) {
        most_linked_ = target;
        most_links_ = count;
      }
    }
    notes_ = notes.paths.size();
    state_.vault_root = fs::canonical(vault.path());
    state_.database = std::make_shared<Database>(std::move(*db));
  }

  Json run(velmo::runtime::CommandHandler handler, const char* name, Json args) {
    velmo::runtime::CommandCall call(name, std::move(args), "main", services_);
    auto outcome = handler(call);
    if (!outcome) fail(std::string(name) + ": " + outcome.error().json());
    return std::move(*outcome);
  }

  Database& database() { return *state_.database; }
  const std::string& most_linked() const { return most_linked_; }
  uint32_t most_links() const { return most_links_; }
  size_t notes() const { return notes_; }
  size_t links() const { return links_; }
  size_t tasks() const { return tasks_; }

 private:
  TempFolder folder_;
  NoEvents events_;
  velmo::runtime::PathService paths_;
  velmo::runtime::BlockingPool blocking_;
  velmo::runtime::ManagedStates states_;
  velmo::runtime::CommandServices services_;
  velmo::commands::AppState& state_;
  std::string most_linked_;
  uint32_t most_links_ = 0;
  size_t notes_ = 0;
  size_t links_ = 0;
  size_t tasks_ = 0;
};

OpenVault& open_vault() {
  static OpenVault vault;
  return vault;
}

void BM_ListTasks(benchmark::State& state) {
  OpenVault& vault = open_vault();
  size_t listed = 0;
  for (auto _ : state) {
    Json answer = vault.run(velmo::commands::list_tasks, "list_tasks", Json::object());
    listed = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * listed));
  state.counters["notes"] = static_cast<double>(vault.notes());
  state.counters["tasks"] = static_cast<double>(vault.tasks());
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListTasks)->Unit(benchmark::kMillisecond);

// The database's query alone: rows read into TaskRows, no JSON.
void BM_ListTasksQuery(benchmark::State& state) {
  OpenVault& vault = open_vault();
  size_t listed = 0;
  for (auto _ : state) {
    auto rows = vault.database().list_tasks();
    if (!rows) fail(rows.error().message());
    listed = rows->size();
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * listed));
}
BENCHMARK(BM_ListTasksQuery)->Unit(benchmark::kMillisecond);

void BM_TaskCount(benchmark::State& state) {
  OpenVault& vault = open_vault();
  Json count;
  for (auto _ : state) {
    count = vault.run(velmo::commands::task_count, "task_count", Json::object());
  }
  state.counters["open"] = count.get<double>();
}
BENCHMARK(BM_TaskCount)->Unit(benchmark::kMillisecond);

void BM_FindBacklinksOfTheMostLinkedNote(benchmark::State& state) {
  OpenVault& vault = open_vault();
  const Json args{{"notePath", vault.most_linked()}};
  size_t found = 0;
  for (auto _ : state) {
    Json answer = vault.run(velmo::commands::find_backlinks, "find_backlinks", args);
    found = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["links"] = static_cast<double>(vault.most_links());
  state.counters["listed"] = static_cast<double>(found);
}
BENCHMARK(BM_FindBacklinksOfTheMostLinkedNote)->Unit(benchmark::kMillisecond);

}  // namespace
