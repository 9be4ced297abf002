// Costs of the metadata database over the benchmark corpus (10,000 generated
// notes unless VELMO_BENCH_VAULT names another vault, such as one of 100,000
// made by make_vault): writing every note's rows as the indexer does (its
// notes row, then its links, then its tasks, each operation with its own
// statements and transaction), and resolving every stored link again.
//
// The database lives in a temporary folder on the same file system as the
// system's temporary files, in write-ahead-log mode with synchronous NORMAL:
// commits do not wait for the disk, checkpoints do.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "db/database.h"
#include "frontmatter/front_matter.h"
#include "search/tasks.h"
#include "vault/content_hash.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note.h"

namespace {

namespace fs = std::filesystem;
using velmo::db::Database;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "db_bench: %s\n", what.c_str());
  std::abort();
}

// What the indexer writes for one note.
struct NoteRows {
  std::string path;
  std::string title;
  std::string hash;
  uint64_t size = 0;
  std::vector<velmo::vault::ParsedLink> links;
  std::vector<velmo::search::ParsedTask> tasks;
};

struct Corpus {
  std::vector<NoteRows> notes;
  velmo::vault::LinkResolver resolver;
  size_t links = 0;
  size_t tasks = 0;
};

const Corpus& rows() {
  static const Corpus corpus = [] {
    const auto& c = velmo::corpus::BenchVault::shared_notes();
    Corpus out{{}, velmo::vault::LinkResolver(c.paths), 0, 0};
    out.notes.reserve(c.paths.size());
    for (size_t i = 0; i < c.paths.size(); ++i) {
      const auto parsed = velmo::frontmatter::parse_content(c.texts[i]);
      NoteRows note;
      note.path = c.paths[i];
      note.title = velmo::vault::extract_title(parsed.body);
      note.hash = velmo::vault::content_hash(c.texts[i]);
      note.size = c.texts[i].size();
      note.links = velmo::vault::extract_links_from_content(parsed.body, out.resolver, note.path);
      note.tasks = velmo::search::extract_tasks_from_content(parsed.body);
      out.links += note.links.size();
      out.tasks += note.tasks.size();
      out.notes.push_back(std::move(note));
    }
    return out;
  }();
  return corpus;
}

// A fresh folder for one database, removed with the object.
class TempFolder {
 public:
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "velmo-db-bench-XXXXXX").string();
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

// Writes every note's rows; with a group size, `group` notes share one
// commit (Database::begin_group), else every operation commits alone.
// `together`: each note's rows by one call (Database::write_note_rows), as
// the indexer's scan writes them, else by three.
void write_all(Database& db, const Corpus& corpus, size_t group = 0, bool together = false) {
  std::optional<velmo::db::Transaction> open;
  size_t in_group = 0;
  for (const NoteRows& note : corpus.notes) {
    if (group > 0 && !open) {
      auto begun = db.begin_group();
      if (!begun) fail(begun.error().message());
      open.emplace(std::move(*begun));
    }
    const velmo::db::NoteRow row{note.path,  note.title, 1700000000,
                                 1700000000, note.size,  note.hash};
    if (together) {
      if (!db.write_note_rows(row, note.links, note.tasks).ok()) fail("rows failed");
    } else {
      if (!db.upsert_note(row)) fail("upsert failed");
      if (!db.replace_links_for(note.path, note.links)) fail("links failed");
      if (!db.replace_tasks_for(note.path, note.tasks)) fail("tasks failed");
    }
    if (open && ++in_group == group) {
      if (!open->commit()) fail("group commit failed");
      open.reset();
      in_group = 0;
    }
  }
  if (open && !open->commit()) fail("group commit failed");
}

