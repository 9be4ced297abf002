// The body field of 100,000 generated notes as a Skelvan index, for the
// query latency benchmarks: the notes of the vault VELMO_BENCH_VAULT names
// (else one generated for the run), analysed by the default analyzer, every
// note one document, written as one segment or several and opened with a
// searcher; query terms drawn like words typed from the notes (a term's
// chance is its document frequency); and the top-10 collection over every
// segment, with the pruning loop or with every document scored.
#ifndef VELMO_BENCH_BODY_INDEX_H_
#define VELMO_BENCH_BODY_INDEX_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "body_postings.h"
#include "corpus/bench_vault.h"
#include "skelvan/common/write.h"
#include "skelvan/core/searcher.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/document/document.h"
#include "skelvan/fastfield/fast_fields_writer.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/fieldnorm/field_norms_serializer.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/index/index.h"
#include "skelvan/postings/inverted_index_serializer.h"
#include "skelvan/query/weight.h"
#include "skelvan/schema/schema.h"
#include "skelvan/store/store_writer.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace body_index {

namespace sk = skelvan;
using sk::DocId;
using sk::query::Score;

// Builds an on-disk index in a temporary folder and keeps it for the rest of the process, so that
// a query benchmark can time searches alone. The first request through vault_of runs build_vault,
// which analyses consecutive ranges of notes, writes each range as a segment, opens the segments
// under one searcher and draws the query terms. A benchmark then turns those terms into a weight,
// hands it to top_hits and sums up its timings with percentile. A failure reported to check ends
// the process, so no timing comes from a half-built index.
inline constexpr uint32_t kNotes = 100000;
inline constexpr size_t kTopK = 10;
// Must match the schema: build_vault adds "body" as its sole field, and write_segment files
// postings and norms under this id.
inline constexpr sk::schema::Field kBody{0};

// A plain function rather than an assert, so the calls passed as arguments still run when NDEBUG
// is defined. Callers dereference results right after it, relying on abort not returning.
inline void check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "query bench: %s failed\n", what);
    std::abort();
  }
}

using body_postings::analyse;
using body_postings::SegmentBody;
using body_postings::TermPostings;

// Writes a committed segment of `body` into `index` and opens its reader.
inline sk::core::SegmentReader write_segment(const sk::index::Index& index,
                                             const SegmentBody& body) {
  // One norm id exists per document, empty notes included, so their count is the document count.
  // The fast fields and the store below are filled to the same count.
  const auto max_doc = static_cast<uint32_t>(body.fieldnorm_ids.size());
  const sk::index::Segment segment = index.new_segment().with_max_doc(max_doc);
  auto serializer = sk::postings::InvertedIndexSerializer::open(segment);
  check(serializer.has_value(), "opening the inverted index");
  {
    // The field lives in its own scope and is closed before the serializer that produced it. The
    // norm ids are copied because body is const and they are written again as a field of their own
    // below.
    auto field = serializer->new_field(
        kBody, body.total_num_tokens,
        sk::fieldnorm::FieldNormReader::from_ids(
            sk::ownedbytes::OwnedBytes::from_vec(std::vector<uint8_t>(body.fieldnorm_ids))));
    check(field.has_value(), "new_field");
    for (const auto& [text, term] : body.terms) {
      check(field->new_term(text, true).has_value(), "new_term");
      // Offset of the current document's deltas in the term's flat list. With term_freqs {2, 1}
      // and position_deltas {4, 3, 9}, the first document gets {4, 3}, at becomes 2, and the
      // second gets {9}.
      size_t at = 0;
      for (size_t i = 0; i < term.docs.size(); ++i) {
        const uint32_t tf = term.term_freqs[i];
        field->write_doc(term.docs[i], tf,
                         std::span<const uint32_t>(term.position_deltas).subspan(at, tf));
        at += tf;
      }
      check(field->close_term().has_value(), "close_term");
    }
    check(std::move(*field).close().has_value(), "closing the field");
  }
  check(std::move(*serializer).close().has_value(), "closing the inverted index");

  sk::fieldnorm::FieldNormsSerializer norms(
      *segment.open_write(sk::index::SegmentFileKind::kFieldNorms));
  check(norms.serialize_field(kBody, body.fieldnorm_ids).has_value(), "field norms");
  check(std::move(norms).close().has_value(), "closing the field norms");

  auto fast = sk::fastfield::FastFieldsWriter::from_schema_and_tokenizer_manager(
      index.schema(), index.fast_field_tokenizers());
  check(fast.has_value(), "fast fields");
  // No value is added before a document ends, so this only advances the document count.
  for (uint32_t doc = 0; doc < max_doc; ++doc) fast->end_document();
  auto fast_file = segment.open_write(sk::index::SegmentFileKind::kFastFields);
  // The && chain fixes the order: serialize needs an open file, and the file is terminated only
  // after serialize succeeded.
  check(fast_file.has_value() && fast->serialize(*fast_file).has_value() &&
            sk::common::TerminatingWrite::terminate(std::move(*fast_file)).has_value(),
        "writing the fast fields");

  auto store = sk::store::StoreWriter::create(
      std::make_unique<sk::directory::FileWriter>(
          std::move(*segment.open_write(sk::index::SegmentFileKind::kStore))),
      sk::store::Compressor::kLz4, index.settings().docstore_blocksize, false);
  check(store.has_value(), "store");
  // Hits are judged by id and score alone, so one empty document stands in for each note, and its
  // text is not kept in the store.
  const sk::document::SkelvanDocument empty;
  for (uint32_t doc = 0; doc < max_doc; ++doc) {
    check(store->store_document(empty, index.schema()).has_value(), "storing");
  }
  check(std::move(*store).close().has_value(), "closing the store");

  auto reader = sk::core::SegmentReader::open(segment);
  check(reader.has_value(), "opening the segment");
  return std::move(*reader);
}

