// Ranked search over the vault's index: what a person types read into one
// index query (each word as a phrase over the weighted text fields, with
// prefix and typo variants on the unstemmed fields, and the filters), the
// best 200 matches re-ranked by recency and backlinks, and the hits with
// their snippets, lines and facet counts. Also the list of every tag in use.
#ifndef VELMO_SEARCH_RANKED_SEARCH_H_
#define VELMO_SEARCH_RANKED_SEARCH_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "search/query.h"
#include "search/rerank.h"
#include "search/response.h"
#include "search/schema.h"
#include "skelvan/reader/index_reader.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::collector {
class FacetCounts;
}

namespace velmo::search {

// The most documents the engine collects for re-ranking; hits beyond them
// are never returned.
inline constexpr size_t kCollectedHits = 200;
// The hits returned when the options name no limit.
inline constexpr uint64_t kDefaultHitLimit = 12;

// What a search reads: the vault index's reader, field handles and analyzer
// registry.
struct SearchIndex {
  const skelvan::reader::IndexReader& reader;
  const SearchSchema& schema;
  skelvan::tokenizer::TokenizerManager analyzers;
};

// The index query of `parsed` and its free terms: the free-text clauses
// (every positive term required, negated ones excluded), the tag, folder,
// date and scope filters, and the exclusion of the Archive unless the
// query or the options reach into it. A query with nothing required
// matches nothing. Lenient-parse problems are written to the "[search]"
// diagnostic line and the partial query used.
std::unique_ptr<skelvan::query::Query> build_index_query(
    const query::ParsedQuery& parsed, std::span<const query::FreeTerm> terms,
    const SearchSchema& schema, const skelvan::tokenizer::TokenizerManager& analyzers);

// Searches for `text` with `opts` at the Unix instant `now` (the local
// calendar of date operators and the recency of hits). The reader is
// reloaded first when the last commit changed the index (a failed reload
// searches the generation at hand). Of the free text only the first
// kMaxSearchWords words are looked for (word_cap.h); when more were left
// out the response's warning says so, after any date warning. Fails
// with GENERIC_ERROR "search: {engine's message}" when the search fails.
Result<SearchResponse> search_ranked(const SearchIndex& index, std::string_view text,
                                     const query::SearchOpts& opts, const BacklinkCount& backlinks,
                                     int64_t now);

// Every tag of the notes outside the Archive with its number of notes, the
// most used first, then by label in byte order. Fails with GENERIC_ERROR
// "tags: {engine's message}".
Result<std::vector<FacetCount>> tag_counts(const skelvan::reader::IndexReader& reader,
                                           const SearchSchema& schema);

// The ten top-level folders with the most matches, labelled "/Projects".
std::vector<FacetCount> facets_to_counts(const skelvan::collector::FacetCounts& counts);

// The ten most used tags, labelled with the tag itself.
std::vector<FacetCount> tag_facets_to_counts(const skelvan::collector::FacetCounts& counts);

}  // namespace velmo::search

#endif  // VELMO_SEARCH_RANKED_SEARCH_H_
