// Facet counts and snippets of the notes search.
//
// The index is a stand-in for the vault index, built here from the plan of
// the generated 100,000-note vault (seed 42) without writing the vault: each
// note is one document with its folder as a facet ("/" at the vault's top,
// else "/" and its folder path), up to three tags drawn from the plan's tag
// popularity as tag facets, and the first 512 bytes of its composed text as
// its body (default analyzer), written by the segment writer as one segment
// or eight.
//
// BM_FacetCounts: the folder and tag counts of a search whose query matches
// every note (the most a search can count), through the tuple collector as
// the search runs them, then the ten most frequent children of "/" of each;
// or the folder counts alone.
//
// BM_Snippet: the snippet of a composed note of about 5 KB for a query of
// three of its words over the body, fragment limit 220, with the generator
// built for each snippet as the search builds one per hit, or reused.
//
// Reported: the median and 99th percentile latency (p50_us, p99_us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "corpus/note_composer.h"
#include "corpus/vault_plan.h"
#include "corpus/word_list.h"
#include "skelvan/collector/facet_collector.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/tuple_collector.h"
#include "skelvan/core/searcher.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/document/document.h"
#include "skelvan/index/index.h"
#include "skelvan/indexer/operation.h"
#include "skelvan/indexer/segment_writer.h"
#include "skelvan/query/all_query.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/schema/schema.h"
#include "skelvan/snippet/snippet_generator.h"

namespace {

namespace sk = skelvan;
namespace corpus = velmo::corpus;

constexpr uint32_t kNotes = 100'000;
constexpr uint64_t kSeed = 42;
constexpr size_t kBodyPrefix = 512;
constexpr sk::schema::Field kFolder{0};
constexpr sk::schema::Field kTags{1};
constexpr sk::schema::Field kBody{2};

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "facet bench: %s failed\n", what);
    std::abort();
  }
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// The notes as documents, and one note of about 5 KB.
struct Corpus {
  std::vector<sk::document::SkelvanDocument> docs;
  std::string long_note;
};

const Corpus& shared_corpus() {
  static const Corpus corpus = [] {
    auto words = corpus::WordList::load(std::string(corpus::kDefaultWordList), kSeed);
    check(words.has_value(), "reading the word list");
    const corpus::VaultPlan plan = corpus::VaultPlan::make(*words, kSeed, kNotes);
    corpus::NoteComposer composer(plan, *words, kSeed);
    corpus::Rng rng = corpus::Rng::for_stream(kSeed, 0x74616773);  // "tags"
    Corpus out;
    out.docs.reserve(kNotes);
    std::string text;
    for (size_t i = 0; i < kNotes; ++i) {
      composer.compose(i, text);
      if (out.long_note.empty() && text.size() >= 5000 && text.size() <= 5500) out.long_note = text;
      sk::document::SkelvanDocument doc;
      const std::string& folder = plan.folder_of(i);
      auto facet = sk::schema::Facet::from_text("/" + folder);
      check(facet.has_value(), "a folder facet");
      doc.add_field_value(kFolder, sk::document::OwnedValue::facet(std::move(*facet)));
      for (uint64_t n = rng.below(4); n > 0; --n) {
        const std::string& tag = plan.tags()[plan.draw_tag(rng)];
        doc.add_field_value(kTags, sk::document::OwnedValue::facet(
                                       sk::schema::Facet::from_path({std::string_view(tag)})));
      }
      doc.add_text(kBody, text.substr(0, kBodyPrefix));
      out.docs.push_back(std::move(doc));
    }
    check(!out.long_note.empty(), "finding a note of 5 KB");
    return out;
  }();
  return corpus;
}

struct Index {
  std::filesystem::path folder;
  std::optional<sk::index::Index> index;
  std::optional<sk::core::Searcher> searcher;

  ~Index() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
};

