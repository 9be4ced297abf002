// The query types of the notes search, each alone, top 10 over the vault's
// own index (make_vault_index; VELMO_BENCH_INDEX, see support/vault_index.h): the
// phrase of a 10-letter word's n-grams on "filename" as the query parser
// builds it, a "modified_at" range, the one-edit and the 2-letter
// exact-prefix fuzzy walks over "body_raw", the one-edit dictionary walk
// alone, and building the Levenshtein automaton of one word. Every query
// builds its weight and collects the top 10 with TopDocs over every
// segment, as a search does; the fuzzy walks also walk every match, as the
// notes search's counts need. Reported: the mean CPU time per query (the
// benchmark's time), the median and 99th percentile wall time (p50_us,
// p99_us) and the hits the queries found on average (hits).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "skelvan/collector/search.h"
#include "skelvan/collector/top_docs.h"
#include "skelvan/columnar/column.h"
#include "skelvan/fst/frontier_walk.h"
#include "skelvan/fst/leading_character_index.h"
#include "skelvan/fst/one_edit_walk.h"
#include "skelvan/levenshtein/builder.h"
#include "skelvan/query/dfa_wrapper.h"
#include "skelvan/query/fuzzy_term_query.h"
#include "skelvan/query/query_parser.h"
#include "skelvan/query/range_query.h"
#include "skelvan/query/scoring_context.h"
#include "support/vault_index.h"

namespace {

namespace sk = skelvan;
using velmo::bench::Latencies;
using velmo::bench::VaultIndex;

constexpr size_t kQueries = 500;
constexpr size_t kTopK = 10;

// Runs `queries` in turn, each built by `make` and collected top 10; reports
// the latencies and the mean number of hits.
template <class Make>
void run_top10(benchmark::State& state, const sk::core::Searcher& searcher, size_t queries,
               Make&& make) {
  const sk::collector::TopDocs top = sk::collector::TopDocs::with_limit(kTopK);
  Latencies latencies;
  size_t next = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    latencies.time([&] {
      const auto query = make(next++ % queries);
      auto found = sk::collector::search(searcher, *query, top);
      velmo::bench::check_vault_index(found.has_value(), "searching");
      hits += found->size();
      benchmark::DoNotOptimize(found);
    });
  }
  latencies.report(state);
  state.counters["hits"] = static_cast<double>(hits) / static_cast<double>(std::max<size_t>(next, 1));
  state.counters["segments"] = static_cast<double>(searcher.segment_readers().size());
}

// The phrase of a 10-letter title word over the file names' n-grams, parsed
// as the search parses each word ("word" in quotes).
void BM_FilenamePhrase(benchmark::State& state) {
  const VaultIndex* vault = velmo::bench::vault_index_or_skip(state);
  if (vault == nullptr) return;
  const sk::core::Searcher searcher = vault->reader->searcher();
  const std::vector<std::string> words = velmo::bench::sample_terms(
      searcher, vault->schema.title_raw, kQueries,
      [](std::string_view term) { return velmo::bench::ascii_word(term, 10); });
  const sk::query::QueryParser parser(vault->schema.schema, {vault->schema.filename},
                                      vault->index->tokenizers());
  run_top10(state, searcher, words.size(), [&](size_t i) {
    return parser.parse_query_lenient("\"" + words[i] + "\"").query;
  });
}
BENCHMARK(BM_FilenamePhrase)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Ranges of modification times ending at the newest note, over a thousandth,
// a hundredth, a tenth and a half of the vault's span, in turn.
void BM_ModifiedRange(benchmark::State& state) {
  const VaultIndex* vault = velmo::bench::vault_index_or_skip(state);
  if (vault == nullptr) return;
  const sk::core::Searcher searcher = vault->reader->searcher();
  int64_t oldest = std::numeric_limits<int64_t>::max();
  int64_t newest = std::numeric_limits<int64_t>::min();
  for (const sk::core::SegmentReader& segment : searcher.segment_readers()) {
    auto column = segment.fast_fields().i64("modified_at");
    velmo::bench::check_vault_index(column.has_value(), "opening modified_at");
    oldest = std::min(oldest, column->min_value());
    newest = std::max(newest, column->max_value());
  }
  const std::vector<double> shares = {0.001, 0.01, 0.1, 0.5};
  run_top10(state, searcher, shares.size(), [&](size_t i) {
    const auto span = static_cast<double>(newest - oldest);
    return std::make_unique<sk::query::RangeQuery>(sk::query::RangeQuery::new_i64(
        "modified_at", newest - static_cast<int64_t>(span * shares[i]), newest + 1));
  });
}
BENCHMARK(BM_ModifiedRange)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The words of the "body_raw" automaton benchmarks: the first 2 letters of
// sampled words for the exact prefix, whole words of 4 letters or more for
// one edit.
std::vector<std::string> body_raw_fuzzy_words(const VaultIndex& vault,
                                              const sk::core::Searcher& searcher,
                                              bool exact_prefix) {
  std::vector<std::string> words = velmo::bench::sample_terms(
      searcher, vault.schema.body_raw, kQueries, [&](std::string_view term) {
        return velmo::bench::ascii_word(term) && term.size() >= (exact_prefix ? 2 : 4);
      });
  if (exact_prefix) {
    for (std::string& word : words) word.resize(2);
  }
  return words;
}

