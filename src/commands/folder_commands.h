// The folder commands: the folder tree, new folders, renames, moves and
// deletes (to the Trash), and the folders' colours and manual order. The
// work on disk, the link rewriting and the side files are the vault's
// (vault/folder_ops.h, vault/folder_side_files.h); these handlers keep the
// derived stores in step afterwards:
//
//   rename_folder, move_folder  rows re-keyed under the new folder, then one
//                               full scan queued
//   delete_folder               one full scan queued (it drops the rows)
//
// The index shows the old paths until that scan has run. A refused
// operation re-keys and queues nothing. All nine run as asynchronous
// commands; each fails with GENERIC_ERROR "No vault open" when no vault is.
#ifndef VELMO_COMMANDS_FOLDER_COMMANDS_H_
#define VELMO_COMMANDS_FOLDER_COMMANDS_H_

#include "runtime/command.h"

namespace velmo::commands {

// The folder tree, the Inbox node first: a list of FolderNode.
runtime::CommandOutcome list_folders(runtime::CommandCall& call);
// {parent, name}: makes the folder; null.
runtime::CommandOutcome create_folder(runtime::CommandCall& call);
// {path}: finds or makes every folder along `path`; its spelling on disk.
runtime::CommandOutcome create_folder_path(runtime::CommandCall& call);
// {path, newName}: Relocated.
runtime::CommandOutcome rename_folder(runtime::CommandCall& call);
// {path, destParent}: Relocated.
runtime::CommandOutcome move_folder(runtime::CommandCall& call);
// {path}: the folder goes to the Trash; null.
runtime::CommandOutcome delete_folder(runtime::CommandCall& call);
// {path, color (optional)}: sets the colour, or clears it with none; null.
runtime::CommandOutcome set_folder_color(runtime::CommandCall& call);
// The colour map: {folder path: colour id}.
runtime::CommandOutcome folder_colors(runtime::CommandCall& call);
// {parent, children}: stores the order of the parent's sub-folders; null.
runtime::CommandOutcome set_folder_order(runtime::CommandCall& call);

}  // namespace velmo::commands

#endif  // VELMO_COMMANDS_FOLDER_COMMANDS_H_
