// The ranked notes search on the vault's own index (make_vault_index;
// VELMO_BENCH_INDEX, see support/vault_index.h), as `search_notes` runs it from its
// parsed text to its response: a fixed mix of what people type (words,
// word starts, typos, two-word phrases, tags, folders, date filters and
// mixes of these), each query once in turn. Beside it, the same queries
// parsed beforehand and run alone through TopDocs with limit 10 (the
// engine's share of a search: weight, scorers, collection) and through the
// collectors search_notes runs (every match scored, counted and faceted);
// the 2-letter prefixes a person types first, whose exact-prefix walk is
// the search's most costly variant; pasted paragraphs of 1,500 words;
// the steps after the collection each alone (the re-ranking, the hits'
// stored documents, their bodies' pass); and `list_tags`. Reported: the
// mean CPU time per query (the benchmark's time) and the median and 99th
// percentile wall time (p50_us, p99_us); DEVELOPERS.md holds search to
// 300 µs median and 2.5 ms at the 99th percentile on 100,000 notes.
//
// search_notes writes its "[search]" line to standard error for every
// query: run with 2>/dev/null to keep the report readable.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/database.h"
#include "search/body_scan.h"
#include "search/index/backlink_counts.h"
#include "search/matcher.h"
#include "search/query.h"
#include "search/ranked_search.h"
#include "search/rerank.h"
#include "skelvan/collector/count.h"
#include "skelvan/collector/facet_collector.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/top_docs.h"
#include "skelvan/collector/tuple_collector.h"
#include "skelvan/columnar/column.h"
#include "skelvan/snippet/snippet_generator.h"
#include "support/vault_index.h"

namespace {

namespace sk = skelvan;
using velmo::bench::check_vault_index;
using velmo::bench::Latencies;
using velmo::bench::VaultIndex;

constexpr size_t kPerKind = 30;

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "YYYY-MM-DD" of Unix seconds `at`, in UTC.
std::string iso_date(int64_t at) {
  const time_t seconds = at;
  struct tm day;
  gmtime_r(&seconds, &day);
  char text[16];
  strftime(text, sizeof text, "%Y-%m-%d", &day);
  return text;
}

// The search's inputs for the benchmark's index, made once: the backlink
// counts of the vault's database, and the query mix.
struct SearchBench {
  const VaultIndex* vault;
  velmo::search::index::BacklinkCounts backlinks;
  std::vector<std::string> mix;
  std::vector<std::string> two_letters;

