/*
 * Builds the folder tree of a vault, with the number of notes directly in each folder.
 * list_folders reads the stored order once, then puts Inbox first, the other visible top-level
 * folders next and Archive last. Below the top level, build_node scans a folder, node_from_scan
 * makes its node and build_children calls build_node again for each sub-folder before apply_order
 * sorts the siblings. An error at any depth is passed up and fails the whole call, so a caller
 * gets a full tree or none.
 */
#include "vault/folder_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "vault/folder_side_files.h"
#include "vault/path_parts.h"
#include "vault/paths.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInbox = "Inbox";
constexpr std::string_view kArchive = "Archive";

// What one reading of a folder finds: its visible sub-folders by raw name,
// in the order listed, and its notes.
struct FolderScan {
  std::vector<std::string> folders;
  std::uint64_t notes = 0;
};

// Which sub-folders a scan keeps: none (a count only), the visible ones, or
// the visible ones but the system folders (the vault root).
enum class Keep { kNone, kVisible, kVisibleButSystem };

bool is_note_name(std::string_view name) { return extension(name) == std::string_view("md"); }

// Reads `folder` once, classifying each entry by its own type (symbolic
// links are never followed); a failure to list it, to read an entry or to
// learn an entry's type fails the scan.
IoResult<FolderScan> scan_folder(const fs::path& folder, Keep keep) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return last_io_error();
  // The descriptor belongs to `dir` and ends with closedir; it must not be closed on its own.
  const int dfd = ::dirfd(dir);
  FolderScan scan;
  while (true) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be zero before each call.
    errno = 0;
    const struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno == 0) break;
      // Saved first because closedir may overwrite errno.
      const int error = errno;
      ::closedir(dir);
      return std::unexpected(IoError::from_errno(error));
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // No vault path names an entry whose name is not UTF-8: its folder could
    // not be opened, nor its note read, by any path the tree would give it.
    if (!is_valid_utf8(name)) continue;
    unsigned char type = entry->d_type;
    // Some file systems do not report a type in the listing. The fallback must not follow links
    // either: a link is neither directory nor regular file, so it stays DT_UNKNOWN and is skipped
    // below.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int error = errno;
        ::closedir(dir);
        return std::unexpected(IoError::from_errno(error));
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_REG) {
      // Adds 1 or 0. The leading-dot rule applies to folders only, not to notes.
      scan.notes += is_note_name(name);
    } else if (type == DT_DIR && keep != Keep::kNone && !name.starts_with('.')) {
      // Only the vault root is scanned this way, so a nested "Work/Inbox" is listed like an
      // ordinary folder.
      if (keep == Keep::kVisibleButSystem && (name == kInbox || name == kArchive)) continue;
      scan.folders.emplace_back(name);
    }
  }
  ::closedir(dir);
  return scan;
}

// The node of a folder already scanned: its children built and ordered.
Result<FolderNode> node_from_scan(const fs::path& folder, std::string name, std::string rel,
                                  FolderScan scan, const FolderOrderMap& order);

// Recursion ends at a folder without visible sub-folders. The scan closes its directory before any
// child is visited, so open descriptors do not add up with depth.
Result<FolderNode> build_node(const fs::path& folder, std::string name, std::string rel,
                              const FolderOrderMap& order) {
  auto scan = scan_folder(folder, Keep::kVisible);
  if (!scan) return std::unexpected(AppError::io(scan.error()));
  return node_from_scan(folder, std::move(name), std::move(rel), std::move(*scan), order);
}

// Children of the folder at `folder` whose vault-relative path is `rel`.
Result<std::vector<FolderNode>> build_children(const fs::path& folder, std::string_view rel,
                                               const std::vector<std::string>& names,
                                               const FolderOrderMap& order) {
  std::vector<FolderNode> children;
  children.reserve(names.size());
  for (const std::string& raw : names) {
    std::string name = raw;
    std::string child_rel = join_rel(rel, name);
    auto child = build_node(folder / raw, std::move(name), std::move(child_rel), order);
    if (!child) return std::unexpected(child.error());
    children.push_back(std::move(*child));
  }
  // Lists are keyed by the parent's path, "" for the root. Without one, the empty span makes
  // apply_order sort by name alone.
  const auto list = order.find(std::string(rel));
  apply_order(children, list == order.end() ? std::span<const std::string>()
                                            : std::span<const std::string>(list->second));
  return children;
}

Result<FolderNode> node_from_scan(const fs::path& folder, std::string name, std::string rel,
                                  FolderScan scan, const FolderOrderMap& order) {
  FolderNode node{std::move(name), std::move(rel), false, scan.notes, std::nullopt};
  // A leaf keeps `children` unset, which to_json writes as null rather than as an empty list.
  if (scan.folders.empty()) return node;
  // Uses node.path because `rel` has already been moved from.
  auto children = build_children(folder, node.path, scan.folders, order);
  if (!children) return std::unexpected(children.error());
  node.children = std::move(*children);
  return node;
}