// Every operation in its own transaction, as the indexer runs them one note
// at a time; with an argument, that many notes per group.
void BM_WriteRowsOfEveryNote(benchmark::State& state) {
  const Corpus& corpus = rows();
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    auto db = Database::open_at(folder.path() / "db.sqlite");
    if (!db) fail(db.error().message);
    state.ResumeTiming();
    write_all(*db, corpus, static_cast<size_t>(state.range(0)));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.notes.size()));
  state.counters["notes"] = static_cast<double>(corpus.notes.size());
  state.counters["links"] = static_cast<double>(corpus.links);
  state.counters["tasks"] = static_cast<double>(corpus.tasks);
}
BENCHMARK(BM_WriteRowsOfEveryNote)
    ->Arg(0)
    ->Arg(500)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);

// A full scan's rows into an empty database, as the indexer writes them: its
// secondary indexes dropped for the fill (Database::begin_bulk_fill), 2,000
// notes a group, the indexes built at the end. index_build_s is the CPU of
// that last step, apart. Argument 1: each note's rows by one call, as the
// scan writes them; 0: by three.
void BM_FirstScanRows(benchmark::State& state) {
  const Corpus& corpus = rows();
  double build_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TempFolder folder;
    auto db = Database::open_at(folder.path() / "db.sqlite");
    if (!db) fail(db.error().message);
    state.ResumeTiming();
    auto begun = db->begin_bulk_fill();
    if (!begun || !*begun) fail("bulk fill did not start");
    write_all(*db, corpus, 2000, state.range(0) == 1);
    const std::clock_t before = std::clock();
    if (!db->end_bulk_fill()) fail("index build failed");
    build_seconds += static_cast<double>(std::clock() - before) / CLOCKS_PER_SEC;
  }
  state.counters["index_build_s"] = build_seconds / static_cast<double>(state.iterations());
  state.counters["per_note"] = benchmark::Counter(
      static_cast<double>(corpus.notes.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FirstScanRows)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1)
    ->Repetitions(3);

// The rows of every note written again, unchanged, 500 notes a group: what a
// full scan of a vault whose notes did not change asks of the database.
void BM_RewriteRowsUnchanged(benchmark::State& state) {
  const Corpus& corpus = rows();
  TempFolder folder;
  auto db = Database::open_at(folder.path() / "db.sqlite");
  if (!db) fail(db.error().message);
  write_all(*db, corpus, 500);
  for (auto _ : state) write_all(*db, corpus, 500);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * corpus.notes.size()));
}
BENCHMARK(BM_RewriteRowsUnchanged)
    ->Unit(benchmark::kSecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(1);

// A database holding the rows of every note, written once.
struct Filled {
  Filled() {
    auto opened = Database::open_at(folder.path() / "db.sqlite");
    if (!opened) fail(opened.error().message);
    write_all(*opened, rows(), 500);
    db.emplace(std::move(*opened));
  }
  TempFolder folder;
  std::optional<Database> db;
};
Filled& filled() {
  static Filled f;
  return f;
}

// Nothing moved: every link resolves as stored, so nothing is written.
void BM_ReresolveLinksUnchanged(benchmark::State& state) {
  Database& db = *filled().db;
  uint64_t changed = 0;
  for (auto _ : state) {
    auto n = db.reresolve_links(rows().resolver);
    if (!n) fail(n.error().message());
    changed = *n;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows().links));
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_ReresolveLinksUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every 100th note gone, then back: each call rewrites the targets of the
// links into those notes.
void BM_ReresolveLinksAfterNotesWent(benchmark::State& state) {
  Database& db = *filled().db;
  std::vector<std::string> fewer;
  for (size_t i = 0; i < rows().notes.size(); ++i) {
    if (i % 100 != 0) fewer.push_back(rows().notes[i].path);
  }
  const velmo::vault::LinkResolver without(fewer);
  uint64_t changed = 0;
  bool gone = false;
  for (auto _ : state) {
    gone = !gone;
    auto n = db.reresolve_links(gone ? without : rows().resolver);
    if (!n) fail(n.error().message());
    changed = *n;
  }
  if (gone) (void)db.reresolve_links(rows().resolver);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows().links));
  state.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_ReresolveLinksAfterNotesWent)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