// Arg 1: the exact-prefix variant of a word's first 2 letters (distance 0,
// prefix mode); arg 0: the one-edit variant of a word of 4 letters or more
// (an exchange of neighbours counting one edit). Both on "body_raw", as the
// search adds them.
void BM_BodyRawFuzzy(benchmark::State& state) {
  const VaultIndex* vault = velmo::bench::vault_index_or_skip(state);
  if (vault == nullptr) return;
  const bool exact_prefix = state.range(0) != 0;
  const sk::core::Searcher searcher = vault->reader->searcher();
  const std::vector<std::string> words = body_raw_fuzzy_words(*vault, searcher, exact_prefix);
  const sk::schema::Field field = vault->schema.body_raw;
  run_top10(state, searcher, words.size(), [&](size_t i) {
    return std::make_unique<sk::query::FuzzyTermQuery>(
        sk::schema::Term::from_field_text(field, words[i]), exact_prefix ? 0 : 1, true,
        exact_prefix);
  });
}
BENCHMARK(BM_BodyRawFuzzy)
    ->ArgName("exact_prefix")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// The queries of BM_BodyRawFuzzy as a search of every match walks them (the
// notes search counts its matches and their folders and tags, so it cannot
// stop at 10): each query's weight, then in every segment its scorer walked
// to the end one document at a time, as a union of clauses drains it.
// Reported as BM_BodyRawFuzzy, with the mean matches per query (hits).
void BM_BodyRawFuzzyEveryMatch(benchmark::State& state) {
  const VaultIndex* vault = velmo::bench::vault_index_or_skip(state);
  if (vault == nullptr) return;
  const bool exact_prefix = state.range(0) != 0;
  const sk::core::Searcher searcher = vault->reader->searcher();
  const std::vector<std::string> words = body_raw_fuzzy_words(*vault, searcher, exact_prefix);
  const sk::schema::Field field = vault->schema.body_raw;
  const auto context = sk::query::ScoringContext::disabled_from_searcher(searcher);
  Latencies latencies;
  size_t next = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    latencies.time([&] {
      const sk::query::FuzzyTermQuery query(
          sk::schema::Term::from_field_text(field, words[next++ % words.size()]),
          exact_prefix ? 0 : 1, true, exact_prefix);
      auto weight = query.weight(context);
      velmo::bench::check_vault_index(weight.has_value(), "building the weight");
      for (const sk::core::SegmentReader& segment : searcher.segment_readers()) {
        auto scorer = (*weight)->scorer(segment, 1.0f);
        velmo::bench::check_vault_index(scorer.has_value(), "searching");
        for (sk::DocId doc = (*scorer)->doc(); doc != sk::DOC_SET_END; doc = (*scorer)->advance()) {
          ++hits;
        }
      }
    });
  }
  latencies.report(state);
  state.counters["hits"] =
      static_cast<double>(hits) / static_cast<double>(std::max<size_t>(next, 1));
}
BENCHMARK(BM_BodyRawFuzzyEveryMatch)
    ->ArgName("exact_prefix")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

// The automaton lent to a walk, as the automaton weight lends it.
struct BorrowedDfa {
  using State = sk::query::DfaWrapper::State;
  const sk::query::DfaWrapper* dfa;

  State start() const { return dfa->start(); }
  State accept(State state, uint8_t byte) const { return dfa->accept(state, byte); }
  bool is_match(State state) const { return dfa->is_match(state); }
  bool may_match(State state) const { return dfa->may_match(state); }
  std::optional<std::span<const uint8_t>> live_bytes(State state) const {
    return dfa->live_bytes(state);
  }
};

// The one-edit automata of BM_BodyRawFuzzy's words, built before the walks
// that time them.
std::vector<sk::query::DfaWrapper> one_edit_automata(const VaultIndex& vault,
                                                     const sk::core::Searcher& searcher) {
  std::vector<sk::query::DfaWrapper> automata;
  for (const std::string& word : body_raw_fuzzy_words(vault, searcher, false)) {
    automata.push_back(sk::query::DfaWrapper::one_edit_of(word));
    // Built here, by its first start, rather than by the first timed walk.
    automata.back().start();
  }
  return automata;
}

// Times `walk` (a word's automaton, one segment's "body_raw" terms; returns
// the terms it found) over every segment for one word per iteration, the
// automata built beforehand. Reported: the mean CPU time per word and the
// terms found (terms).
template <class Walk>
void time_one_edit_walks(benchmark::State& state, Walk walk) {
  const VaultIndex* vault = velmo::bench::vault_index_or_skip(state);
  if (vault == nullptr) return;
  const sk::core::Searcher searcher = vault->reader->searcher();
  const std::vector<sk::query::DfaWrapper> automata = one_edit_automata(*vault, searcher);
  size_t next = 0;
  uint64_t terms = 0;
  for (auto _ : state) {
    const sk::query::DfaWrapper& dfa = automata[next++ % automata.size()];
    for (const sk::core::SegmentReader& segment : searcher.segment_readers()) {
      auto index = segment.inverted_index(vault->schema.body_raw);
      velmo::bench::check_vault_index(index.has_value(), "opening the field");
      terms += walk(dfa, (*index)->terms());
    }
  }
  state.counters["terms"] =
      static_cast<double>(terms) / static_cast<double>(std::max<size_t>(next, 1));
}