  velmo::search::SearchIndex index() const {
    return {*vault->reader, vault->schema, vault->index->tokenizers()};
  }
  uint64_t backlinks_of(std::string_view path) const { return backlinks.get(path); }
};

// The folders and tags of the vault, the most used first.
std::vector<std::string> labels(const std::vector<velmo::search::FacetCount>& counts) {
  std::vector<std::string> out;
  for (const velmo::search::FacetCount& count : counts) out.push_back(count.label);
  check_vault_index(!out.empty(), "finding folders and tags");
  return out;
}

std::vector<std::string> build_mix(const VaultIndex& vault,
                                   const velmo::search::BacklinkCount& backlinks) {
  const sk::core::Searcher searcher = vault.reader->searcher();
  const sk::schema::Field body = vault.schema.body_raw;
  const auto words = velmo::bench::sample_terms(searcher, body, 4 * kPerKind, [](auto term) {
    return velmo::bench::ascii_word(term) && term.size() >= 3;
  });
  const auto long_words = velmo::bench::sample_terms(searcher, body, kPerKind, [](auto term) {
    return velmo::bench::ascii_word(term) && term.size() >= 6;
  });
  auto tag_list = velmo::search::tag_counts(*vault.reader, vault.schema);
  check_vault_index(tag_list.has_value(), "listing the tags");
  const std::vector<std::string> tags = labels(*tag_list);
  const velmo::search::SearchIndex index{*vault.reader, vault.schema, vault.index->tokenizers()};
  auto everything = velmo::search::search_ranked(index, "since:1970-01-01", {}, backlinks, unix_now());
  check_vault_index(everything.has_value(), "listing the folders");
  const std::vector<std::string> folders = labels(everything->folders);

  int64_t newest = std::numeric_limits<int64_t>::min();
  for (const sk::core::SegmentReader& segment : searcher.segment_readers()) {
    if (auto column = segment.fast_fields().i64("modified_at")) {
      newest = std::max(newest, column->max_value());
    }
  }
  std::vector<std::string> mix;
  for (size_t i = 0; i < kPerKind; ++i) {
    const std::string& word = words[i];
    const std::string& other = words[kPerKind + i];
    std::string typo = long_words[i];
    std::swap(typo[2], typo[3]);
    const std::string tag = "#" + tags[i % tags.size()];
    const std::string folder = "f:\"" + folders[i % folders.size()].substr(1) + "\"";
    const std::string since = "since:" + iso_date(newest - int64_t{86'400} * (7 + 30 * (i % 12)));
    mix.push_back(word);                                         // a word
    mix.push_back(long_words[i].substr(0, 4));                   // a word's start
    mix.push_back(typo);                                         // a typo
    mix.push_back("\"" + word + " " + other + "\"");             // a phrase
    mix.push_back(tag);                                          // a tag
    mix.push_back(folder);                                       // a folder
    mix.push_back(since);                                        // a date
    mix.push_back(word + " " + words[2 * kPerKind + i]);         // two words
    mix.push_back(other + " " + tag);                            // a word in a tag
    mix.push_back(folder + " " + words[3 * kPerKind + i] + " " + since);  // all at once
  }
  return mix;
}

// With VELMO_BENCH_MIX_ONLY set to a file of query texts, one a line (as
// VELMO_BENCH_SLOWEST prints them), keeps of `mix` only those, in the
// mix's order: a profile of the tail alone.
void keep_chosen(std::vector<std::string>& mix) {
  const char* file = std::getenv("VELMO_BENCH_MIX_ONLY");
  if (file == nullptr) return;
  std::ifstream in(file);
  check_vault_index(in.good(), "reading VELMO_BENCH_MIX_ONLY");
  std::vector<std::string> chosen;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) chosen.push_back(line);
  }
  std::erase_if(mix, [&](const std::string& text) {
    return std::ranges::find(chosen, text) == chosen.end();
  });
  check_vault_index(!mix.empty(), "finding VELMO_BENCH_MIX_ONLY's queries in the mix");
}

const SearchBench* search_bench(benchmark::State& state) {
  const VaultIndex* vault = velmo::bench::vault_index_or_skip(state);
  if (vault == nullptr) return nullptr;
  static const SearchBench* shared = [&] {
    auto* bench = new SearchBench{vault, {}, {}, {}};
    if (auto database = velmo::db::Database::open(vault->folder)) {
      if (auto counts = database->count_backlinks_per_target()) {
        bench->backlinks.replace(std::move(*counts));
      }
    }
    bench->mix = build_mix(*vault, [bench](std::string_view path) { return bench->backlinks_of(path); });
    keep_chosen(bench->mix);
    for (const std::string& word : velmo::bench::sample_terms(
             vault->reader->searcher(), vault->schema.body_raw, kPerKind,
             [](auto term) { return velmo::bench::ascii_word(term) && term.size() >= 2; })) {
      bench->two_letters.push_back(word.substr(0, 2));
    }
    return bench;
  }();
  return shared;
}

// Runs `texts` in turn through search_ranked, as search_notes does.
void run_searches(benchmark::State& state, std::string_view name, const SearchBench& bench,
                  const std::vector<std::string>& texts) {
  const velmo::search::SearchIndex index = bench.index();
  const velmo::search::BacklinkCount backlinks = [&](std::string_view path) {
    return bench.backlinks_of(path);
  };
  Latencies latencies;
  size_t next = 0;
  uint64_t hits = 0;
  for (auto _ : state) {
    latencies.time([&] {
      auto response = velmo::search::search_ranked(index, texts[next++ % texts.size()], {},
                                                   backlinks, unix_now());
      check_vault_index(response.has_value(), "searching");
      hits += response->total;
      benchmark::DoNotOptimize(response);
    });
  }
  latencies.report(state);
  latencies.print_slowest(name, texts);
  state.counters["total"] = static_cast<double>(hits) / static_cast<double>(std::max<size_t>(next, 1));
}

void BM_SearchNotes(benchmark::State& state) {
  const SearchBench* bench = search_bench(state);
  if (bench == nullptr) return;
  run_searches(state, "BM_SearchNotes", *bench, bench->mix);
  state.counters["queries"] = static_cast<double>(bench->mix.size());
}
BENCHMARK(BM_SearchNotes)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// With VELMO_BENCH_RESPONSES set to a file name, writes there the JSON of
// every query of the mix, one response a line, searched at one fixed time
// so that the file depends on the index and the code alone: two builds
// whose files differ answer some query differently. Skipped otherwise.
void BM_WriteResponses(benchmark::State& state) {
  const char* file = std::getenv("VELMO_BENCH_RESPONSES");
  if (file == nullptr) {
    for (auto _ : state) {
    }
    state.SetLabel("VELMO_BENCH_RESPONSES not set");
    return;
  }
  const SearchBench* bench = search_bench(state);
  if (bench == nullptr) return;
  const velmo::search::SearchIndex index = bench->index();
  const velmo::search::BacklinkCount backlinks = [&](std::string_view path) {
    return bench->backlinks_of(path);
  };
  constexpr int64_t kFixedNow = 1'800'000'000;
  std::ofstream out(file);
  for (auto _ : state) {
    for (const std::string& text : bench->mix) {
      auto response = velmo::search::search_ranked(index, text, {}, backlinks, kFixedNow);
      check_vault_index(response.has_value(), "searching");
      out << response->to_json().dump() << '\n';
    }
  }
  check_vault_index(out.good(), "writing the responses");
}
BENCHMARK(BM_WriteResponses)->Iterations(1)->Unit(benchmark::kMillisecond);

// The words' first two letters: the exact-prefix walk over both unstemmed
// fields beside the phrase of the two letters.
void BM_SearchTwoLetterPrefix(benchmark::State& state) {
  const SearchBench* bench = search_bench(state);
  if (bench == nullptr) return;
  run_searches(state, "BM_SearchTwoLetterPrefix", *bench, bench->two_letters);
}
BENCHMARK(BM_SearchTwoLetterPrefix)->Iterations(1000)->Unit(benchmark::kMicrosecond);

// Pasted text, a normal search input: paragraphs of 1,500 words (about
// 10 KB) drawn as a person's words are, with sentence stops, each searched
// as search_notes searches it. The search looks for the first words only
// (word_cap.h), so a paragraph answers within 200 ms on 100,000 notes.
void BM_SearchPastedParagraph(benchmark::State& state) {
  const SearchBench* bench = search_bench(state);
  if (bench == nullptr) return;
  constexpr size_t kParagraphs = 5;
  constexpr size_t kWords = 1500;
  static const std::vector<std::string> pasted = [&] {
    const std::vector<std::string> words = velmo::bench::sample_terms(
        bench->vault->reader->searcher(), bench->vault->schema.body_raw, kParagraphs * kWords,
        [](auto term) { return velmo::bench::ascii_word(term); });
    std::vector<std::string> paragraphs(kParagraphs);
    for (size_t i = 0; i < words.size(); ++i) {
      std::string& text = paragraphs[i / kWords];
      text += words[i];
      text += i % 12 == 11 ? ". " : " ";
    }
    return paragraphs;
  }();
  run_searches(state, "BM_SearchPastedParagraph", *bench, pasted);
  size_t bytes = 0;
  for (const std::string& text : pasted) bytes += text.size();
  state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(pasted.size());
}
BENCHMARK(BM_SearchPastedParagraph)->Iterations(50)->Unit(benchmark::kMillisecond);

// With VELMO_BENCH_TOP10 set to a file name, writes there each query's
// top 10 of the mix, one query a line: "segment/doc/score" per hit, the
// score as the hex of its float's bits, so that two builds that rank or
// score any hit differently, even by the last bit, give files that differ.
void write_top10(const sk::core::Searcher& searcher,
                 const std::vector<std::unique_ptr<sk::query::Query>>& queries) {
  const char* file = std::getenv("VELMO_BENCH_TOP10");
  if (file == nullptr) return;
  const sk::collector::TopDocs top = sk::collector::TopDocs::with_limit(10);
  std::ofstream out(file);
  for (const auto& query : queries) {
    auto found = sk::collector::search(searcher, *query, top);
    check_vault_index(found.has_value(), "searching");
    const char* separator = "";
    for (const auto& [score, address] : *found) {
      char bits[9];
      std::snprintf(bits, sizeof bits, "%08x", std::bit_cast<uint32_t>(score));
      out << separator << address.segment_ord << '/' << address.doc_id << '/' << bits;
      separator = " ";
    }
    out << '\n';
  }
  check_vault_index(out.good(), "writing the top 10s");
}

// The index queries of `texts`, parsed as search_notes parses them.
std::vector<std::unique_ptr<sk::query::Query>> index_queries(
    const VaultIndex& vault, const std::vector<std::string>& texts) {
  const sk::tokenizer::TokenizerManager analyzers = vault.index->tokenizers();
  std::vector<std::unique_ptr<sk::query::Query>> queries;
  for (const std::string& text : texts) {
    const auto parsed = velmo::search::query::ParsedQuery::parse(text, {}, unix_now());
    const auto terms = velmo::search::query::free_terms(parsed.free_text);
    queries.push_back(velmo::search::build_index_query(parsed, terms, vault.schema, analyzers));
  }
  return queries;
}

// Times the parsed `queries` of the mix in turn, each searched with the
// collector `collector_for()` makes, and prints the slowest under `name`.
template <class MakeCollector>
void time_mix(benchmark::State& state, std::string_view name, const SearchBench& bench,
              const sk::core::Searcher& searcher,
              const std::vector<std::unique_ptr<sk::query::Query>>& queries,
              MakeCollector collector_for) {
  Latencies latencies;
  size_t next = 0;
  for (auto _ : state) {
    latencies.time([&] {
      auto found =
          sk::collector::search(searcher, *queries[next++ % queries.size()], collector_for());
      check_vault_index(found.has_value(), "searching");
      benchmark::DoNotOptimize(found);
    });
  }
  latencies.report(state);
  latencies.print_slowest(name, bench.mix);
}

// The mix's index queries, parsed beforehand, each alone through TopDocs
// with limit 10 (see write_top10 to compare the hits of two builds).
void BM_MixTop10(benchmark::State& state) {
  const SearchBench* bench = search_bench(state);
  if (bench == nullptr) return;
  const VaultIndex& vault = *bench->vault;
  const std::vector<std::unique_ptr<sk::query::Query>> queries = index_queries(vault, bench->mix);
  const sk::core::Searcher searcher = vault.reader->searcher();
  write_top10(searcher, queries);
  const sk::collector::TopDocs top = sk::collector::TopDocs::with_limit(10);
  time_mix(state, "BM_MixTop10", *bench, searcher, queries,
           [&]() -> const sk::collector::TopDocs& { return top; });
}
BENCHMARK(BM_MixTop10)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The mix's index queries, parsed beforehand, through the collectors of
// search_notes: the 200 best, the count and the folder and tag counts of
// every match, none pruned. Its steps before and after (parsing, the hits)
// left out.
void BM_MixCollectors(benchmark::State& state) {
  const SearchBench* bench = search_bench(state);
  if (bench == nullptr) return;
  const VaultIndex& vault = *bench->vault;
  const std::vector<std::unique_ptr<sk::query::Query>> queries = index_queries(vault, bench->mix);
  const sk::core::Searcher searcher = vault.reader->searcher();
  const auto facets_of = [](const char* field) {
    sk::collector::FacetCollector facets = sk::collector::FacetCollector::for_field(field);
    facets.add_facet("/");
    return facets;
  };
  time_mix(state, "BM_MixCollectors", *bench, searcher, queries, [&] {
    return sk::collector::TupleCollector(
        sk::collector::TopDocs::with_limit(velmo::search::kCollectedHits), sk::collector::Count(),
        facets_of("folder"), facets_of("tags"));
  });
}
BENCHMARK(BM_MixCollectors)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The bodies of the mix's ten best hits by engine score, each scanned for
// its snippet and located line as a search's hits are: the hit pass alone,
// its store reads left out.
void BM_HitBodies(benchmark::State& state) {
  const SearchBench* bench = search_bench(state);
  if (bench == nullptr) return;
  const VaultIndex& vault = *bench->vault;
  const sk::tokenizer::TokenizerManager analyzers = vault.index->tokenizers();
  const sk::core::Searcher searcher = vault.reader->searcher();
  // Per query: its generator, matcher and hit bodies.
  struct Scanned {
    std::unique_ptr<sk::query::Query> query;
    std::optional<sk::snippet::SnippetGenerator> generator;
    std::optional<velmo::search::query::Matcher> matcher;
    std::vector<std::string> bodies;
  };
  std::vector<Scanned> scans;
  size_t bytes = 0;
  for (const std::string& text : bench->mix) {
    const auto parsed = velmo::search::query::ParsedQuery::parse(text, {}, unix_now());
    const auto terms = velmo::search::query::free_terms(parsed.free_text);
    Scanned& scan = scans.emplace_back();
    scan.query = velmo::search::build_index_query(parsed, terms, vault.schema, analyzers);
    if (auto made = sk::snippet::SnippetGenerator::create(searcher, *scan.query, vault.schema.body)) {
      scan.generator.emplace(std::move(*made));
      scan.generator->set_fragment_limit(220);
    }
    scan.matcher = velmo::search::query::Matcher::create(terms, analyzers);
    auto found =
        sk::collector::search(searcher, *scan.query, sk::collector::TopDocs::with_limit(10));
    check_vault_index(found.has_value(), "searching");
    for (const auto& [score, address] : *found) {
      auto doc = searcher.store_readers()[address.segment_ord].get(address.doc_id);
      check_vault_index(doc.has_value(), "reading a hit");
      const auto* body = doc->get_first(vault.schema.body);
      if (body == nullptr || body->kind() != sk::document::OwnedValue::Kind::kStr) continue;
      scan.bodies.push_back(body->as_str());
      bytes += body->as_str().size();
    }
  }
  Latencies latencies;
  size_t next = 0;
  for (auto _ : state) {
    Scanned& scan = scans[next++ % scans.size()];
    latencies.time([&] {
      velmo::search::BodyScanner scanner(scan.generator ? &*scan.generator : nullptr,
                                         scan.matcher ? &*scan.matcher : nullptr);
      for (const std::string& body : scan.bodies) {
        benchmark::DoNotOptimize(scanner.scan(body, /*snippet=*/true, /*line=*/true));
      }
    });
  }
  latencies.report(state);
  state.counters["body_bytes"] = static_cast<double>(bytes) / static_cast<double>(scans.size());
}
BENCHMARK(BM_HitBodies)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The mix's hits as a search collects them (its kCollectedHits best by
// engine score), and the addresses of the kDefaultHitLimit it shows, made
// once: the inputs of the two steps that follow the collection.
struct CollectedHits {
  std::vector<std::vector<std::pair<float, sk::DocAddress>>> collected;
  std::vector<std::vector<sk::DocAddress>> shown;
};

const CollectedHits& collected_hits(const SearchBench& bench) {
  static const CollectedHits* shared = [&] {
    auto* hits = new CollectedHits;
    const VaultIndex& vault = *bench.vault;
    const sk::tokenizer::TokenizerManager analyzers = vault.index->tokenizers();
    const sk::core::Searcher searcher = vault.reader->searcher();
    const velmo::search::BacklinkCount backlinks = [&](std::string_view path) {
      return bench.backlinks_of(path);
    };
    for (const std::string& text : bench.mix) {
      const auto parsed = velmo::search::query::ParsedQuery::parse(text, {}, unix_now());
      const auto terms = velmo::search::query::free_terms(parsed.free_text);
      const auto query = velmo::search::build_index_query(parsed, terms, vault.schema, analyzers);
      auto found = sk::collector::search(
          searcher, *query, sk::collector::TopDocs::with_limit(velmo::search::kCollectedHits));
      check_vault_index(found.has_value(), "searching");
      std::vector<sk::DocAddress> shown;
      velmo::search::RankedHits ranked(searcher, *found, backlinks, unix_now());
      while (shown.size() < velmo::search::kDefaultHitLimit) {
        const std::optional<velmo::search::RankedHit> hit = ranked.next();
        if (!hit) break;
        shown.push_back(hit->address);
      }
      hits->collected.push_back(std::move(*found));
      hits->shown.push_back(std::move(shown));
    }
    return hits;
  }();
  return *shared;
}

// The re-ranking of each query's collected hits up to the hits a search
// shows: the modification times of all, and the paths and backlink counts
// of those that could come first.
void BM_RerankHits(benchmark::State& state) {
  const SearchBench* bench = search_bench(state);
  if (bench == nullptr) return;
  const CollectedHits& hits = collected_hits(*bench);
  const sk::core::Searcher searcher = bench->vault->reader->searcher();
  const velmo::search::BacklinkCount backlinks = [&](std::string_view path) {
    return bench->backlinks_of(path);
  };
  const int64_t now = unix_now();
  Latencies latencies;
  size_t next = 0;
  for (auto _ : state) {
    const auto& collected = hits.collected[next++ % hits.collected.size()];
    latencies.time([&] {
      velmo::search::RankedHits ranked(searcher, collected, backlinks, now);
      for (uint64_t taken = 0; taken < velmo::search::kDefaultHitLimit; ++taken) {
        const std::optional<velmo::search::RankedHit> hit = ranked.next();
        if (!hit) break;
        benchmark::DoNotOptimize(hit);
      }
    });
  }
  latencies.report(state);
}
BENCHMARK(BM_RerankHits)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The stored documents of the hits each query shows, read and decoded as a
// search reads them (each alone: its block decompressed as far as it
// reaches, or taken from the store readers' block caches).
void BM_HitDocuments(benchmark::State& state) {
  const SearchBench* bench = search_bench(state);
  if (bench == nullptr) return;
  const CollectedHits& hits = collected_hits(*bench);
  const sk::core::Searcher searcher = bench->vault->reader->searcher();
  Latencies latencies;
  size_t next = 0;
  for (auto _ : state) {
    const auto& shown = hits.shown[next++ % hits.shown.size()];
    latencies.time([&] {
      for (const sk::DocAddress& address : shown) {
        auto doc = searcher.store_readers()[address.segment_ord].get_alone(address.doc_id);
        check_vault_index(doc.has_value(), "reading a hit");
        benchmark::DoNotOptimize(doc);
      }
    });
  }
  latencies.report(state);
}
BENCHMARK(BM_HitDocuments)->Iterations(3000)->Unit(benchmark::kMicrosecond);

// The check every search and tag listing begins with, when nothing was
// committed since the last one.
void BM_ReloadIfUnchanged(benchmark::State& state) {
  const VaultIndex* vault = velmo::bench::vault_index_or_skip(state);
  if (vault == nullptr) return;
  for (auto _ : state) {
    auto reloaded = vault->reader->reload_if_changed();
    check_vault_index(reloaded.has_value() && !*reloaded, "checking for a commit");
  }
}
BENCHMARK(BM_ReloadIfUnchanged)->Unit(benchmark::kMicrosecond);

void BM_ListTags(benchmark::State& state) {
  const VaultIndex* vault = velmo::bench::vault_index_or_skip(state);
  if (vault == nullptr) return;
  size_t tags = 0;
  for (auto _ : state) {
    auto list = velmo::search::tag_counts(*vault->reader, vault->schema);
    check_vault_index(list.has_value(), "listing the tags");
    tags = list->size();
  }
  state.counters["tags"] = static_cast<double>(tags);
}
BENCHMARK(BM_ListTags)->Unit(benchmark::kMillisecond);

}  // namespace