struct Hit {
  Score score;
  uint32_t segment;
  DocId doc;
};

// The best kTopK hits of `weight` over every segment of `searcher`, with
// the pruning loop or, without pruning, every document scored.
inline size_t top_hits(const sk::query::Weight& weight, const sk::core::Searcher& searcher,
                       bool prune, std::vector<Hit>& hits) {
  hits.clear();
  constexpr Score kLowest = std::numeric_limits<Score>::lowest();
  for (uint32_t s = 0; s < searcher.segment_readers().size(); ++s) {
    std::vector<Hit> segment_hits;
    // Unset until the segment's first trim, so nothing can be pruned before 20 hits are buffered.
    // It starts afresh in each segment.
    std::optional<Score> threshold;
    auto collect = [&](DocId doc, Score score) {
      // Only strictly lower scores are dropped; a tie with the threshold is still buffered.
      if (threshold && score < *threshold) return *threshold;
      segment_hits.push_back({score, s, doc});
      // Trimming at 20 rather than at each hit spreads the cost of selection. nth_element moves
      // the ten best to the front in no particular order, so the new threshold, the lowest of
      // them, has to be searched for.
      if (segment_hits.size() == 2 * kTopK) {
        std::nth_element(segment_hits.begin(), segment_hits.begin() + kTopK - 1, segment_hits.end(),
                         [](const Hit& a, const Hit& b) { return a.score > b.score; });
        segment_hits.resize(kTopK);
        threshold = std::min_element(segment_hits.begin(), segment_hits.end(),
                                     [](const Hit& a, const Hit& b) { return a.score < b.score; })
                        ->score;
      }
      return threshold.value_or(kLowest);
    };
    const sk::core::SegmentReader& reader = searcher.segment_reader(s);
    // The qualified call names the base class's own loop and bypasses virtual dispatch, so a
    // faster override in the concrete weight is not used.
    auto done = prune ? weight.for_each_pruning(kLowest, reader, collect)
                      : weight.Weight::for_each_pruning(kLowest, reader, collect);
    check(done.has_value(), "searching");
    // A segment adds at most 19 hits, since the twentieth triggers a trim to ten; eight segments
    // leave at most 152 to sort.
    hits.insert(hits.end(), segment_hits.begin(), segment_hits.end());
  }
  const size_t keep = std::min(kTopK, hits.size());
  std::partial_sort(hits.begin(), hits.begin() + keep, hits.end(),
                    [](const Hit& a, const Hit& b) { return a.score > b.score; });
  hits.resize(keep);
  return keep;
}

