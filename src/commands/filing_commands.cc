#include "commands/filing_commands.h"

#include <memory>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "search/filing.h"
#include "search/index/indexer.h"

namespace velmo::commands {

runtime::CommandOutcome suggest_for_note(runtime::CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());

  AppState& state = call.state<AppState>();
  std::shared_ptr<search::Indexer> indexer;
  {
    auto lock = lock_or_recover(state.indexer_mu);
    indexer = state.indexer;
  }
  if (!indexer) return search::filing::FolderSuggestions{}.to_json();

  search::filing::FolderSuggestions suggestions;
  {
    // The connection has no mutex of its own and is used only under its
    // slot's lock; the lock stays held through the index searches as well,
    // so the computation runs as one piece while other database commands
    // wait.
    auto lock = lock_or_recover(state.database_mu);
    suggestions = search::filing::suggest_destinations(indexer->reader(), indexer->schema(),
                                                       state.database.get(), *path);
  }
  indexer.reset();
  return suggestions.to_json();
}

}  // namespace velmo::commands
