// The commands behind the task pane, the backlinks panel and the filing
// history: checking a task off in its note, counting and listing the tasks
// of the vault, listing the notes that link to a note with the text around
// each link, and remembering where the person filed a note.
//
// All read or change the notes database directly, each under its slot lock
// for one operation only. The readers answer as if the vault were empty
// while no database is open (no vault, or its database is off); only
// toggle_task and find_backlinks need an open vault, and fail without one
// with GENERIC_ERROR "No vault open". Bookkeeping never fails a command
// that changed a note or the filing history: such failures are the lines
// "[db] recording the task toggle in {path} failed: {error}" and
// "[filing] recording {path} failed: {error}".
//
//   command         keys                                   answer
//   toggle_task     path, line, expectedText, wantChecked  {toggled, checked}
//   task_count      none                                   open tasks of visible notes
//   list_tasks      none                                   [TaskItem]
//   find_backlinks  notePath                               [Backlink]
//   record_filing   path, folder (string or null)          null
#ifndef VELMO_COMMANDS_TASK_COMMANDS_H_
#define VELMO_COMMANDS_TASK_COMMANDS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "runtime/command.h"
#include "vault/note.h"

namespace velmo::commands {

// Sets the task on `line` of the note's body (0 is the first line after the
// frontmatter) whose text is exactly `expectedText` to `wantChecked`: one
// byte of the file changes, the rest stays byte for byte. Answers
// {"toggled": false, "checked": false} and writes nothing when no such task
// is there (the note changed since the pane was drawn), and
// {"toggled": true, "checked": wantChecked} otherwise, writing nothing when
// the task is already so. A written note gets its row and the toggle
// recorded, so the task list shows the new state before the indexer reads
// the note again, and is queued for the index. A file changed or removed
// by another program while the toggle runs is CONFLICT or NOTE_GONE.
runtime::CommandOutcome toggle_task(runtime::CommandCall& call);

// The number of unchecked tasks of visible notes (not hidden, not in the
// top-level Archive); 0 without a database.
runtime::CommandOutcome task_count(runtime::CommandCall& call);

// The tasks of visible notes, the most recently modified note first, as
// [{notePath, noteTitle, line, text, checked, indent}]; noteTitle is null
// for a note without a row. [] without a database.
runtime::CommandOutcome list_tasks(runtime::CommandCall& call);

// The links pointing at `notePath` as [{sourcePath, sourceTitle, context,
// position}], sorted by sourcePath byte-wise, each note's links in position
// order. A linking note that can no longer be read is left out until the
// index drops its rows. [] without a database. Reads only the linking
// notes, each once, after the database lock is released.
runtime::CommandOutcome find_backlinks(runtime::CommandCall& call);

// Records that `path` was filed into `folder` now (a later filing replaces
// it), or forgets its filing when `folder` is null. Null; nothing without
// a database.
runtime::CommandOutcome record_filing(runtime::CommandCall& call);

// What the file step of toggle_task did.
struct TaskToggle {
  bool found = false;                // a task matched the line and text
  std::optional<vault::Note> saved;  // the note as read back; none: nothing written
};

// The file step of toggle_task, under the process-wide note-write lock from
// the read to the read back: reads the note, finds the task in its body and,
// when its box must change, writes the file's own text back with that one
// byte changed, after check_base against the hash just read. `before_write`, when given,
// runs after the read with the lock held: tests stand in there for another
// program that changes the file meanwhile.
Result<TaskToggle> toggle_task_in_file(const std::filesystem::path& root, std::string_view path,
                                       std::uint32_t line, std::string_view expected_text,
                                       bool want_checked,
                                       const std::function<void()>& before_write = {});

// The text around a link at byte `position` of `body`: the line holding it
// (lines end at LF; a CR before the LF is not part of the line) cut from 50
// bytes before to 100 bytes after the link, widened to whole characters,
// trimmed of white space, and led by "..." when the cut does not start at
// the line's start. "" when no line holds the position.
std::string context_around(std::string_view body, std::uint64_t position);

// context_around in the body of the note at `source_path`; none when the
// path is refused or the file cannot be read as UTF-8 text.
std::optional<std::string> backlink_context(const std::filesystem::path& root,
                                            std::string_view source_path, std::uint64_t position);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_TASK_COMMANDS_H_
