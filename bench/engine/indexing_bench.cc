// Indexing speed on one thread: every note of the benchmark corpus (10,000
// generated notes unless VELMO_BENCH_VAULT names another vault) written
// into one new segment by a segment writer, files and all, beside a plain
// pass of the same analyzer over the same bytes, the part of indexing that
// no writer can avoid.
//
// A note is one document: its path (whole, stored), its text (the default
// analyzer, with frequencies and positions, stored) and a modification date
// (indexed, fast). The store compresses on the calling thread, so the time
// measured is the whole work of one indexing thread. The budget only sizes
// the term index: the segment is not cut when the writer's memory passes
// it, and the memory the writer reached is reported beside the speed.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "skelvan/directory/mmap_directory.h"
#include "skelvan/document/document.h"
#include "skelvan/index/index.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/indexer/segment_writer.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/text_analyzer.h"
#include "skelvan/tokenizer/tokenizer_manager.h"
#include "support/note_documents.h"

namespace {

namespace fs = std::filesystem;
namespace schema = skelvan::schema;
using skelvan::indexer::AddOperation;
using skelvan::indexer::SegmentWriter;
using velmo::bench::note_document;
using velmo::bench::note_schema;
using velmo::bench::ScratchFolder;

// The notes index's budget for all its indexing threads.
constexpr size_t kBudget = 50'000'000;

skelvan::index::Index create_index(const fs::path& folder) {
  skelvan::index::IndexSettings settings;
  settings.docstore_compress_dedicated_thread = false;  // all work on this thread
  const schema::Schema schema = note_schema();
  {
    std::FILE* meta = std::fopen((folder / skelvan::index::kMetaFilepath).c_str(), "wb");
    const std::string text =
        skelvan::index::index_meta_text(skelvan::index::IndexMeta::for_new_index(schema, settings));
    if (meta == nullptr || std::fwrite(text.data(), 1, text.size(), meta) != text.size()) {
      std::abort();
    }
    std::fclose(meta);
  }
  auto dir = skelvan::directory::MmapDirectory::open(folder);
  if (!dir) std::abort();
  auto index = skelvan::index::Index::open_or_create(std::move(*dir), schema);
  if (!index) std::abort();
  return std::move(*index);
}

// Every note into one segment: documents built, added, then the segment's
// files written and closed.
void BM_IndexVaultIntoOneSegment(benchmark::State& state) {
  const auto& c = velmo::bench::corpus_notes();
  size_t peak_mem = 0;
  uint64_t segment_bytes = 0;
  uint64_t store_bytes = 0;  // the stored documents' share
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<ScratchFolder>("indexing-bench");
    const skelvan::index::Index index = create_index(folder->path());
    state.ResumeTiming();

    auto writer = SegmentWriter::for_segment(kBudget, index.new_segment());
    if (!writer) std::abort();
    for (size_t i = 0; i < c.texts.size(); ++i) {
      if (!writer->add_document(AddOperation{i, note_document(i)})) std::abort();
    }
    peak_mem = writer->mem_usage();
    if (!std::move(*writer).finalize()) std::abort();

    state.PauseTiming();
    segment_bytes = 0;
    store_bytes = 0;
    for (const auto& entry : fs::directory_iterator(folder->path())) {
      if (entry.path().filename() == skelvan::index::kMetaFilepath) continue;
      segment_bytes += entry.file_size();
      if (entry.path().extension() == ".store") store_bytes += entry.file_size();
    }
    folder.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["MB"] = static_cast<double>(c.bytes) / 1e6;
  state.counters["writer_MB"] = static_cast<double>(peak_mem) / 1e6;
  state.counters["index_ratio"] =
      static_cast<double>(segment_bytes - store_bytes) / static_cast<double>(c.bytes);
  state.counters["segment_ratio"] =
      static_cast<double>(segment_bytes) / static_cast<double>(c.bytes);
}
BENCHMARK(BM_IndexVaultIntoOneSegment)->Unit(benchmark::kMillisecond);

// The writing of one segment's files alone (`finalize`: the postings, term
// dictionaries, positions, columns and norms; the store's last block), for a
// segment of the first `notes` notes, about what one indexing worker of the
// program cuts at its share of the budget. The documents are added with the
// clock stopped, so the CPU time is the finalize's alone.
void BM_FinalizeSegment(benchmark::State& state) {
  const auto& c = velmo::bench::corpus_notes();
  const size_t notes = std::min(c.texts.size(), static_cast<size_t>(state.range(0)));
  uint64_t bytes = 0;
  for (size_t i = 0; i < notes; ++i) bytes += c.texts[i].size();
  for (auto _ : state) {
    state.PauseTiming();
    auto folder = std::make_unique<ScratchFolder>("finalize-bench");
    const skelvan::index::Index index = create_index(folder->path());
    auto writer = SegmentWriter::for_segment(kBudget, index.new_segment());
    if (!writer) std::abort();
    for (size_t i = 0; i < notes; ++i) {
      if (!writer->add_document(AddOperation{i, note_document(i)})) std::abort();
    }
    state.ResumeTiming();

    if (!std::move(*writer).finalize()) std::abort();

    state.PauseTiming();
    folder.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["notes_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_FinalizeSegment)->ArgName("notes")->Arg(1300)->Unit(benchmark::kMillisecond);

// The same notes through the body's analyzer alone, every token looked at.
void BM_TokenizeVault(benchmark::State& state) {
  const auto& c = velmo::bench::corpus_notes();
  skelvan::tokenizer::TextAnalyzer analyzer =
      *skelvan::tokenizer::TokenizerManager::with_defaults().get("default");
  size_t tokens = 0;
  for (auto _ : state) {
    tokens = 0;
    uint64_t token_bytes = 0;
    for (const std::string& text : c.texts) {
      skelvan::tokenizer::BoxTokenStream stream = analyzer.token_stream(text);
      stream.process([&](const skelvan::tokenizer::Token& token) {
        ++tokens;
        token_bytes += token.text.size();
      });
    }
    benchmark::DoNotOptimize(token_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * c.bytes));
  state.counters["tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_TokenizeVault)->Unit(benchmark::kMillisecond);

}  // namespace
