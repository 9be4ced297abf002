// Merging eight segments of 12,500 notes each (100,000 documents; the
// benchmark corpus's notes taken in turn), with no deletes and with every
// tenth document deleted, into one new segment on disk:
//   - the body field's postings alone: terms walked across the segments,
//     documents renumbered, frequencies and positions rewritten;
//   - the whole merge as the merge threads run it: field norms, the postings
//     of every indexed field, the stored notes (stacked block by block when
//     a segment is clean, re-encoded otherwise) and the fast fields.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/corpus/bench_vault.h"
#include "skelvan/common/bit_set.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/fieldnorm/field_norm_readers.h"
#include "skelvan/index/index.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/indexer/delete_file.h"
#include "skelvan/indexer/index_merger.h"
#include "skelvan/indexer/merged_postings.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_serializer.h"
#include "skelvan/indexer/segment_writer.h"
#include "skelvan/postings/inverted_index_reader.h"
#include "skelvan/termdict/term_dictionary.h"

namespace {

namespace fs = std::filesystem;
namespace schema = skelvan::schema;
using skelvan::index::SegmentFileKind;
using skelvan::indexer::FieldPostingsSource;

constexpr size_t kBudget = 50'000'000;
constexpr uint32_t kSegments = 8;
// With eight segments this makes 8 * 12,500 = 100,000 documents.
constexpr uint32_t kNotesPerSegment = 12'500;
// These ids are positions in the schema: they must follow the order in which note_schema adds its
// fields, or documents and readers would use the wrong field.
constexpr schema::Field kPath{0};
constexpr schema::Field kBody{1};
constexpr schema::Field kModified{2};
constexpr schema::Field kSize{3};

// Unwraps a result by moving the value out. An error is printed and ends the process, so no
// benchmark goes on with a half-made index.
template <class T>
T must(std::expected<T, skelvan::SkelvanError> result) {
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().to_string().c_str());
    std::abort();
  }
  return std::move(*result);
}

// A note's path (one term, stored, a fast column), its body (analysed with
// positions, stored), and two numbers kept as fast columns.
schema::Schema note_schema() {
  schema::SchemaBuilder b;
  // The basic record option keeps document ids only, without the frequencies and positions that
  // the body field records.
  schema::TextOptions path = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("raw").set_record_option(
          schema::IndexRecordOption::kBasic));
  path.stored = true;
  path.fast = schema::FastFieldTextOptions::is_enabled(true);
  b.add_field(schema::FieldEntry::new_text("path", path));
  schema::TextOptions body = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("default").set_record_option(
          schema::IndexRecordOption::kWithFreqsAndPositions));
  body.stored = true;
  b.add_field(schema::FieldEntry::new_text("body", body));
  b.add_field(schema::FieldEntry::new_i64("modified", schema::NumericOptions{.fast = true}));
  b.add_field(
      schema::FieldEntry::new_u64("size", schema::NumericOptions{.fast = true, .stored = true}));
  return std::move(b).build();
}

// One source segment's body field, opened from its files.
struct OpenedSegment {
  std::unique_ptr<skelvan::postings::InvertedIndexReader> reader;
  std::optional<skelvan::fieldnorm::FieldNormReader> norms;
  skelvan::DocId max_doc = 0;
};

// Cuts the body field's part out of one of the segment's composite files, which hold a part for
// each field. open_body calls it for the terms, the postings and the positions; a failure at any
// step aborts.
skelvan::common::FileSlice section(const skelvan::index::Segment& segment, SegmentFileKind kind) {
  auto file = segment.open_read(kind);
  if (!file) std::abort();
  auto composite = skelvan::directory::CompositeFile::open(*file);
  if (!composite) std::abort();
  auto slice = composite->open_read(kBody);
  if (!slice) std::abort();
  return *slice;
}

OpenedSegment open_body(const skelvan::index::Segment& segment) {
  OpenedSegment opened;
  // Taken from the segment's meta, so the segment passed in must already carry its document count.
  opened.max_doc = segment.meta().max_doc();
  auto dictionary =
      skelvan::termdict::TermDictionary::open(section(segment, SegmentFileKind::kTerms));
  if (!dictionary) std::abort();
  opened.reader = std::make_unique<skelvan::postings::InvertedIndexReader>(
      must(skelvan::postings::InvertedIndexReader::open(
          std::move(*dictionary), section(segment, SegmentFileKind::kPostings),
          section(segment, SegmentFileKind::kPositions),
          schema::IndexRecordOption::kWithFreqsAndPositions, opened.max_doc)));
  // The norms file is handed over whole, not through section(), because FieldNormReaders finds the
  // field's part itself.
  auto norms_file = segment.open_read(SegmentFileKind::kFieldNorms);
  if (!norms_file) std::abort();
  auto norms = must(skelvan::fieldnorm::FieldNormReaders::open(*norms_file));
  opened.norms = must(norms.field_reader(kBody));
  return opened;
}

