// Costs of fast fields on the indexing and search paths: filling a
// segment's fast fields from 100,000 note documents and writing its ".fast"
// file, and reading the re-ranking values (first modified_at, first path)
// of a page of hits.
//
// Documents carry the notes index's fast fields (path as an untokenized
// fast text, tags and folder facets, modified_at, created_at, size_bytes)
// plus a title that is not fast; paths and folders come from the benchmark
// corpus, repeated with a numbered suffix up to 100,000 distinct paths.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"
#include "skelvan/document/document.h"
#include "skelvan/fastfield/fast_field_readers.h"
#include "skelvan/fastfield/fast_fields_writer.h"
#include "skelvan/schema/facet.h"
#include "skelvan/schema/schema.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace {

using skelvan::document::OwnedValue;
using skelvan::document::SkelvanDocument;
using skelvan::fastfield::FastFieldReaders;
using skelvan::fastfield::FastFieldsWriter;
using skelvan::schema::Facet;
using skelvan::schema::Field;
using skelvan::schema::FieldEntry;
using skelvan::schema::Schema;

constexpr size_t kDocuments = 100'000;
constexpr uint32_t kHits = 200;

const Field kPath(0), kTitle(1), kTags(2), kFolder(3), kModifiedAt(4), kCreatedAt(5), kSize(6);

Schema note_schema() {
  skelvan::schema::SchemaBuilder builder;
  skelvan::schema::TextOptions path = skelvan::schema::kKeywordText | skelvan::schema::kStored;
  path.fast = skelvan::schema::FastFieldTextOptions::is_enabled(true);
  builder.add_text_field("path", path);
  builder.add_text_field("title", skelvan::schema::kStored);
  builder.add_field(FieldEntry::new_facet("tags", skelvan::schema::FacetOptions{true}));
  builder.add_field(FieldEntry::new_facet("folder", skelvan::schema::FacetOptions{true}));
  const skelvan::schema::NumericOptions numeric{true, false, true, true, false};
  builder.add_field(FieldEntry::new_i64("modified_at", numeric));
  builder.add_field(FieldEntry::new_i64("created_at", numeric));
  builder.add_field(FieldEntry::new_u64("size_bytes", numeric));
  return std::move(builder).build();
}

const char* const kTagWords[] = {"work", "home", "idea", "todo", "read", "project", "draft"};

SkelvanDocument note_document(const std::string& path, size_t text_size, size_t n) {
  SkelvanDocument doc;
  doc.reserve(8);
  doc.add_text(kPath, path);
  doc.add_text(kTitle, "A title that is not a fast field");
  doc.add_field_value(kTags, OwnedValue::facet(Facet::from_path({kTagWords[n % 7]})));
  if (n % 3 == 0)
    doc.add_field_value(kTags, OwnedValue::facet(Facet::from_path({kTagWords[(n / 3) % 7], "sub"})));
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  doc.add_field_value(kFolder, OwnedValue::facet(Facet::from_path({folder})));
  doc.add_i64(kModifiedAt, 1'700'000'000 + static_cast<int64_t>(n) * 37);
  doc.add_i64(kCreatedAt, 1'600'000'000 + static_cast<int64_t>(n) * 11);
  doc.add_u64(kSize, text_size);
  return doc;
}

struct Corpus {
  Schema schema;
  std::vector<SkelvanDocument> documents;
};

Corpus build_corpus() {
  Corpus c{note_schema(), {}};
  const auto& notes = velmo::corpus::BenchVault::shared_notes();
  c.documents.reserve(kDocuments);
  for (size_t n = 0; n < kDocuments; ++n) {
    const size_t i = n % notes.paths.size();
    std::string path = notes.paths[i];
    if (n >= notes.paths.size()) path.insert(path.size() - 3, " " + std::to_string(n));
    c.documents.push_back(note_document(path, notes.texts[i].size(), n));
  }
  return c;
}

const Corpus& corpus() {
  static const Corpus kCorpus = build_corpus();
  return kCorpus;
}

FastFieldsWriter new_writer(const Schema& schema) {
  auto writer = FastFieldsWriter::from_schema_and_tokenizer_manager(
      schema, skelvan::tokenizer::TokenizerManager::with_defaults());
  if (!writer) std::abort();
  return std::move(*writer);
}

std::vector<uint8_t> fill_and_serialize(const Corpus& c) {
  FastFieldsWriter writer = new_writer(c.schema);
  for (const SkelvanDocument& doc : c.documents) {
    if (!writer.add_document(doc)) std::abort();
  }
  skelvan::common::VecWriter out;
  if (!writer.serialize(out)) std::abort();
  return out.take();
}

// One segment's worth of documents, from an empty writer to the file bytes.
void BM_FillAndSerializeNotes(benchmark::State& state) {
  const Corpus& c = corpus();
  size_t file_bytes = 0;
  for (auto _ : state) {
    std::vector<uint8_t> bytes = fill_and_serialize(c);
    file_bytes = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * c.documents.size());
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
}
BENCHMARK(BM_FillAndSerializeNotes)->Unit(benchmark::kMillisecond);

// Recording alone, with the writer's memory at the end.
void BM_FillNotes(benchmark::State& state) {
  const Corpus& c = corpus();
  size_t mem_usage = 0;
  for (auto _ : state) {
    FastFieldsWriter writer = new_writer(c.schema);
    for (const SkelvanDocument& doc : c.documents) {
      if (!writer.add_document(doc)) state.SkipWithError("add_document failed");
    }
    mem_usage = writer.mem_usage();
    benchmark::DoNotOptimize(mem_usage);
  }
  state.SetItemsProcessed(state.iterations() * c.documents.size());
  state.counters["mem_usage"] = static_cast<double>(mem_usage);
}
BENCHMARK(BM_FillNotes)->Unit(benchmark::kMillisecond);

// A page of hits re-ranked: the two columns opened once per query, then the
// first modified_at and the path text of each hit.
void BM_RerankHitValues(benchmark::State& state) {
  const Corpus& c = corpus();
  auto readers = FastFieldReaders::open(skelvan::common::FileSlice::from(fill_and_serialize(c)),
                                        c.schema);
  if (!readers) std::abort();
  std::vector<uint32_t> hits;
  for (uint32_t i = 0; i < kHits; ++i) hits.push_back((i * 7919u) % kDocuments);
  std::string path;
  for (auto _ : state) {
    auto modified_at = readers->i64("modified_at");
    auto paths = readers->str("path");
    if (!modified_at || !paths || !*paths) state.SkipWithError("columns missing");
    int64_t sum = 0;
    for (uint32_t doc : hits) {
      sum += modified_at->first(doc).value_or(0);
      const auto ords = (*paths)->term_ords(doc);
      if (!ords.empty() && (*paths)->ord_to_str(ords[0], path).value_or(false)) sum += path.size();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * hits.size());
}
BENCHMARK(BM_RerankHitValues)->Unit(benchmark::kMicrosecond);

}  // namespace
