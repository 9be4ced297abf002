// The note commands: listing a folder's notes, reading a note, saving it
// with the editor's base-hash check, tagging, creating, importing and
// deleting notes, and reading a note's frontmatter.
//
// Each is an asynchronous handler of the shell's dispatch table. It reads
// all its arguments first (the shell's refusal names the first bad one),
// does the note operation of the vault layer, and only then keeps the
// derived stores in step: the note's row recorded or forgotten in the
// notes database and one job queued for the search index. The file
// operation alone decides success; bookkeeping never fails a command and
// never undoes its file change. Rows and jobs name a note by its path with
// empty and "." segments dropped, as the vault walk spells it, so a path
// sent as "Projects//a.md" never gives a note a second row or document.
// None holds a lock of AppState while it works on files. With no vault open every command fails
// with GENERIC_ERROR "No vault open".
//
//   command            keys                                  answer
//   list_notes         folder                                [NoteSummary]
//   read_note          path                                  Note
//   write_note         path, content, bodyOnly?, baseHash?   the written text's hash
//   set_note_tags      path, tags                            Note
//   create_note        folder, content                       the new note's path
//   import_note        folder, filename, content             the new note's path
//   delete_note        path                                  null
//   get_note_metadata  path                                  FrontMatter, or null
#ifndef VELMO_COMMANDS_NOTE_COMMANDS_H_
#define VELMO_COMMANDS_NOTE_COMMANDS_H_

#include <optional>
#include <string_view>

#include "error/app_error.h"
#include "runtime/command.h"

namespace velmo::commands {

// The NoteSummary of every note directly in `folder` ("" is the root).
// No row, no job.
runtime::CommandOutcome list_notes(runtime::CommandCall& call);

// The note at `path`. Reading refreshes its row (opening a note brings a
// stale row up to date); no job.
runtime::CommandOutcome read_note(runtime::CommandCall& call);

// Saves `content` as the note at `path` under the process-wide note-write
// lock. With `baseHash` (the hash of the text the editor started from) the
// note on disk must still have exactly that hash: CONFLICT carrying the
// disk's text and hash when it changed, NOTE_GONE when it vanished, and the
// file untouched. `bodyOnly` keeps the header on disk in front of the text.
// Records the row, queues the path as changed, answers the new hash.
runtime::CommandOutcome write_note(runtime::CommandCall& call);

// Replaces the note's tags by a surgical edit of its header (nothing else
// changes; nothing is written when the tags are the same). Records the row
// and queues the path as changed even then. Refuses a one-off file.
runtime::CommandOutcome set_note_tags(runtime::CommandCall& call);

// A new note in `folder` named by the local time, holding `content`.
// Records its row, queues it, answers its path.
runtime::CommandOutcome create_note(runtime::CommandCall& call);

// Adds `content` as the Markdown file `filename` to the existing `folder`
// under a free name. Records its row, queues it, answers its path.
runtime::CommandOutcome import_note(runtime::CommandCall& call);

// Moves the note at `path` to the system Trash (NOTE_NOT_FOUND when it is
// missing, TRASH_ERROR when the Trash refuses), then forgets its rows and
// queues its removal; a failed delete touches neither. Refuses a one-off
// file.
runtime::CommandOutcome delete_note(runtime::CommandCall& call);

// The note's parsed frontmatter, or null when it has none. No row, no job.
runtime::CommandOutcome get_note_metadata(runtime::CommandCall& call);

// The refusal of the commands that only notes undergo (tagging, deleting,
// moving, renaming) for a one-off file such as the vault's root AGENTS.md:
// MESSAGE "<name> isn't a note, so Velmo doesn't rename, move, tag or
// delete it." with the path's last "/"-separated segment. None for every
// other path. Needs no open vault.
std::optional<AppError> refuse_one_off(std::string_view path);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_NOTE_COMMANDS_H_