// Eight segments written once for every run.
class Fixture {
 public:
  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "merge-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string and
    // is the folder's real name only after this call.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    const skelvan::index::IndexSettings settings;  // the program's: lz4 on its own thread
    {
      // open_or_create below is given a schema but no settings, so they are put in the meta file
      // first. The file is closed before the directory is opened, because the text may sit in the
      // stdio buffer until then.
      std::FILE* meta = std::fopen((folder_ / skelvan::index::kMetaFilepath).c_str(), "wb");
      const std::string text = skelvan::index::index_meta_text(
          skelvan::index::IndexMeta::for_new_index(note_schema(), settings));
      if (meta == nullptr || std::fwrite(text.data(), 1, text.size(), meta) != text.size()) {
        std::abort();
      }
      std::fclose(meta);
    }
    auto dir = skelvan::directory::MmapDirectory::open(folder_);
    if (!dir) std::abort();
    index_.emplace(must(skelvan::index::Index::open_or_create(std::move(*dir), note_schema())));

    const auto& notes = velmo::corpus::BenchVault::shared_notes();
    for (uint32_t s = 0; s < kSegments; ++s) {
      skelvan::index::Segment segment = index_->new_segment();
      auto writer = must(skelvan::indexer::SegmentWriter::for_segment(kBudget, segment));
      for (uint32_t k = 0; k < kNotesPerSegment; ++k) {
        // The count runs on across segments and wraps at the end of the corpus. With 10,000 notes,
        // document 0 of segment 1 would be 12,500 % 10,000 = note 2,500, so the same path and body
        // can occur in several segments.
        const size_t note = (static_cast<size_t>(s) * kNotesPerSegment + k) % notes.texts.size();
        skelvan::document::SkelvanDocument doc;
        doc.add_text(kPath, notes.paths[note]);
        doc.add_text(kBody, notes.texts[note]);
        doc.add_i64(kModified, static_cast<int64_t>(1'700'000'000 + note * 60));
        doc.add_u64(kSize, notes.texts[note].size());
        bytes_ += notes.texts[note].size();
        // Leaves out the documents that the loop over d below deletes, so the two conditions must
        // change together. They agree because one writer takes the documents in order, which makes
        // k the document id.
        if (k % 10 != 0) live_bytes_ += notes.texts[note].size();
        if (!writer.add_document(skelvan::indexer::AddOperation{k, std::move(doc)})) std::abort();
      }
      if (!std::move(writer).finalize()) std::abort();
      // The handle from new_segment was made before any document was added, so the count is set
      // here by hand. It must equal the number of documents written above.
      segments_.push_back(index_->segment(segment.meta().with_max_doc(kNotesPerSegment)));
      opened_.push_back(open_body(segments_.back()));
      skelvan::common::BitSet live =
          skelvan::common::BitSet::with_max_value_and_full(kNotesPerSegment);
      // Removes documents 0, 10, 20 up to 12,490: 1,250 go and 11,250 stay alive.
      for (uint32_t d = 0; d < kNotesPerSegment; d += 10) live.remove(d);
      // The returned segment is the one with deletes, while the entry in segments_ stays clean.
      // The documents are not written a second time.
      with_deletes_.push_back(
          must(skelvan::indexer::write_delete_file(segments_.back(), live, kNotesPerSegment)));
    }
  }
  // Readers, segments and the index are let go before their folder is removed. The error code
  // overload keeps a failed removal from throwing out of the destructor.
  ~Fixture() {
    opened_.clear();
    segments_.clear();
    with_deletes_.clear();
    index_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  const skelvan::index::Index& index() const { return *index_; }
  const std::vector<OpenedSegment>& opened() const { return opened_; }
  // The segments clean, and with every tenth document deleted.
  const std::vector<skelvan::index::Segment>& segments() const { return segments_; }
  const std::vector<skelvan::index::Segment>& with_deletes() const { return with_deletes_; }
  // Note text of every document, and of the documents left by the deletes.
  uint64_t bytes() const { return bytes_; }
  uint64_t live_bytes() const { return live_bytes_; }

  // Removes the files of a segment a run wrote, so that runs do not fill
  // the disk.
  void remove_files(const skelvan::index::Segment& segment) const {
    // Tries every kind of file, whether or not the run wrote it; a missing one is passed over.
    for (const SegmentFileKind kind : skelvan::index::kSegmentFileKinds) {
      std::error_code ignored;
      fs::remove(folder_ / skelvan::index::segment_file_name(segment.id(), kind), ignored);
    }
  }

 private:
  fs::path folder_;
  // Optional because the index can be opened only once the folder and its meta file exist.
  std::optional<skelvan::index::Index> index_;
  std::vector<skelvan::index::Segment> segments_;
  std::vector<skelvan::index::Segment> with_deletes_;
  // Entry s belongs to segments_[s]; only the clean segments are opened.
  std::vector<OpenedSegment> opened_;
  uint64_t bytes_ = 0;
  uint64_t live_bytes_ = 0;
};

// Built on the first call, which both benchmarks make before their loop, and shared by all their
// runs. Its destructor removes the folder when the process exits normally.
const Fixture& fixture() {
  static const Fixture shared;
  return shared;
}

void BM_MergeBodyPostingsOfEightSegments(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool with_deletes = state.range(0) != 0;
  // The sources below keep pointers into this vector, so it gets its full size here and must not
  // grow later. An empty entry means that the segment has no deletes.
  std::vector<std::optional<skelvan::fastfield::AliveBitSet>> alive(kSegments);
  skelvan::indexer::SegmentDocIdMapping mapping;
  mapping.kind = with_deletes ? skelvan::indexer::MappingKind::kStackedWithDeletes
                              : skelvan::indexer::MappingKind::kStacked;
  for (uint32_t s = 0; s < kSegments; ++s) {
    skelvan::common::BitSet live =
        skelvan::common::BitSet::with_max_value_and_full(kNotesPerSegment);
    for (uint32_t d = 0; d < kNotesPerSegment; ++d) {
      if (with_deletes && d % 10 == 0) {
        live.remove(d);
      } else {
        // The position in new_to_old is the new document id. Without deletes, document 0 of
        // segment 1 becomes 12,500. With them, document 1 of segment 0 becomes 0, document 11
        // becomes 9, and document 1 of segment 1 becomes 11,250.
        mapping.new_to_old.push_back(skelvan::DocAddress{s, d});
      }
    }
    if (with_deletes) alive[s] = skelvan::fastfield::AliveBitSet::from_bit_set(live);
  }
  std::vector<FieldPostingsSource> sources;
  for (uint32_t s = 0; s < kSegments; ++s) {
    const OpenedSegment& opened = f.opened()[s];
    // Both counts are passed: with deletes a source has 12,500 document ids but 11,250 live
    // documents. The reader is borrowed from the fixture, which outlives the run.
    sources.push_back(FieldPostingsSource{
        opened.reader.get(), alive[s] ? &*alive[s] : nullptr, opened.max_doc,
        alive[s] ? static_cast<skelvan::DocId>(alive[s]->num_alive_docs()) : opened.max_doc,
        opened.norms});
  }
  for (auto _ : state) {
    const skelvan::index::Segment merged = f.index().new_segment();
    auto serializer = must(skelvan::postings::InvertedIndexSerializer::open(merged));
    if (!skelvan::indexer::write_postings_for_field(
            kBody, schema::IndexRecordOption::kWithFreqsAndPositions, sources, mapping,
            std::nullopt, serializer)) {
      std::abort();
    }
    if (!std::move(serializer).close()) std::abort();
    // Removing the files is kept off the clock, while opening and closing the serializer is part
    // of the time.
    state.PauseTiming();
    f.remove_files(merged);
    state.ResumeTiming();
  }
  state.counters["docs"] = static_cast<double>(mapping.new_to_old.size());
  state.counters["notes_MB"] = static_cast<double>(f.bytes()) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mapping.new_to_old.size()));
}
BENCHMARK(BM_MergeBodyPostingsOfEightSegments)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("deletes")
    ->Unit(benchmark::kMillisecond);

void BM_MergeEightSegments(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool with_deletes = state.range(0) != 0;
  const std::vector<skelvan::index::Segment>& sources =
      with_deletes ? f.with_deletes() : f.segments();
  uint32_t docs = 0;
  for (auto _ : state) {
    const skelvan::index::Segment merged = f.index().new_segment();
    auto merger = must(
        skelvan::indexer::IndexMerger::open(f.index().schema(), f.index().settings(), sources));
    // The merge returns the number of documents written, which gives the item rate: 100,000 from
    // clean segments, 90,000 with deletes.
    docs = must(merger.write(must(skelvan::indexer::SegmentSerializer::for_segment(merged, true))));
    state.PauseTiming();
    f.remove_files(merged);
    state.ResumeTiming();
  }
  // Counts only the text that survives the merge, so deleted notes do not raise the reported
  // throughput.
  const uint64_t bytes = with_deletes ? f.live_bytes() : f.bytes();
  state.counters["docs"] = docs;
  state.counters["notes_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
// Wall time is used because the stored notes are compressed on a thread of their own, whose work
// the main thread's CPU time would leave out.
BENCHMARK(BM_MergeEightSegments)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("deletes")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
