// The indexer task's work per note in a full scan, without the engine and the
// database, over the benchmark corpus (10,000 generated notes unless
// VELMO_BENCH_VAULT names another vault): reading each note with its stamp
// and times, the document it hands the engine (frontmatter split, hash,
// fields), and the values of its rows (links resolved against the vault's
// notes, tasks, title). One iteration is the whole vault on one thread; the
// counter us_per_note is CPU microseconds per note, the figure that the
// machine's load moves least.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "frontmatter/front_matter.h"
#include "search/index/note_document.h"
#include "search/schema.h"
#include "search/tasks.h"
#include "vault/content_hash.h"
#include "vault/link_resolver.h"
#include "vault/links.h"
#include "vault/note.h"

namespace {

using velmo::corpus::BenchVault;
namespace index = velmo::search::index;

void per_note(benchmark::State& state, size_t notes) {
  state.counters["per_note"] =
      benchmark::Counter(static_cast<double>(notes), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  state.counters["notes"] = static_cast<double>(notes);
}

// Every note read from disk under the vault's open root.
void BM_ReadNotes(benchmark::State& state) {
  const auto& notes = BenchVault::shared_notes();
  const index::VaultRoot root(BenchVault::shared().path());
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& path : notes.paths) {
      auto note = index::read_note_beneath(root, path);
      if (note) bytes += note->text.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  per_note(state, notes.paths.size());
}
BENCHMARK(BM_ReadNotes)->Unit(benchmark::kMillisecond);

// Every note read and its body split from its header, as a scan does before
// building the document and the rows: Arg 1 hands the text read over to
// parse_owned_content, which makes the body in the text's own buffer; Arg 0
// splits a view of it with parse_content, which copies the body.
void BM_ReadAndSplitNotes(benchmark::State& state) {
  const auto& notes = BenchVault::shared_notes();
  const index::VaultRoot root(BenchVault::shared().path());
  const bool owned = state.range(0) == 1;
  for (auto _ : state) {
    size_t bytes = 0;
    for (const std::string& path : notes.paths) {
      auto note = index::read_note_beneath(root, path);
      if (!note) continue;
      const auto parsed = owned ? velmo::frontmatter::parse_owned_content(std::move(note->text))
                                : velmo::frontmatter::parse_content(note->text);
      bytes += parsed.body.size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  per_note(state, notes.paths.size());
}
BENCHMARK(BM_ReadAndSplitNotes)->Arg(0)->Arg(1)->ArgName("owned")->Unit(benchmark::kMillisecond);

// Every note's document from its text in memory, as a scan builds it.
void BM_NoteDocuments(benchmark::State& state) {
  const auto& notes = BenchVault::shared_notes();
  const velmo::search::SearchSchema schema = velmo::search::SearchSchema::build();
  for (auto _ : state) {
    for (size_t i = 0; i < notes.paths.size(); ++i) {
      const std::string& text = notes.texts[i];
      const std::string hash = velmo::vault::content_hash(text);
      auto parsed = velmo::frontmatter::parse_content(text);
      const auto times = velmo::vault::note_timestamps({}, parsed.front_matter);
      auto document =
          index::note_document(schema, notes.paths[i], text.size(), std::move(parsed), times, hash);
      benchmark::DoNotOptimize(document);
    }
  }
  per_note(state, notes.paths.size());
}
BENCHMARK(BM_NoteDocuments)->Unit(benchmark::kMillisecond);

// Every note's row values from its body in memory: links resolved with the
// vault's resolver, tasks, title.
void BM_NoteRowValues(benchmark::State& state) {
  const auto& notes = BenchVault::shared_notes();
  const velmo::vault::LinkResolver resolver(notes.paths);
  std::vector<std::string> bodies;
  bodies.reserve(notes.texts.size());
  for (const std::string& text : notes.texts) {
    bodies.push_back(velmo::frontmatter::parse_content(text).body);
  }
  for (auto _ : state) {
    for (size_t i = 0; i < notes.paths.size(); ++i) {
      auto links = velmo::vault::extract_links_from_content(bodies[i], resolver, notes.paths[i]);
      auto tasks = velmo::search::extract_tasks_from_content(bodies[i]);
      auto title = index::first_line_or_default(bodies[i]);
      benchmark::DoNotOptimize(links);
      benchmark::DoNotOptimize(tasks);
      benchmark::DoNotOptimize(title);
    }
  }
  per_note(state, notes.paths.size());
}
BENCHMARK(BM_NoteRowValues)->Unit(benchmark::kMillisecond);

}  // namespace
