// Relocation: the plan of one change of note paths (a note renamed or
// moved, a folder renamed or moved), with link resolvers for the vault
// before and after, from which every note's links are brought up to date
// (link_rewrite.h).
#ifndef VELMO_VAULT_RELOCATE_H_
#define VELMO_VAULT_RELOCATE_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pathtext/path_text.h"
#include "vault/link_resolver.h"

namespace velmo::vault {

// How the notes inside a moved folder are told from the others.
enum class FolderMatch : uint8_t {
  kByLinkKey,  // components compared by link key: letter case and composition ignored
  kExact,      // components compared byte for byte, as a file system that tells case apart
};

// How the file system holding the existing folder `folder` (vault-relative)
// under `root` matches names: by link key when another spelling of the
// folder's path in letter case names the same folder, else exactly.
FolderMatch folder_match_on_disk(const std::filesystem::path& root, std::string_view folder);

// Built from the note list taken before anything moves, used after the
// notes moved on disk. Owns all its texts; immutable once built.
class Relocation {
 public:
  using PathMap =
      std::unordered_map<std::string, std::string, pathtext::StringHash, std::equal_to<>>;

  // The plan for the note at `old_path` taking `new_path`. `notes` is the
  // vault's note list (list_note_paths) before the move; `old_path` joins
  // the old list when it is missing there. Equal paths give a plan that
  // moves nothing.
  static Relocation of_note(std::span<const std::string> notes, std::string_view old_path,
                            std::string_view new_path);

  // The plan for every note of `notes` inside the folder `old_folder`
  // (components compared as `match` says: by link key, so that letter case
  // and composition do not matter, or exactly) taking its place under
  // `new_folder`: the new path is `new_folder` as passed, "/", and the rest
  // of the note's path as it was. Files linked from notes are matched alike.
  static Relocation of_folder(std::span<const std::string> notes, std::string_view old_folder,
                              std::string_view new_folder,
                              FolderMatch match = FolderMatch::kByLinkKey);

  // One file or folder that moved on disk, by vault-relative paths.
  struct Move {
    std::string from;
    std::string to;
  };

  // The plan for the notes of `notes` (list_note_paths before anything
  // moved) that `moves` carried elsewhere, whatever way they went: a note a
  // move names takes its `to`, a note inside a moved folder the folder's `to`
  // and the rest of its path (components compared exactly, as on disk).
  // Notes no move names keep their paths, and links to them are left alone.
  // The moves must name disjoint paths: none inside another.
  static Relocation of_moves(std::span<const std::string> notes, std::span<const Move> moves);

  // The same plan with the vault root set as its file root, which switches
  // on the rewriting of image links to files. Note and folder moves set it;
  // a note rename does not, so a rename leaves image links alone.
  Relocation with_files(std::filesystem::path vault_root) &&;

  // The (old, new) folder paths, as passed, of a plan made by of_folder.
  const std::optional<std::pair<std::string, std::string>>& folder_move() const {
    return folder_move_;
  }
  // The vault root, once with_files set it.
  const std::optional<std::filesystem::path>& file_root() const { return file_root_; }
  // Old path -> new path of each note whose path really changes.
  const PathMap& old_to_new() const { return old_to_new_; }
  // The same pairs, new path -> old path.
  const PathMap& new_to_old() const { return new_to_old_; }
  // Resolvers over the note list before and after the change.
  const LinkResolver& old_resolver() const { return old_resolver_; }
  const LinkResolver& new_resolver() const { return new_resolver_; }

  // The path a note now at `current_path` had before the change: its entry
  // in new_to_old, else `current_path` itself.
  std::string_view old_path_of(std::string_view current_path) const;
  // The path the note at `old_path` has after the change: its entry in
  // old_to_new, else `old_path` itself.
  std::string_view new_path_of(std::string_view old_path) const;

  // The path the file (a note or not) at `old_path` has after the change,
  // by the folder move of of_folder or the moves of of_moves; `old_path`
  // itself when it did not move.
  std::string new_file_path(std::string_view old_path) const;

  // Whether `path` lies inside `folder`: it has more "/" components, and its
  // leading ones have the link keys of the folder's. On success `rest` holds
  // the components after the folder's, joined by "/".
  static bool lies_inside(std::string_view path, std::string_view folder, std::string_view* rest);

 private:
  Relocation() = default;

  std::optional<std::pair<std::string, std::string>> folder_move_;  // of_folder only
  FolderMatch folder_match_ = FolderMatch::kByLinkKey;              // of_folder only
  std::optional<std::filesystem::path> file_root_;                  // set by with_files
  PathMap moves_;                                                   // of_moves only: from -> to
  PathMap old_to_new_;                                              // moved notes only
  PathMap new_to_old_;                                              // the same, reversed
  LinkResolver old_resolver_;                                       // notes before
  LinkResolver new_resolver_;                                       // notes after
};

}  // namespace velmo::vault

#endif  // VELMO_VAULT_RELOCATE_H_
