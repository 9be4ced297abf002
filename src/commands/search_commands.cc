/*
 * Answers ranked searches and the tag list from the open vault's search index. Both commands first
 * copy a shared handle to the indexer out of AppState and then work without its lock, so the
 * indexer stays alive even if the vault is closed meanwhile. With no indexer they answer an empty
 * result, not an error.
 */
#include "commands/search_commands.h"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "search/index/indexer.h"
#include "search/ranked_search.h"
#include "search/search_opts.h"

namespace velmo::commands {
namespace {

// A shared handle to the open vault's index, or none; the slot is held only
// while copying it.
std::shared_ptr<search::Indexer> current_indexer(AppState& state) {
  auto lock = lock_or_recover(state.indexer_mu);
  return state.indexer;
}

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

runtime::CommandOutcome search_notes(runtime::CommandCall& call) {
  auto text = call.string("query");
  if (!text) return std::unexpected(text.error());
  search::query::SearchOpts opts;
  // Missing or null options leave the defaults in place; options that are present but can't be
  // read are refused under their key.
  if (auto given = call.value("opts"); given && !given->is_null()) {
    auto read = search::query::search_opts_from_json(*given);
    if (!read) return std::unexpected(call.refuse("opts", read.error()));
    opts = std::move(*read);
  }

  const std::shared_ptr<search::Indexer> indexer = current_indexer(call.state<AppState>());
  if (!indexer) return search::SearchResponse{}.to_json();
  // Fetched once and kept in a local, because the lambda below refers to it throughout the search.
  const search::index::BacklinkCounts backlinks = indexer->backlink_counts();
  const search::SearchIndex index{indexer->reader(), indexer->schema(),
                                  indexer->index().tokenizers()};
  auto response = search::search_ranked(
      index, *text, opts, [&](std::string_view path) -> uint64_t { return backlinks.get(path); },
      unix_now());
  if (!response) return runtime::fail(response.error());
  return response->to_json();
}

runtime::CommandOutcome list_tags(runtime::CommandCall& call) {
  const std::shared_ptr<search::Indexer> indexer = current_indexer(call.state<AppState>());
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (!indexer) return list;
  auto counts = search::tag_counts(indexer->reader(), indexer->schema());
  if (!counts) return runtime::fail(counts.error());
  for (const search::FacetCount& count : *counts) list.push_back(count.to_json());
  return list;
}

}  // namespace velmo::commands
