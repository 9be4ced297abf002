// The move and rename commands of single notes, and the undo journal. The
// file work and the link rewriting are the vault's (vault/note.h,
// vault/journal.h) and the incremental move's (search/freshness.h); these
// handlers keep the derived stores in step afterwards:
//
//   move_note, journal_move   rows re-keyed, then the exact jobs of the move
//                             (old path removed, new path and rewritten
//                             notes changed): no rescan
//   rename_note_file          rows re-keyed, then one full scan
//   journal_rename            rows re-keyed, then the exact jobs of its step
//   journal_undo              rows re-keyed back, then the exact jobs of
//                             what the undo moved and wrote back
//
// journal_move and journal_rename keep their step in AppState's Journals and
// answer its id; journal_undo takes a step out and puts it back. Steps are
// one level deep: an undo is not itself a step. Locks of AppState are taken
// one at a time and never across file work. All five run as asynchronous
// commands; each fails with GENERIC_ERROR "No vault open" when no vault is.
#ifndef VELMO_COMMANDS_MOVE_COMMANDS_H_
#define VELMO_COMMANDS_MOVE_COMMANDS_H_

#include <string_view>

#include "runtime/command.h"

namespace velmo::commands {

// The text of GENERIC_ERROR for an undo step id that is not kept.
inline constexpr std::string_view kUndoGone = "That move can't be undone any more";

// {path, destFolder ("" for the root)}: Relocated. The one-off AGENTS.md
// is refused with its MESSAGE; a hidden destination is INVALID_PATH.
runtime::CommandOutcome move_note(runtime::CommandCall& call);
// {oldPath, newFilename}: Relocated. The one-off AGENTS.md is refused.
runtime::CommandOutcome rename_note_file(runtime::CommandCall& call);
// {path, destFolder}: {path, linkFailures, journal}. A one-off file is moved
// like a note; a note already in the folder keeps an empty step.
runtime::CommandOutcome journal_move(runtime::CommandCall& call);
// {path, newFilename}: {path, linkFailures, journal}.
runtime::CommandOutcome journal_rename(runtime::CommandCall& call);
// {journal (an id)}: [{from, to}], one per file put back, last move first.
// A step that cannot be undone (a rewritten note edited since, a file in
// the way) changes nothing and stays kept, as the newest.
runtime::CommandOutcome journal_undo(runtime::CommandCall& call);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_MOVE_COMMANDS_H_