struct Vault {
  std::filesystem::path folder;
  std::optional<sk::index::Index> index;
  std::optional<sk::core::Searcher> searcher;
  std::vector<std::string> query_terms;
  // The searcher and the index go before the folder their files live in. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  ~Vault() {
    searcher.reset();
    index.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

inline std::unique_ptr<Vault> build_vault(uint32_t num_segments) {
  auto bench_vault = velmo::corpus::BenchVault::open(kNotes, velmo::corpus::kBenchSeed);
  check(bench_vault.has_value(), "opening the bench vault");
  const velmo::corpus::VaultNotes notes = velmo::corpus::read_vault_notes(bench_vault->path());
  // analyse wraps note numbers with a modulo by the number of texts, so an empty list would divide
  // by zero.
  check(!notes.texts.empty(), "reading the notes");

  auto vault = std::make_unique<Vault>();
  std::string pattern = (std::filesystem::temp_directory_path() / "query-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
  // this call.
  check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  vault->folder = pattern;
  auto builder = sk::schema::Schema::builder();
  builder.add_text_field("body", sk::schema::TextOptions{}.set_indexing_options(
                                     sk::schema::TextFieldIndexing{}.set_record_option(
                                         sk::schema::IndexRecordOption::kWithFreqsAndPositions)));
  auto directory = sk::directory::MmapDirectory::open(vault->folder);
  check(directory.has_value(), "opening the folder");
  auto index = sk::index::Index::open_or_create(std::move(*directory), std::move(builder).build());
  check(index.has_value(), "creating the index");
  vault->index = std::move(*index);

  std::vector<sk::core::SegmentReader> readers;
  std::unordered_map<std::string, uint32_t> doc_freqs;
  for (uint32_t s = 0; s < num_segments; ++s) {
    // Neighbouring ranges share a bound, so no note is skipped or written twice. With eight
    // segments, s = 3 covers notes 37,500 up to but not including 50,000. The size_t factor makes
    // the product 64 bits wide on 64-bit platforms.
    const SegmentBody body =
        analyse(notes, size_t{kNotes} * s / num_segments, size_t{kNotes} * (s + 1) / num_segments);
    // Segments hold disjoint documents, so the sums are index-wide: 3 documents in one and 5 in
    // another give 8.
    for (const auto& [text, term] : body.terms) doc_freqs[text] += term.docs.size();
    readers.push_back(write_segment(*vault->index, body));
  }
  // Built before the next statement moves readers away.
  auto generation = std::make_shared<const sk::core::SearcherGeneration>(
      sk::core::SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = sk::core::Searcher::create(*vault->index, std::move(readers), generation, 100);
  check(searcher.has_value(), "creating the searcher");
  vault->searcher = std::move(*searcher);

  // 500 query terms, each drawn with a chance of its document frequency.
  std::vector<std::pair<std::string, uint32_t>> terms(doc_freqs.begin(), doc_freqs.end());
  // Hash map order is unspecified. Sorting ties each index to a fixed term, so the seeded draws
  // give the same queries for the same notes, however many segments hold them.
  std::sort(terms.begin(), terms.end());
  std::vector<double> weights;
  for (const auto& [text, df] : terms) weights.push_back(df);
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::mt19937_64 rng(velmo::corpus::kBenchSeed);
  for (int i = 0; i < 500; ++i) vault->query_terms.push_back(terms[pick(rng)].first);
  return vault;
}

// Keeps two slots, one for a single segment and one shared by all other counts. The first count
// above one decides what that slot holds, so use only one such count per process. Call it before
// the timed loop, as the first call pays for the build.
inline const Vault& vault_of(uint32_t num_segments) {
  static std::unique_ptr<Vault> one;
  static std::unique_ptr<Vault> several;
  std::unique_ptr<Vault>& slot = num_segments == 1 ? one : several;
  if (!slot) slot = build_vault(num_segments);
  return *slot;
}

// Takes a copy, so the caller's order survives the sort. The rank is rounded down: of 1,000
// values, p = 0.99 gives 989.01 and picks index 989. values must not be empty, or size() - 1 wraps
// around.
inline double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace body_index

#endif  // VELMO_BENCH_BODY_INDEX_H_
