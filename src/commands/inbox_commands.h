// The commands of the Inbox, the system folder where quick captures land
// and from which notes are filed: saving a captured text as a new Inbox
// note, naming the oldest note waiting there, and counting the notes in it.
//
// next_inbox_note reads the notes database (notes at any depth under the
// Inbox, once their rows exist); inbox_count counts the files directly in
// the folder on disk. The two may therefore disagree for a moment.
//
//   command           keys     answer
//   capture_to_inbox  content  the new note's path
//   next_inbox_note   none     NoteSummary of the oldest Inbox note, or null
//   inbox_count       none     number of notes directly in the Inbox
#ifndef VELMO_COMMANDS_INBOX_COMMANDS_H_
#define VELMO_COMMANDS_INBOX_COMMANDS_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "runtime/command.h"

namespace velmo::commands {

// The event every window gets, with a null payload, once a capture has been
// saved, recorded and queued.
inline constexpr std::string_view kCaptureSavedEvent = "velmo:capture-saved";

// Saves `content` (empty too) as a new note in "Inbox", named by the local
// time with a numeric suffix on a clash, records its row, queues it for the
// index, then sends kCaptureSavedEvent, and answers its path. Without a
// vault: MESSAGE "Open a vault in Velmo first.", a sentence shown to the
// person as it is (the capture panel can be used before any vault is open).
// Bookkeeping after the file exists never fails the capture.
runtime::CommandOutcome capture_to_inbox(runtime::CommandCall& call);

// The Inbox note created first (its row's path starts with "Inbox/" in any
// letter case, at any depth) as a NoteSummary with folder "Inbox" and null
// metadata; null when there is none or no database is open (no vault
// needed). DATABASE_ERROR when the query fails.
runtime::CommandOutcome next_inbox_note(runtime::CommandCall& call);

// The regular files directly in "Inbox" whose extension is exactly "md"; 0
// when the folder does not exist. GENERIC_ERROR "No vault open" without a
// vault; the folder's listing errors.
runtime::CommandOutcome inbox_count(runtime::CommandCall& call);

// The file step of capture_to_inbox: a new note holding `text` in the
// Inbox of the vault at `root`, its path answered; a missing Inbox is made
// again first. MESSAGE "Open a vault in
// Velmo first." when `root` is none.
Result<std::string> capture_into_inbox(const std::optional<std::filesystem::path>& root,
                                       std::string_view text);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_INBOX_COMMANDS_H_