// Counts only the notes directly inside and never looks for sub-folders, so a system folder has no
// children in the tree. One that cannot be opened is an error, which makes list_folders fail.
Result<FolderNode> system_node(const fs::path& root, std::string_view name) {
  auto folder = resolve_vault_path(root, name, /*allow_root=*/false);
  if (!folder) return std::unexpected(folder.error());
  auto count = count_notes_in_folder(*folder);
  if (!count) return std::unexpected(count.error());
  return FolderNode{std::string(name), std::string(name), true, *count, std::nullopt};
}

}  // namespace

nlohmann::ordered_json FolderNode::to_json() const {
  nlohmann::ordered_json j;
  j["name"] = name;
  j["path"] = path;
  j["isSystemFolder"] = is_system_folder;
  j["noteCount"] = note_count;
  if (children) {
    j["children"] = nlohmann::ordered_json::array();
    for (const FolderNode& child : *children) j["children"].push_back(child.to_json());
  } else {
    j["children"] = nullptr;
  }
  return j;
}

Result<std::vector<FolderNode>> list_folders(const fs::path& root) {
  // Read once and passed down, so the whole tree is sorted by one state of the file even if it
  // changes meanwhile.
  const FolderOrderMap order = read_folder_order(root);
  std::vector<FolderNode> tree;
  auto inbox = system_node(root, kInbox);
  if (!inbox) return std::unexpected(inbox.error());
  tree.push_back(std::move(*inbox));

  auto scan = scan_folder(root, Keep::kVisibleButSystem);
  if (!scan) return std::unexpected(AppError::io(scan.error()));
  auto top = build_children(root, "", scan->folders, order);
  if (!top) return std::unexpected(top.error());
  std::move(top->begin(), top->end(), std::back_inserter(tree));

  auto archive = system_node(root, kArchive);
  if (!archive) return std::unexpected(archive.error());
  tree.push_back(std::move(*archive));
  return tree;
}

Result<FolderNode> build_folder_node(const fs::path& root, const fs::path& folder,
                                     std::string_view name, const FolderOrderMap& order) {
  // Works on the text of the paths alone, so both must be spelled from the same base:
  // "/v/Work/2024" under "/v" gives "Work/2024". The root itself gives ".", which becomes the
  // empty path used as its key in the order map.
  const fs::path relative = folder.lexically_relative(root);
  const std::string rel = relative == "." ? std::string() : utf8_lossy(relative.generic_string());
  return build_node(folder, std::string(name), rel, order);
}

Result<std::uint64_t> count_notes_in_folder(const fs::path& folder) {
  auto scan = scan_folder(folder, Keep::kNone);
  if (!scan) return std::unexpected(AppError::io(scan.error()));
  return scan->notes;
}

Result<std::uint64_t> count_notes(const fs::path& root, std::string_view rel) {
  auto folder = resolve_vault_path(root, rel, /*allow_root=*/true);
  if (!folder) return std::unexpected(folder.error());
  struct stat st;
  // A folder that stat cannot reach counts as 0, but one that exists and cannot be listed is still
  // an error.
  if (::stat(folder->c_str(), &st) != 0) return 0;
  return count_notes_in_folder(*folder);
}

std::uint64_t sum_note_counts(std::span<const FolderNode> nodes) {
  std::uint64_t total = 0;
  for (const FolderNode& node : nodes) {
    // note_count covers a folder's own notes only, so adding the children counts nothing twice: 2
    // notes with children of 3 and 1 give 6.
    total += node.note_count;
    if (node.children) total += sum_note_counts(*node.children);
  }
  return total;
}

// Listed folders come first in list order, the rest after them by name: A, B, C, D with the list
// C, A become C, A, B, D. Listed names without a folder have no effect.
void apply_order(std::vector<FolderNode>& nodes, std::span<const std::string> names) {
  constexpr size_t kUnlisted = std::numeric_limits<size_t>::max();
  std::unordered_map<std::string_view, size_t> position;
  // A repeated name keeps its last position: "b", "a", "b" gives b 2 and a 1, so a comes first.
  // The keys are views into `names`, not into the nodes being moved by the sort.
  for (size_t i = 0; i < names.size(); ++i) position.insert_or_assign(names[i], i);
  const auto rank = [&](const FolderNode& node) {
    const auto it = position.find(node.name);
    return it == position.end() ? kUnlisted : it->second;
  };
  std::stable_sort(nodes.begin(), nodes.end(), [&](const FolderNode& a, const FolderNode& b) {
    const size_t ra = rank(a);
    const size_t rb = rank(b);
    if (ra != rb) return ra < rb;
    // Equal ranks below kUnlisted mean the same name, which must compare as equal. Unlisted names
    // compare byte by byte, so "Zoo" comes before "apple".
    return ra == kUnlisted && a.name < b.name;
  });
}

}  // namespace velmo::vault
