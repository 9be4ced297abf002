// Costs of the document store on the indexing and search paths: writing the
// stored values of 100,000 note documents into a ".store" (lz4 and none,
// compressed on the calling thread or on the compressor thread), and reading
// stored documents back in random order, as a search reads its hits.
//
// Documents carry the notes index's stored fields (path, title, body,
// summary, tags, folder, times, size, hash); texts come from the benchmark
// corpus, its notes repeated with a numbered path up to 100,000 documents.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"
#include "skelvan/document/document.h"
#include "skelvan/schema/facet.h"
#include "skelvan/schema/schema.h"
#include "skelvan/store/store_reader.h"
#include "skelvan/store/store_writer.h"

namespace {

using skelvan::IoResult;
using skelvan::document::OwnedValue;
using skelvan::document::SkelvanDocument;
using skelvan::index::Compressor;
using skelvan::schema::Facet;
using skelvan::schema::Field;
using skelvan::schema::FieldEntry;
using skelvan::schema::Schema;
using skelvan::store::StoreReader;
using skelvan::store::StoreWriter;

constexpr size_t kDocuments = 100'000;
constexpr size_t kBlockSize = 16384;

const Field kPath(0), kTitle(1), kBody(2), kSummary(3), kTags(4), kFolder(5), kModifiedAt(6),
    kCreatedAt(7), kSize(8), kHash(9);

Schema note_schema() {
  skelvan::schema::SchemaBuilder builder;
  for (const char* name : {"path", "title", "body", "summary"}) {
    builder.add_text_field(name, skelvan::schema::kStored);
  }
  builder.add_field(FieldEntry::new_facet("tags", skelvan::schema::FacetOptions{true}));
  builder.add_field(FieldEntry::new_facet("folder", skelvan::schema::FacetOptions{true}));
  const skelvan::schema::NumericOptions numeric{true, false, true, true, false};
  builder.add_field(FieldEntry::new_i64("modified_at", numeric));
  builder.add_field(FieldEntry::new_i64("created_at", numeric));
  builder.add_field(FieldEntry::new_u64("size_bytes", numeric));
  builder.add_text_field("hash", skelvan::schema::kStored);
  return std::move(builder).build();
}

SkelvanDocument note_document(const std::string& path, const std::string& text, size_t n) {
  SkelvanDocument doc;
  doc.reserve(10);
  doc.add_text(kPath, path);
  const size_t line_end = text.find('\n');
  doc.add_text(kTitle, text.substr(0, std::min<size_t>(line_end, 80)));
  doc.add_text(kBody, text);
  doc.add_text(kSummary, "");
  doc.add_field_value(kTags, OwnedValue::facet(Facet::from_path({"work"})));
  const size_t slash = path.rfind('/');
  doc.add_field_value(kFolder, OwnedValue::facet(Facet::from_path(
                                   {slash == std::string::npos ? "" : path.substr(0, slash)})));
  doc.add_i64(kModifiedAt, 1'700'000'000 + static_cast<int64_t>(n) * 37);
  doc.add_i64(kCreatedAt, 1'600'000'000 + static_cast<int64_t>(n) * 11);
  doc.add_u64(kSize, text.size());
  doc.add_text(kHash, "9f86d081884c7d65");
  return doc;
}

struct Corpus {
  Schema schema;
  std::vector<SkelvanDocument> documents;  // one per note of the corpus
  size_t document_bytes = 0;               // sum of the note texts, over kDocuments
};

const Corpus& corpus() {
  static const Corpus kCorpus = [] {
    Corpus c{note_schema(), {}, 0};
    const auto& notes = velmo::corpus::BenchVault::shared_notes();
    for (size_t i = 0; i < notes.paths.size(); ++i) {
      c.documents.push_back(note_document(notes.paths[i], notes.texts[i], i));
    }
    for (size_t n = 0; n < kDocuments; ++n) {
      c.document_bytes += notes.texts[n % notes.texts.size()].size();
    }
    return c;
  }();
  return kCorpus;
}

// A file that keeps its bytes, or only counts them.
class MemoryFile final : public skelvan::common::TerminatingWrite {
 public:
  MemoryFile(std::shared_ptr<std::vector<uint8_t>> bytes, uint64_t* written)
      : bytes_(std::move(bytes)), written_(written) {}
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    if (bytes_) bytes_->insert(bytes_->end(), bytes.begin(), bytes.end());
    *written_ += bytes.size();
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref(skelvan::common::TerminationToken) override { return {}; }

 private:
  std::shared_ptr<std::vector<uint8_t>> bytes_;  // null: bytes are dropped
  uint64_t* written_;                            // bytes written so far
};

uint64_t write_store(Compressor compressor, bool dedicated_thread,
                     std::shared_ptr<std::vector<uint8_t>> keep) {
  const Corpus& c = corpus();
  uint64_t written = 0;
  auto writer = StoreWriter::create(std::make_unique<MemoryFile>(std::move(keep), &written),
                                    compressor, kBlockSize, dedicated_thread);
  if (!writer) std::abort();
  for (size_t n = 0; n < kDocuments; ++n) {
    if (!writer->store_document(c.documents[n % c.documents.size()], c.schema)) std::abort();
  }
  if (!std::move(*writer).close()) std::abort();
  return written;
}

// One segment's stored documents, from an empty writer to the closed file.
void BM_WriteNotes(benchmark::State& state) {
  const auto compressor = static_cast<Compressor>(state.range(0));
  const bool dedicated_thread = state.range(1) != 0;
  const Corpus& c = corpus();
  uint64_t file_bytes = 0;
  for (auto _ : state) file_bytes = write_store(compressor, dedicated_thread, nullptr);
  state.SetItemsProcessed(state.iterations() * kDocuments);
  state.SetBytesProcessed(state.iterations() * c.document_bytes);
  state.counters["file_bytes"] = static_cast<double>(file_bytes);
}
BENCHMARK(BM_WriteNotes)
    ->ArgNames({"lz4", "thread"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);

// Stored documents of random hits, decoded, through a reader with the
// searcher's cache of 100 blocks.
void BM_RandomGetNotes(benchmark::State& state) {
  const auto compressor = static_cast<Compressor>(state.range(0));
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  write_store(compressor, false, bytes);
  auto reader = StoreReader::open(skelvan::common::FileSlice::from(std::move(*bytes)), 100);
  if (!reader) std::abort();
  uint64_t seed = 0x9e3779b97f4a7c15;
  for (auto _ : state) {
    seed = seed * 6364136223846793005 + 1442695040888963407;
    const auto doc = static_cast<uint32_t>((seed >> 33) % kDocuments);
    auto got = reader->get(doc);
    if (!got) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomGetNotes)->ArgName("lz4")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
