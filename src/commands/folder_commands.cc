/*
 * Turns the page's folder calls into operations on the open vault's files. Each handler decodes
 * its arguments first, then gets the root, then runs one vault operation and answers with its
 * result or null, so a bad argument is reported even when no vault is open. Rename, move and
 * delete also queue a full scan once the files have changed, and rename and move re-key the
 * database rows before that. The handlers for creating, colours and order leave the database and
 * the index alone.
 */
#include "commands/folder_commands.h"

#include <optional>
#include <string>
#include <utility>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "platform/trash.h"
#include "search/index/index_job.h"
#include "vault/folder_ops.h"
#include "vault/folder_side_files.h"
#include "vault/folder_tree.h"
#include "vault/paths.h"

namespace velmo::commands {
namespace {

namespace fs = std::filesystem;
using runtime::CommandCall;
using runtime::CommandOutcome;
using runtime::fail;
using search::index::IndexJob;

// The root of the open vault, or the command's failure.
std::expected<fs::path, runtime::CommandFailure> open_root(CommandCall& call) {
  auto root = vault_service(call.state<AppState>());
  // The error is wrapped here as a command failure, so callers pass it on with std::unexpected and
  // not with fail() a second time.
  if (!root) return fail(root.error());
  return std::move(*root);
}

// After a folder moved on disk: its rows follow it, and the index is
// rebuilt from the files. `old_path` is the folder's path as the rows know
// it (the system folders' spelling), `relocated` the operation's answer.
CommandOutcome follow_relocation(CommandCall& call, const std::string& old_path,
                                 const vault::Relocated& relocated) {
  AppState& state = call.state<AppState>();
  // Rows are re-keyed before the scan is queued. In the other order the scan could meet rows under
  // the old path, find no files there and drop them. Renaming "Projects/A" to "B" passes
  // "Projects/A" and "Projects/B".
  rekey_folder_in_db(state, old_path, relocated.path);
  enqueue_index(state, IndexJob::full_scan());
  return relocated.to_json();
}

}  // namespace

CommandOutcome list_folders(CommandCall& call) {
  auto root = open_root(call);
  if (!root) return std::unexpected(root.error());
  auto folders = vault::list_folders(*root);
  if (!folders) return fail(folders.error());
  // Starts as an array so that a vault without folders answers [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const vault::FolderNode& node : *folders) out.push_back(node.to_json());
  return out;
}

CommandOutcome create_folder(CommandCall& call) {
  auto parent = call.string("parent");
  if (!parent) return std::unexpected(parent.error());
  auto name = call.string("name");
  if (!name) return std::unexpected(name.error());
  auto root = open_root(call);
  if (!root) return std::unexpected(root.error());
  if (auto made = vault::create_folder(*root, *parent, *name); !made) return fail(made.error());
  // Success has nothing to report, so the answer is JSON null.
  return nullptr;
}

CommandOutcome create_folder_path(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto root = open_root(call);
  if (!root) return std::unexpected(root.error());
  auto made = vault::create_folder_path(*root, *path);
  if (!made) return fail(made.error());
  // Unlike create_folder, this passes on the value the operation returned.
  return *made;
}

CommandOutcome rename_folder(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto new_name = call.string("newName");
  if (!new_name) return std::unexpected(new_name.error());
  auto root = open_root(call);
  if (!root) return std::unexpected(root.error());
  // Taken before the rename: the spelling it settles on looks at the disk.
  auto old_path = vault::canonical_folder_path(*root, *path, /*allow_root=*/false);
  auto renamed = vault::rename_folder(*root, *path, *new_name);
  if (!renamed) return fail(renamed.error());
  // If the old spelling could not be settled, the path as sent stands in for it. That error is not
  // reported, because the rename itself decides whether the call fails.
  return follow_relocation(call, old_path.value_or(*path), *renamed);
}

CommandOutcome move_folder(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto destination = call.string("destParent");
  if (!destination) return std::unexpected(destination.error());
  auto root = open_root(call);
  if (!root) return std::unexpected(root.error());
  // As in rename_folder, this has to run while the folder is still at its old place.
  auto old_path = vault::canonical_folder_path(*root, *path, /*allow_root=*/false);
  auto moved = vault::move_folder(*root, *path, *destination);
  if (!moved) return fail(moved.error());
  return follow_relocation(call, old_path.value_or(*path), *moved);
}

CommandOutcome delete_folder(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  auto root = open_root(call);
  if (!root) return std::unexpected(root.error());
  // The trash is handed in as an argument, so the vault code does not pick the platform's trash
  // itself. There is no new path, hence no re-keying afterwards.
  auto deleted = vault::delete_folder(*root, *path, platform::system_trash());
  if (!deleted) return fail(deleted.error());
  // The scan drops the rows and documents of the notes that went.
  enqueue_index(call.state<AppState>(), IndexJob::full_scan());
  return nullptr;
}

CommandOutcome set_folder_color(CommandCall& call) {
  auto path = call.string("path");
  if (!path) return std::unexpected(path.error());
  // Two layers: the outer one fails for an argument that cannot be decoded, the inner one is empty
  // when no colour was given.
  auto color = call.optional_string("color");
  if (!color) return std::unexpected(color.error());
  auto root = open_root(call);
  if (!root) return std::unexpected(root.error());
  // Stays empty when no colour was given, and the operation is told so. Otherwise it is a view
  // into `color`, which must outlive the call below.
  std::optional<std::string_view> wanted;
  if (*color) wanted = **color;
  if (auto set = vault::set_folder_color(*root, *path, wanted); !set) return fail(set.error());
  return nullptr;
}

CommandOutcome folder_colors(CommandCall& call) {
  auto root = open_root(call);
  if (!root) return std::unexpected(root.error());
  // An object from the start, so a vault without colours answers {} and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [folder, color] : vault::read_folder_colors(*root)) out[folder] = color;
  return out;
}

CommandOutcome set_folder_order(CommandCall& call) {
  auto parent = call.string("parent");
  if (!parent) return std::unexpected(parent.error());
  // The list is decoded in full before the vault is asked for, so a bad one changes nothing on
  // disk.
  auto children = call.strings("children");
  if (!children) return std::unexpected(children.error());
  auto root = open_root(call);
  if (!root) return std::unexpected(root.error());
  if (auto set = vault::set_folder_order(*root, *parent, *children); !set) {
    return fail(set.error());
  }
  return nullptr;
}

}  // namespace velmo::commands
