// Costs of the stored document form on the indexing and hit-loading paths:
// writing a note's document into a store block, and reading it back.
//
// Documents look like the notes index's: a dozen fields (path, title, the
// ~2 KB body, folder, tag facets, dates, size, hash, headings, links), every
// one stored, built from notes of the benchmark corpus whose text is near
// 2 KB.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "skelvan/document/binary_deserializer.h"
#include "skelvan/document/binary_serializer.h"
#include "skelvan/document/document.h"
#include "skelvan/schema/schema.h"

namespace {

using skelvan::common::DateTime;
using skelvan::document::BinaryDocumentSerializer;
using skelvan::document::OwnedValue;
using skelvan::document::SkelvanDocument;
using skelvan::schema::Facet;
using skelvan::schema::Field;
using skelvan::schema::FieldEntry;
using skelvan::schema::Schema;

constexpr size_t kDocuments = 256;

struct Corpus {
  Schema schema;
  std::vector<SkelvanDocument> documents;
  std::vector<std::vector<uint8_t>> stored;  // each document's stored form
  size_t stored_bytes = 0;
};

Schema note_schema() {
  using skelvan::schema::DateOptions;
  using skelvan::schema::FacetOptions;
  using skelvan::schema::kStored;
  using skelvan::schema::NumericOptions;
  skelvan::schema::SchemaBuilder builder;
  for (const char* name : {"path", "title", "body", "folder"}) {
    builder.add_text_field(name, kStored);
  }
  builder.add_field(FieldEntry::new_facet("tags", FacetOptions{true}));
  builder.add_field(
      FieldEntry::new_i64("created_at", NumericOptions{true, false, true, true, false}));
  builder.add_field(
      FieldEntry::new_i64("modified_at", NumericOptions{true, false, true, true, false}));
  DateOptions date_options;
  date_options.stored = true;
  builder.add_field(FieldEntry::new_date("modified", date_options));
  builder.add_field(FieldEntry::new_u64("size", NumericOptions{false, false, true, true, false}));
  for (const char* name : {"hash", "headings", "links"}) builder.add_text_field(name, kStored);
  return std::move(builder).build();
}

// The lines of `text` that start with `prefix`, joined by line feeds.
std::string lines_starting_with(const std::string& text, std::string_view prefix) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    if (line.starts_with(prefix)) {
      out.append(line);
      out.push_back('\n');
    }
    start = end + 1;
  }
  return out;
}

SkelvanDocument note_document(const std::string& path, const std::string& text, uint64_t n) {
  SkelvanDocument doc;
  const size_t slash = path.rfind('/');
  doc.add_text(Field(0), path);
  doc.add_text(Field(1), path.substr(slash == std::string::npos ? 0 : slash + 1));
  doc.add_text(Field(2), text);
  doc.add_text(Field(3), slash == std::string::npos ? std::string() : path.substr(0, slash));
  doc.add_field_value(Field(4), OwnedValue::facet(Facet::from_path({"tag", "project"})));
  doc.add_field_value(Field(4), OwnedValue::facet(Facet::from_path({"folder", "notes", "work"})));
  doc.add_i64(Field(5), 1'700'000'000 + static_cast<int64_t>(n));
  doc.add_i64(Field(6), 1'710'000'000 + static_cast<int64_t>(n));
  doc.add_field_value(
      Field(7),
      OwnedValue::date(DateTime::from_timestamp_secs(1'710'000'000 + static_cast<int64_t>(n))));
  doc.add_u64(Field(8), text.size());
  doc.add_text(Field(9), "9f3c2a7d1e5b4c60");
  doc.add_text(Field(10), lines_starting_with(text, "#"));
  doc.add_text(Field(11), lines_starting_with(text, "- ["));
  return doc;
}

Corpus build_corpus() {
  Corpus c{note_schema(), {}, {}, 0};
  const auto& notes = velmo::corpus::BenchVault::shared_notes();
  for (size_t i = 0; i < notes.texts.size() && c.documents.size() < kDocuments; ++i) {
    const size_t size = notes.texts[i].size();
    if (size < 1'500 || size > 2'600) continue;
    c.documents.push_back(note_document(notes.paths[i], notes.texts[i], i));
  }
  for (const SkelvanDocument& doc : c.documents) {
    std::vector<uint8_t> out;
    BinaryDocumentSerializer serializer(c.schema, out);
    if (!serializer.serialize_doc(doc)) std::abort();
    c.stored_bytes += out.size();
    c.stored.push_back(std::move(out));
  }
  return c;
}

const Corpus& corpus() {
  static const Corpus kCorpus = build_corpus();
  return kCorpus;
}

// Appends every document to one reused block buffer, as the store writer does.
void BM_SerializeNoteDocument(benchmark::State& state) {
  const Corpus& c = corpus();
  std::vector<uint8_t> block;
  block.reserve(c.stored_bytes);
  for (auto _ : state) {
    block.clear();
    BinaryDocumentSerializer serializer(c.schema, block);
    for (const SkelvanDocument& doc : c.documents) {
      if (!serializer.serialize_doc(doc)) state.SkipWithError("serialize failed");
    }
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(state.iterations() * c.documents.size());
  state.SetBytesProcessed(state.iterations() * c.stored_bytes);
}
BENCHMARK(BM_SerializeNoteDocument);

// Rebuilds each document from its stored bytes, as loading a hit does.
void BM_DeserializeNoteDocument(benchmark::State& state) {
  const Corpus& c = corpus();
  for (auto _ : state) {
    for (const std::vector<uint8_t>& bytes : c.stored) {
      auto doc = skelvan::document::deserialize_document(bytes);
      if (!doc) state.SkipWithError("deserialize failed");
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetItemsProcessed(state.iterations() * c.stored.size());
  state.SetBytesProcessed(state.iterations() * c.stored_bytes);
}
BENCHMARK(BM_DeserializeNoteDocument);

}  // namespace
