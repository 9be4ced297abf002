// The attachment commands: finding a file that a note embeds or links by
// its name anywhere in the vault, and storing a file pasted or dropped into
// a note under the vault's ".attachments" folder.
//
// Neither touches the notes database or the search index (nothing inside a
// hidden folder is indexed), and neither holds a lock of AppState while it
// works on files. With no vault open both fail with GENERIC_ERROR "No vault
// open" (save_attachment only after refusing a JSON request).
//
//   command          input                                       answer
//   find_attachment  name                                        the best match's path, or null
//   save_attachment  the file's bytes, header x-velmo-filename   the stored file's path
#ifndef VELMO_COMMANDS_ATTACHMENT_COMMANDS_H_
#define VELMO_COMMANDS_ATTACHMENT_COMMANDS_H_

#include <optional>
#include <string>
#include <string_view>

#include "runtime/command.h"

namespace velmo::commands {

// The vault-relative path (as spelled on disk) of the file whose path, in
// lower case, is the query or ends with "/" and the query; the shortest such
// path wins. Hidden folders are not searched, but for ".attachments" and
// ".archive". A query that names no file answers null at once, without a
// walk (see attachment_query). The walk runs on the blocking pool and this
// command answers when it ends, holding no worker meanwhile; a walk that
// fails or is cancelled answers GENERIC_ERROR with the pool's text.
runtime::CommandOutcome find_attachment(runtime::CommandCall& call);

// Stores the request's raw bytes as ".attachments/<ms>.<ext>" (a counter
// after the milliseconds when that name is taken) and answers that path.
// <ext> comes from the header "x-velmo-filename", percent-decoded: its
// extension in lower case ("bin" without one). A header that is absent or
// holds a byte other than visible ASCII or a tab stands for "pasted.bin".
// A JSON request is refused first, even without a vault: GENERIC_ERROR
// "save_attachment expects the file's bytes as the request body".
runtime::CommandOutcome save_attachment(runtime::CommandCall& call);

// What find_attachment looks for, given the name the page sent: white space
// trimmed at both ends, every leading "/" removed, lower-cased. None (no
// file can match) when that is empty, ends with "/", holds a ".." segment
// or a NUL.
std::optional<std::string> attachment_query(std::string_view name);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_ATTACHMENT_COMMANDS_H_
