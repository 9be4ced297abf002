// Costs of the document store on the indexing and search paths: writing the
// stored values of 100,000 note documents into a ".store" (lz4 and none,
// compressed on the calling thread or on the compressor thread), reading
// stored documents back in random order, as a search reads its hits, and
// fetching the stored documents of a page of 200 random hits from a store
// file on disk, with cold and warm caches.
//
// Documents carry the notes index's stored fields (path, title, body,
// summary, tags, folder, times, size, hash); texts come from the benchmark
// corpus, its notes repeated with a numbered path up to 100,000 documents.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "corpus/bench_vault.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"
#include "skelvan/directory/mmap_directory.h"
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
  // The first line, cut to 80 bytes at a character boundary.
  size_t title_end = std::min<size_t>(line_end, 80);
  while (title_end > 0 && title_end < text.size() &&
         (static_cast<uint8_t>(text[title_end]) & 0xc0) == 0x80) {
    --title_end;
  }
  doc.add_text(kTitle, text.substr(0, title_end));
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

constexpr size_t kHits = 200;                 // a page of hits whose stored fields are read
constexpr size_t kSearcherCacheBlocks = 100;  // the searcher's block cache

// The lz4 store of the 100,000 documents as a file of a folder on disk,
// removed at exit.
class StoreFile {
 public:
  static constexpr const char* kName = "notes.store";

  static const StoreFile& shared() {
    static const StoreFile kFile;
    return kFile;
  }
  ~StoreFile() { std::filesystem::remove_all(folder_); }

  const skelvan::directory::MmapDirectory& directory() const { return *directory_; }
  std::filesystem::path path() const { return folder_ / kName; }

 private:
  StoreFile() {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelvan-store-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    write_store(Compressor::kLz4, false, bytes);
    auto directory = skelvan::directory::MmapDirectory::open(folder_);
    if (!directory) std::abort();
    directory_.emplace(std::move(*directory));
    // Written whole and synced, so that its pages can be dropped from the
    // page cache.
    if (!directory_->atomic_write(kName, *bytes)) std::abort();
  }

  std::filesystem::path folder_;
  std::optional<skelvan::directory::MmapDirectory> directory_;
};

StoreReader open_store_file(size_t cache_blocks) {
  auto slice = StoreFile::shared().directory().open_read(StoreFile::kName);
  if (!slice) std::abort();
  auto reader = StoreReader::open(*slice, cache_blocks);
  if (!reader) std::abort();
  return std::move(*reader);
}

// Drops the file's pages from the page cache (nothing may map it), and
// returns the share of its pages still resident afterwards.
double drop_from_page_cache(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::abort();
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  const auto size = static_cast<size_t>(::lseek(fd, 0, SEEK_END));
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((size + page - 1) / page);
  size_t count = 0;
  if (map != MAP_FAILED && ::mincore(map, size, resident.data()) == 0) {
    for (const unsigned char r : resident) count += r & 1;
  }
  if (map != MAP_FAILED) ::munmap(map, size);
  ::close(fd);
  return resident.empty() ? 0.0 : static_cast<double>(count) / static_cast<double>(resident.size());
}

// Touches every page of the store's block data, as a long-lived searcher's
// earlier searches would have.
void touch_block_data(const StoreReader& reader) {
  auto data = reader.block_data().read_bytes();
  if (!data) std::abort();
  const auto bytes = data->as_slice();
  uint64_t sum = 0;
  for (size_t at = 0; at < bytes.size(); at += 4096) sum += bytes[at];
  benchmark::DoNotOptimize(sum);
}

// kHits random document numbers.
std::vector<uint32_t> random_hits(uint64_t& seed) {
  std::vector<uint32_t> hits(kHits);
  for (uint32_t& hit : hits) {
    seed = seed * 6364136223846793005 + 1442695040888963407;
    hit = static_cast<uint32_t>((seed >> 33) % kDocuments);
  }
  return hits;
}

// Reads the hits' documents; false (the run skipped) when one fails.
bool fetch(const StoreReader& reader, const std::vector<uint32_t>& hits, benchmark::State& state) {
  for (const uint32_t hit : hits) {
    auto got = reader.get(hit);
    if (!got) {
      state.SkipWithError("get failed");
      return false;
    }
    benchmark::DoNotOptimize(got);
  }
  return true;
}

// The stored documents of a page of 200 random hits of a 100,000-note store
// file, decoded; "per_hit" is the figure (wall time). cache:
//   0 cold: the file's pages dropped from the page cache and a new reader
//     with the searcher's empty 100-block cache, new hits each time (the
//     first search after the program starts);
//   1 warm: the searcher's long-lived reader, its file mapped and in the
//     page cache, its 100-block cache holding earlier searches' blocks, new
//     hits each time (a new search: nearly every hit's block is read and
//     decompressed);
//   2 blocks: the same hits again through a reader whose cache holds all
//     their blocks (room for 200; the searcher's 100 would cycle through 200
//     hits in the same order and miss every time).
void BM_FetchHits(benchmark::State& state) {
  const int64_t cache = state.range(0);
  const StoreFile& file = StoreFile::shared();
  uint64_t seed = 0x2545f4914f6cdd1d;
  std::optional<StoreReader> reader;
  std::vector<uint32_t> hits = random_hits(seed);
  double resident_after_drop = 0;
  if (cache != 0) {
    reader.emplace(open_store_file(cache == 1 ? kSearcherCacheBlocks : kHits));
    touch_block_data(*reader);
    if (!fetch(*reader, hits, state)) return;
  }
  for (auto _ : state) {
    if (cache == 0) {
      state.PauseTiming();
      reader.reset();
      resident_after_drop = drop_from_page_cache(file.path());
      reader.emplace(open_store_file(kSearcherCacheBlocks));
      state.ResumeTiming();
    }
    if (cache != 2) {
      state.PauseTiming();
      hits = random_hits(seed);
      state.ResumeTiming();
    }
    if (!fetch(*reader, hits, state)) break;
  }
  // Seconds per hit, shown with its SI prefix ("22.1us").
  state.counters["per_hit"] =
      benchmark::Counter(static_cast<double>(kHits), benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
  if (cache == 0) state.counters["resident_after_drop"] = resident_after_drop;
}
BENCHMARK(BM_FetchHits)
    ->ArgName("cache")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->MinTime(2)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
