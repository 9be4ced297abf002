// The whole index writer on the generated vault (10,000 notes unless
// VELMO_BENCH_VAULT names another vault): every note added as a document
// through IndexWriter::add_document and committed, with 1 and with 3
// indexing workers sharing the program's budget of 50,000,000 bytes (one of
// 50,000,000, or three of 16,666,666), segments flushed as each worker's
// share fills, the segment updater registering them and merging under the
// log merge policy. Reported beside the speed: the process's peak resident
// memory during the run, above what it held before (the corpus itself).
//
// A note is one document as in indexing_bench: its path (raw, stored), its
// text (default analyzer, frequencies and positions, stored) and a
// modification date (indexed, fast).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "skelvan/directory/lock.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/document/document.h"
#include "skelvan/index/index.h"
#include "skelvan/schema/schema.h"
#include "skelvan/writer/index_writer.h"
#include "support/note_documents.h"
#include "support/process_memory.h"

namespace {

namespace fs = std::filesystem;
namespace schema = skelvan::schema;
using skelvan::writer::IndexWriter;
using velmo::bench::note_document;
using velmo::bench::note_schema;
using velmo::bench::reset_peak_memory;
using velmo::bench::ScratchFolder;
using velmo::bench::status_bytes;

// The notes index's budget for all its indexing workers.
constexpr uint64_t kBudget = 50'000'000;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "writer bench: %s failed\n", what);
    std::abort();
  }
}

// Every note added and committed by a writer of state.range(0) workers.
void BM_WriteVault(benchmark::State& state) {
  const auto& c = velmo::bench::corpus_notes();
  const size_t workers = static_cast<size_t>(state.range(0));
  uint64_t peak_above_start = 0;
  uint64_t index_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<ScratchFolder>("writer-bench");
    auto directory = skelvan::directory::MmapDirectory::open(folder->path());
    check(directory.has_value(), "open the folder");
    auto index = skelvan::index::Index::open_or_create(std::move(*directory), note_schema());
    check(index.has_value(), "create the index");
    auto lock = index->directory().acquire_lock(skelvan::directory::kIndexWriterLock);
    check(lock.has_value(), "take the writer lock");
    const uint64_t resident_at_start = status_bytes("VmRSS:");
    reset_peak_memory();
    state.ResumeTiming();

    auto opened = IndexWriter::create(*index, workers, kBudget / workers, std::move(*lock));
    check(opened.has_value(), "open the writer");
    std::optional<IndexWriter> writer(std::move(*opened));
    for (size_t i = 0; i < c.texts.size(); ++i) {
      check(writer->add_document(note_document(i)).has_value(), "add a note");
    }
    check(writer->commit().has_value(), "commit");

    state.PauseTiming();
    writer.reset();  // waits for running merges
    peak_above_start = status_bytes("VmHWM:") - resident_at_start;
    index_bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder->path())) {
      if (entry.is_regular_file()) index_bytes += entry.file_size();
    }
    folder.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peak_above_start) / 1e6;
  state.counters["index_MB"] = static_cast<double>(index_bytes) / 1e6;
}
BENCHMARK(BM_WriteVault)
    ->Arg(1)
    ->Arg(3)
    ->ArgName("workers")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace
