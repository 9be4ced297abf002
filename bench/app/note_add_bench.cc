// The indexing worker's per-document path alone: the program's documents of
// the notes index (its 17 fields, built as the indexer task builds them) added
// to a segment writer, one segment's worth (1,300 notes, about what a worker
// holds before it cuts a segment), without finalizing it. What a document
// costs here is its analysis, the recording of its terms, its fast fields and
// its stored copy; reading the notes and building the documents happen once,
// before any timing.
//
//   VELMO_BENCH_VAULT=/work/bench-data/vault-10k note_add_bench
//
// The notes are the first of the vault's paths in byte order (as
// index_digest takes them), so two builds measure the same documents. Each
// iteration starts a fresh segment writer (not timed) and drops it
// unfinalized (not timed). The writer takes each operation by reference, so
// the same documents serve every iteration and no copy is timed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "search/schema.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/index/index.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_writer.h"
#include "support/app_note_document.h"
#include "vault/note_files.h"

namespace {

namespace fs = std::filesystem;

// A worker's share of the program's budget (writer/worker_plan.h): it sizes
// the term index's table as the program's workers have it.
constexpr uint64_t kPerThreadBudget = 50'000'000 / 3;
constexpr size_t kNotes = 1300;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "note_add_bench: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(std::expected<T, skelvan::SkelvanError> result) {
  if (!result) fail(result.error().to_string());
  return std::move(*result);
}

// The note's document as the indexer task builds it.
skelvan::document::SkelvanDocument document_of(const velmo::search::SearchSchema& s,
                                               const fs::path& root, const std::string& path) {
  auto document = velmo::bench::app_note_document(s, root, path);
  if (!document) fail("cannot read " + path);
  return std::move(*document);
}

// The scratch index and the documents, made once for every benchmark.
struct Fixture {
  fs::path folder;
  velmo::search::SearchSchema schema = velmo::search::SearchSchema::build();
  std::optional<skelvan::index::Index> index;
  std::vector<skelvan::indexer::AddOperation> operations;
  uint64_t note_bytes = 0;

  Fixture() {
    const char* vault = std::getenv("VELMO_BENCH_VAULT");
    if (vault == nullptr) fail("VELMO_BENCH_VAULT names no vault");
    const fs::path root = fs::canonical(vault);
    std::vector<std::string> paths = velmo::vault::list_note_paths(root);
    std::sort(paths.begin(), paths.end());
    paths.resize(std::min(paths.size(), kNotes));

    std::string pattern = (fs::temp_directory_path() / "note-add-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
    folder = pattern;
    skelvan::index::IndexSettings settings;
    settings.docstore_compress_dedicated_thread = false;  // the store's work on this thread
    {
      std::ofstream meta(folder / skelvan::index::kMetaFilepath, std::ios::binary);
      meta << skelvan::index::index_meta_text(
          skelvan::index::IndexMeta::for_new_index(schema.schema, settings));
      if (!meta) fail("cannot write meta.json");
    }
    auto dir = skelvan::directory::MmapDirectory::open(folder);
    if (!dir) fail("cannot open the index folder");
    index.emplace(must(skelvan::index::Index::open_or_create(std::move(*dir), schema.schema)));
    schema.register_tokenizers(*index);

    for (const std::string& path : paths) {
      operations.push_back({operations.size(), document_of(schema, root, path)});
      note_bytes += fs::file_size(root / path);
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_AddNoteDocuments(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<skelvan::indexer::SegmentWriter> writer(
        must(skelvan::indexer::SegmentWriter::for_segment(kPerThreadBudget, f.index->new_segment())));
    state.ResumeTiming();
    for (const skelvan::indexer::AddOperation& operation : f.operations) {
      if (!writer->add_document(operation)) fail("add_document");
    }
    state.PauseTiming();
    writer.reset();
    state.ResumeTiming();
  }
  state.counters["notes"] = static_cast<double>(f.operations.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.note_bytes));
}
BENCHMARK(BM_AddNoteDocuments)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
