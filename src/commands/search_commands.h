// The commands that read the vault's search index: search_notes, the ranked
// full-text search of the find panel and the main window, and list_tags,
// every tag in use with its number of notes. Both take the indexer slot of
// AppState only long enough to copy its handle, and answer as if the vault
// were empty while no index is open.
#ifndef VELMO_COMMANDS_SEARCH_COMMANDS_H_
#define VELMO_COMMANDS_SEARCH_COMMANDS_H_

#include "runtime/command.h"

namespace velmo::commands {

// search_notes {query, opts?} -> {hits, total, facets: {folders, tags},
// warning}: `opts` (absent or null for none) is an object {folder, limit,
// includeArchive} or the array [includeArchive, folder, limit]; a malformed
// one is refused before searching. With no index open: no hits, total 0,
// empty facets, warning null. A failed search is GENERIC_ERROR "search: {}".
runtime::CommandOutcome search_notes(runtime::CommandCall& call);

// list_tags {} -> [{label, count}]: every tag of the notes outside the
// Archive, the most used first; [] with no index open. A failed count is
// GENERIC_ERROR "tags: {}".
runtime::CommandOutcome list_tags(runtime::CommandCall& call);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_SEARCH_COMMANDS_H_
