// index_digest: writes a vault's notes into the notes index's segments on one
// thread, as an indexing worker would (documents of the program's 17
// fields, a segment cut whenever the writer holds its share of the budget),
// merges them all into one, and prints each file's size and xxh64 with the
// CPU seconds of both steps. The output depends only on the vault and the
// writing code, so a change that must leave the index's bytes as they were
// is checked by comparing two runs' digests:
//
//   index_digest VAULT [MAX_NOTES] > before.txt
//   ... change, rebuild ...
//   index_digest VAULT [MAX_NOTES] > after.txt && diff before.txt after.txt
//
// The CPU figures go to standard error, so the digests compare alone.
#include <stdlib.h>
#include <time.h>
#include <xxhash.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "search/schema.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/index/index.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/indexer/index_merger.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_serializer.h"
#include "skelvan/indexer/segment_writer.h"
#include "support/app_note_document.h"
#include "vault/note_files.h"

namespace {

namespace fs = std::filesystem;
using skelvan::index::SegmentFileKind;

// The program's overall budget shared by three workers, and the margin a
// worker keeps before it writes its segment out (writer/worker_plan.h).
constexpr uint64_t kPerThreadBudget = 50'000'000 / 3;
constexpr uint64_t kFlushMargin = 1'000'000;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "index_digest: %s\n", what.c_str());
  std::exit(1);
}

template <class T>
T must(std::expected<T, skelvan::SkelvanError> result) {
  if (!result) fail(result.error().to_string());
  return std::move(*result);
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

skelvan::index::Index create_index(const fs::path& folder, const velmo::search::SearchSchema& s) {
  skelvan::index::IndexSettings settings;
  settings.docstore_compress_dedicated_thread = false;  // every step's CPU on this thread
  {
    std::ofstream meta(folder / skelvan::index::kMetaFilepath, std::ios::binary);
    meta << skelvan::index::index_meta_text(
        skelvan::index::IndexMeta::for_new_index(s.schema, settings));
    if (!meta) fail("cannot write meta.json");
  }
  auto dir = skelvan::directory::MmapDirectory::open(folder);
  if (!dir) fail("cannot open the index folder");
  skelvan::index::Index index =
      must(skelvan::index::Index::open_or_create(std::move(*dir), s.schema));
  s.register_tokenizers(index);
  return index;
}

// The note's document as the indexer task builds it.
skelvan::document::SkelvanDocument document_of(const velmo::search::SearchSchema& s,
                                               const fs::path& root, const std::string& path) {
  auto document = velmo::bench::app_note_document(s, root, path);
  if (!document) fail("cannot read " + path);
  return std::move(*document);
}

void print_digest(const char* label, const skelvan::index::Segment& segment) {
  std::printf("%s max_doc %u\n", label, segment.meta().max_doc());
  for (const SegmentFileKind kind : skelvan::index::kSegmentFileKinds) {
    if (kind == SegmentFileKind::kTempStore || kind == SegmentFileKind::kDelete) continue;
    auto file = segment.open_read(kind);
    if (!file) continue;
    auto bytes = file->read_bytes();
    if (!bytes) fail("cannot read a segment file");
    std::printf("  %-10s %10zu %016llx\n", segment.meta().relative_path(kind).substr(32).c_str(),
                bytes->len(),
                static_cast<unsigned long long>(XXH64(bytes->data(), bytes->len(), 0)));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) fail("usage: index_digest VAULT [MAX_NOTES]");
  const fs::path root = fs::canonical(argv[1]);
  std::vector<std::string> paths = velmo::vault::list_note_paths(root);
  std::sort(paths.begin(), paths.end());
  if (argc == 3) paths.resize(std::min<size_t>(paths.size(), std::strtoul(argv[2], nullptr, 10)));

  std::string pattern = (fs::temp_directory_path() / "index-digest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch folder");
  const fs::path folder = pattern;
  const velmo::search::SearchSchema s = velmo::search::SearchSchema::build();
  const skelvan::index::Index index = create_index(folder, s);

  std::vector<skelvan::document::SkelvanDocument> docs;
  docs.reserve(paths.size());
  for (const std::string& path : paths) docs.push_back(document_of(s, root, path));

  const double write_start = cpu_seconds();
  std::vector<skelvan::index::Segment> segments;
  double finalize_cpu = 0;  // the part of write_cpu spent writing the segments' files
  for (size_t next = 0; next < docs.size();) {
    skelvan::index::Segment segment = index.new_segment();
    auto writer = must(skelvan::indexer::SegmentWriter::for_segment(kPerThreadBudget, segment));
    uint32_t count = 0;
    for (; next < docs.size() && writer.bytes_held() < kPerThreadBudget - kFlushMargin; ++next) {
      if (!writer.add_document(skelvan::indexer::AddOperation{next, std::move(docs[next])})) {
        fail("add_document");
      }
      ++count;
    }
    const double finalize_start = cpu_seconds();
    if (!std::move(writer).finalize()) fail("finalize");
    finalize_cpu += cpu_seconds() - finalize_start;
    segments.push_back(index.segment(segment.meta().with_max_doc(count)));
  }
  const double write_cpu = cpu_seconds() - write_start;

  const double merge_start = cpu_seconds();
  const skelvan::index::Segment merged_segment = index.new_segment();
  auto merger =
      must(skelvan::indexer::IndexMerger::open(index.schema(), index.settings(), segments));
  const uint32_t merged_docs = must(
      merger.write(must(skelvan::indexer::SegmentSerializer::for_segment(merged_segment, true))));
  const double merge_cpu = cpu_seconds() - merge_start;

  for (size_t i = 0; i < segments.size(); ++i) {
    print_digest(("segment " + std::to_string(i)).c_str(), segments[i]);
  }
  print_digest("merged", index.segment(merged_segment.meta().with_max_doc(merged_docs)));

  uint64_t note_bytes = 0;
  for (const std::string& path : paths) note_bytes += fs::file_size(root / path);
  std::fprintf(stderr,
               "notes %zu (%.1f MB), segments %zu: write %.2f cpu s (%.1f MB/cpu s), merge %.2f "
               "cpu s, finalize %.2f cpu s of the write\n",
               paths.size(), static_cast<double>(note_bytes) / 1e6, segments.size(), write_cpu,
               static_cast<double>(note_bytes) / 1e6 / write_cpu, merge_cpu, finalize_cpu);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}
