// The sidebar's folder tree, built afresh from the disk on every request:
// the Inbox first, the user's top-level folders in their stored display
// order, the Archive last, each folder with the number of notes directly
// inside it. Nothing is cached and no lock is taken.
#ifndef VELMO_VAULT_FOLDER_TREE_H_
#define VELMO_VAULT_FOLDER_TREE_H_

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "vault/folder_maps.h"

namespace velmo::vault {

// One folder of the tree. Built, serialised and dropped; never changed after
// the listing.
struct FolderNode {
  std::string name;               // last path segment
  std::string path;               // vault-relative with "/"
  bool is_system_folder = false;  // only the top-level Inbox and Archive nodes
  std::uint64_t note_count = 0;   // notes directly inside, not below
  // The visible sub-folders in display order; none (JSON null) when there
  // is no visible sub-folder, and always for the two system nodes.
  std::optional<std::vector<FolderNode>> children;

  // {"name","path","isSystemFolder","noteCount","children"} in this order.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const FolderNode&, const FolderNode&) = default;
};

// The whole tree: Inbox, the visible top-level folders ordered by
// apply_order with the stored list under "", Archive. Sub-folders of the
// Inbox and the Archive are not listed; hidden folders (a name beginning
// with "."), folders whose names are not UTF-8 and symbolic links are not
// listed at any depth, and notes whose names are not UTF-8 are not counted. Any I/O failure
// on the way, a missing Inbox or Archive included, fails the whole listing
// (AppError::Io). A missing or unusable order file only loses the order.
Result<std::vector<FolderNode>> list_folders(const std::filesystem::path& root);

// The node of the folder at the absolute `folder` named `name`, with its
// whole subtree; children ordered by `order`'s list under the folder's own
// vault-relative path. Used by list_folders.
Result<FolderNode> build_folder_node(const std::filesystem::path& root,
                                     const std::filesystem::path& folder, std::string_view name,
                                     const FolderOrderMap& order);

// The notes directly in the absolute `folder`: regular files (by their own
// type, so no symbolic link) whose extension is exactly "md" ("plan.md" and
// ".scratch.md", not ".md", "Plan.MD" or "plan.md.bak"). A folder that
// cannot be read is AppError::Io.
Result<std::uint64_t> count_notes_in_folder(const std::filesystem::path& folder);

// count_notes_in_folder of the vault-relative `rel` ("" is the root); a
// refused path is its error, a folder that is not there counts 0.
Result<std::uint64_t> count_notes(const std::filesystem::path& root, std::string_view rel);

// The note counts of every node of `nodes` and all their descendants.
std::uint64_t sum_note_counts(std::span<const FolderNode> nodes);

// Puts the siblings `nodes` into display order: the names of `names` (the
// stored list of their parent, empty when there is none) first, in its order
// (a repeated name takes its last place), then the others byte-wise by name.
// Names of `names` that match no node are ignored.
void apply_order(std::vector<FolderNode>& nodes, std::span<const std::string> names);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_FOLDER_TREE_H_