std::unique_ptr<Index> build_index(uint32_t segments) {
  const Corpus& corpus = shared_corpus();
  auto built = std::make_unique<Index>();
  std::string pattern = (std::filesystem::temp_directory_path() / "facet-bench-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  built->folder = pattern;
  sk::schema::SchemaBuilder builder;
  builder.add_field(sk::schema::FieldEntry::new_facet("folder", sk::schema::FacetOptions{}));
  builder.add_field(sk::schema::FieldEntry::new_facet("tags", sk::schema::FacetOptions{}));
  builder.add_field(sk::schema::FieldEntry::new_text(
      "body", sk::schema::TextOptions{}.set_indexing_options(sk::schema::TextFieldIndexing{})));
  const sk::schema::Schema schema = std::move(builder).build();
  auto dir = sk::directory::MmapDirectory::open(built->folder);
  check(dir.has_value(), "opening the folder");
  auto index = sk::index::Index::open_or_create(std::move(*dir), schema);
  check(index.has_value(), "creating the index");
  built->index.emplace(std::move(*index));

  std::vector<sk::core::SegmentReader> readers;
  const uint32_t per_segment = kNotes / segments;
  for (uint32_t s = 0; s < segments; ++s) {
    sk::index::Segment segment = built->index->new_segment();
    auto writer = sk::indexer::SegmentWriter::for_segment(100'000'000, segment);
    check(writer.has_value(), "the segment writer");
    for (uint32_t i = 0; i < per_segment; ++i) {
      sk::document::SkelvanDocument doc = corpus.docs[s * per_segment + i];
      check(writer->add_document(sk::indexer::AddOperation{i, std::move(doc)}).has_value(), "add");
    }
    check(std::move(*writer).finalize().has_value(), "finalize");
    sk::index::Segment finished = std::move(segment).with_max_doc(per_segment);
    finished.meta().untrack_temp_docstore();
    auto reader = sk::core::SegmentReader::open(finished);
    check(reader.has_value(), "opening the segment");
    readers.push_back(std::move(*reader));
  }
  auto generation = std::make_shared<const sk::core::SearcherGeneration>(
      sk::core::SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = sk::core::Searcher::create(*built->index, std::move(readers), generation, 10);
  check(searcher.has_value(), "the searcher");
  built->searcher.emplace(std::move(*searcher));
  return built;
}

const Index& index_of(uint32_t segments) {
  static const std::unique_ptr<Index> one = build_index(1);
  static const std::unique_ptr<Index> eight = build_index(8);
  return segments == 1 ? *one : *eight;
}

sk::collector::FacetCollector root_collector(const char* field) {
  sk::collector::FacetCollector collector = sk::collector::FacetCollector::for_field(field);
  collector.add_facet("/");
  return collector;
}

// Args: the number of segments; whether the tag counts run beside the
// folder counts.
void BM_FacetCounts(benchmark::State& state) {
  const sk::core::Searcher& searcher = *index_of(static_cast<uint32_t>(state.range(0))).searcher;
  const bool with_tags = state.range(1) != 0;
  const sk::query::AllQuery query;
  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(state.max_iterations));
  uint64_t children = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (with_tags) {
      const sk::collector::TupleCollector both(root_collector("folder"), root_collector("tags"));
      auto counts = sk::collector::search(searcher, query, both);
      check(counts.has_value(), "counting");
      children += std::get<0>(*counts).top_k("/", 10).size();
      children += std::get<1>(*counts).top_k("/", 10).size();
    } else {
      auto counts = sk::collector::search(searcher, query, root_collector("folder"));
      check(counts.has_value(), "counting");
      children += counts->top_k("/", 10).size();
    }
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  benchmark::DoNotOptimize(children);
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
}
BENCHMARK(BM_FacetCounts)
    ->ArgNames({"segments", "tags"})
    ->ArgsProduct({{1, 8}, {0, 1}})
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);

// Three words of the long note, near its start, middle and end, lower-cased
// as the body's analyzer leaves them.
std::unique_ptr<sk::query::Query> long_note_query() {
  const std::string& note = shared_corpus().long_note;
  std::vector<sk::query::BooleanQuery::Clause> clauses;
  for (double at : {0.2, 0.5, 0.8}) {
    size_t start = static_cast<size_t>(at * static_cast<double>(note.size()));
    while (start < note.size() && !std::isalpha(static_cast<unsigned char>(note[start]))) ++start;
    while (start > 0 && std::isalpha(static_cast<unsigned char>(note[start - 1]))) --start;
    size_t end = start;
    while (end < note.size() && std::isalpha(static_cast<unsigned char>(note[end]))) ++end;
    std::string word = note.substr(start, end - start);
    for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    clauses.emplace_back(sk::query::Occur::kShould,
                         std::make_unique<sk::query::TermQuery>(
                             sk::schema::Term::from_field_text(kBody, word),
                             sk::schema::IndexRecordOption::kWithFreqs));
  }
  return std::make_unique<sk::query::BooleanQuery>(std::move(clauses));
}

// Args: whether the generator is built for each snippet.
void BM_Snippet(benchmark::State& state) {
  const sk::core::Searcher& searcher = *index_of(1).searcher;
  const bool build_each = state.range(0) != 0;
  const std::string& note = shared_corpus().long_note;
  const auto query = long_note_query();
  auto reused = sk::snippet::SnippetGenerator::create(searcher, *query, kBody);
  check(reused.has_value(), "the snippet generator");
  reused->set_fragment_limit(220);
  std::vector<double> latencies_us;
  latencies_us.reserve(static_cast<size_t>(state.max_iterations));
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (build_each) {
      auto generator = sk::snippet::SnippetGenerator::create(searcher, *query, kBody);
      check(generator.has_value(), "the snippet generator");
      generator->set_fragment_limit(220);
      bytes += generator->snippet(note).passage().size();
    } else {
      bytes += reused->snippet(note).passage().size();
    }
    const auto end = std::chrono::steady_clock::now();
    latencies_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  benchmark::DoNotOptimize(bytes);
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
  state.counters["note_bytes"] = static_cast<double>(note.size());
  state.counters["terms"] = static_cast<double>(reused->term_scores().size());
}
BENCHMARK(BM_Snippet)
    ->ArgNames({"build"})
    ->Args({1})
    ->Args({0})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