// The one-edit walk of BM_BodyRawFuzzy's words over "body_raw" alone: in
// every segment, the dictionary's terms within one edit of the word, their
// ordinals only (no term info, no postings).
void BM_BodyRawOneEditWalk(benchmark::State& state) {
  time_one_edit_walks(state, [](const sk::query::DfaWrapper& dfa, const auto& dictionary) {
    auto stream = dictionary.search(BorrowedDfa{&dfa}).into_stream();
    velmo::bench::check_vault_index(stream.has_value(), "walking the terms");
    uint64_t terms = 0;
    while (stream->advance()) ++terms;
    velmo::bench::check_vault_index(!stream->error(), "walking the terms");
    return terms;
  });
}
BENCHMARK(BM_BodyRawOneEditWalk)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The walk of BM_BodyRawOneEditWalk as the automaton weight takes it:
// breadth first, the matches' ordinals in no order, each depth's nodes
// asked of the memory before they are read.
void BM_BodyRawOneEditFrontierWalk(benchmark::State& state) {
  time_one_edit_walks(state, [](const sk::query::DfaWrapper& dfa, const auto& dictionary) {
    uint64_t terms = 0;
    auto walked = sk::fst::walk_frontier(dictionary.fst(), dfa, {}, [&](uint64_t) {
      ++terms;
      return true;
    });
    velmo::bench::check_vault_index(walked.has_value(), "walking the terms");
    return terms;
  });
}
BENCHMARK(BM_BodyRawOneEditFrontierWalk)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// The walk of BM_BodyRawOneEditWalk as the automaton weight takes it for a
// one-edit automaton that keeps its text: the text's path and the lookups
// of its rest around each edit, no automaton stepped, the edits before the
// first character read from the dictionary's leading-character index.
void BM_BodyRawOneEditTextWalk(benchmark::State& state) {
  time_one_edit_walks(state, [](const sk::query::DfaWrapper& dfa, const auto& dictionary) {
    const std::string& text = *dfa.one_edit_text();
    uint64_t terms = 0;
    auto walked = sk::fst::walk_one_edit(
        dictionary.fst(), {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
        [&](uint64_t) {
          ++terms;
          return true;
        },
        dictionary.leading_character_index());
    velmo::bench::check_vault_index(walked.has_value(), "walking the terms");
    return terms;
  });
}
BENCHMARK(BM_BodyRawOneEditTextWalk)->Iterations(5000)->Unit(benchmark::kMicrosecond);

// Building the leading-character index of one segment's "body_raw"
// dictionary, as its first one-edit walk does (once per dictionary), each
// segment in turn. Reported: the mean CPU time per dictionary, and its
// entries and their bytes.
void BM_BuildLeadingIndex(benchmark::State& state) {
  const VaultIndex* vault = velmo::bench::vault_index_or_skip(state);
  if (vault == nullptr) return;
  const sk::core::Searcher searcher = vault->reader->searcher();
  std::vector<sk::fst::Fst> dictionaries;
  for (const sk::core::SegmentReader& segment : searcher.segment_readers()) {
    auto index = segment.inverted_index(vault->schema.body_raw);
    velmo::bench::check_vault_index(index.has_value(), "opening the field");
    dictionaries.push_back((*index)->terms().fst());
  }
  size_t next = 0;
  uint64_t entries = 0;
  for (auto _ : state) {
    auto built = sk::fst::LeadingCharacterIndex::build(
        dictionaries[next++ % dictionaries.size()],
        sk::termdict::TermDictionary::kMaxLeadingEntries);
    velmo::bench::check_vault_index(built.has_value(), "building the index");
    entries += built->size();
  }
  const double mean = static_cast<double>(entries) / static_cast<double>(std::max<size_t>(next, 1));
  state.counters["entries"] = mean;
  // Each entry, and its place in the order by first character.
  state.counters["bytes"] =
      mean * (sizeof(sk::fst::LeadingCharacterIndex::Entry) + sizeof(std::uint32_t));
}
BENCHMARK(BM_BuildLeadingIndex)->Unit(benchmark::kMicrosecond);

// The one-edit automaton of one word, as each search builds it per word.
void BM_BuildAutomaton(benchmark::State& state) {
  const sk::levenshtein::LevenshteinAutomatonBuilder& builder =
      sk::levenshtein::shared_builder(1, true);
  for (auto _ : state) {
    const sk::levenshtein::Dfa dfa = builder.build_dfa("meeting");
    benchmark::DoNotOptimize(dfa.initial_state());
  }
}
BENCHMARK(BM_BuildAutomaton)->Unit(benchmark::kMicrosecond);

}  // namespace
