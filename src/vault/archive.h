// The visible Archive. Older versions kept archived notes in the hidden
// folder ".archive"; now "Archive" at the vault root is the system Archive.
// The switch happens once per vault, when it is opened: root folders named
// "archive" in any letter case are renamed aside to "Archive (old)", and the
// legacy ".archive" is moved or merged into "Archive" without overwriting
// anything. Links, folder colours and folder order follow every move.
//
// Nothing here fails: problems are "[archive]" lines (or the state file's
// own), and the vault opens regardless. No lock is taken beyond the side
// files' own.
#ifndef VELMO_VAULT_ARCHIVE_H_
#define VELMO_VAULT_ARCHIVE_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::vault {

// Prepares the Archive of the vault at `root` once: unless the vault state
// says it is visible already, renames the clashing root folders aside
// (only when the folder was no vault before this opening, `had_marker`
// false, or still has a ".archive"), merges the legacy archive and records
// "archiveVisible". A failed rename aside stops the preparation, to be
// retried at the next opening. Once prepared, only merges.
void prepare_archive(const std::filesystem::path& root, bool had_marker);

// Moves root/".archive" into root/"Archive": renamed as a whole when there
// is no "Archive", else merged entry by entry (merge_dir) and removed when
// emptied. Links into it are re-pointed to where each note actually went;
// links to entries that could not be moved are left alone. Folder colours
// and order follow. Does nothing without a ".archive" folder.
void merge_legacy_archive(const std::filesystem::path& root);

// One entry that merge_dir moved, by absolute paths.
struct MovedEntry {
  std::filesystem::path from;
  std::filesystem::path to;
};

// Moves everything in `source` into `destination` (created with its
// parents), never overwriting: a folder whose name is free is moved as a
// whole, one meeting a folder is merged into it, one meeting a file takes a
// clash name; a file (or symbolic link) takes its own name or the first free
// clash name of 1 to 9,999. ".DS_Store" files are deleted. Each entry moved
// as a whole is appended to `moved`. What cannot be moved stays and is an
// "[archive] left ..." line.
void merge_dir(const std::filesystem::path& source, const std::filesystem::path& destination,
               std::vector<MovedEntry>& moved);

// The names of the root's folders (their own type; a link does not count)
// whose name is "archive" ignoring ASCII letter case, in listing order.
std::vector<std::string> root_archive_dirs(const std::filesystem::path& root);

// The n-th clash name of `name`: "<stem> (n).<ext>", split at the last "."
// wherever it is ("a.tar.gz" gives "a.tar (1).gz", ".hidden" " (1).hidden"),
// or "<name> (n)" without a ".".
std::string clash_name(std::string_view name, std::uint64_t n);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_ARCHIVE_H_
