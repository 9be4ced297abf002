/*
 * Ties each command name the front end can invoke to the function that answers it and to the way
 * it is run. The rows sit in one constant array, built at compile time, and command_table hands it
 * out as a read-only view. The handlers come from two places: those in the commands namespace work
 * on vaults, notes and folders, and those in the shell work on windows, shortcuts, quitting,
 * updates and PDF export. Nothing is registered at run time, so a handler can be reached through
 * this table only once it has a row.
 */
#include "shell/command_table.h"

#include <array>

#include "commands/agent_commands.h"
#include "commands/attachment_commands.h"
#include "commands/filing_commands.h"
#include "commands/folder_commands.h"
#include "commands/inbox_commands.h"
#include "commands/move_commands.h"
#include "commands/note_commands.h"
#include "commands/search_commands.h"
#include "commands/task_commands.h"
#include "commands/vault_commands.h"
#include "shell/app_commands.h"
#include "shell/pdf_export.h"
#include "shell/quit.h"
#include "shell/shortcut_commands.h"
#include "shell/updater_commands.h"
#include "shell/window_commands.h"

namespace velmo::shell {
namespace {

using runtime::CommandMode;
using runtime::CommandSpec;

// One row per command: {"name", mode, handler} (and CommandInput::kBytes for
// the command that takes raw bytes). Synchronous commands run on the main
// thread and must stay quick; everything that touches the disk is
// asynchronous. command_table_test.cc holds the full list of names and
// modes every row must match.
constexpr auto kTable = std::to_array<CommandSpec>({
    // Settings file and timing marks.
    {"timing_mark", CommandMode::kSync, timing_mark},
    // Windows and panels.
    {"hide_panel", CommandMode::kSync, hide_panel},
    {"show_quick_capture", CommandMode::kSync, show_quick_capture},
    {"find_open_note", CommandMode::kSync, find_open_note},
    {"capture_panel_ready", CommandMode::kSync, capture_panel_ready},
    // Global shortcuts.
    {"set_capture_shortcut", CommandMode::kSync, set_capture_shortcut},
    {"capture_shortcut", CommandMode::kSync, get_capture_shortcut},
    {"take_capture_shortcut_failure", CommandMode::kSync, take_capture_shortcut_failure},
    {"set_find_shortcut", CommandMode::kSync, set_find_shortcut},
    {"find_shortcut", CommandMode::kSync, get_find_shortcut},
    {"take_find_shortcut_failure", CommandMode::kSync, take_find_shortcut_failure},
    // Quitting.
    {"quit_acknowledged", CommandMode::kSync, quit_acknowledged},
    {"quit_app", CommandMode::kSync, quit_app},
    {"cancel_quit", CommandMode::kSync, cancel_quit},
    // The self-updater.
    {"check_for_update", CommandMode::kAsync, check_for_update},
    {"install_update", CommandMode::kAsync, install_update},
    {"restart_app", CommandMode::kAsync, restart_app},
    {"move_to_applications", CommandMode::kAsync, move_to_applications},
    // PDF export.
    {"export_pdf", CommandMode::kAsync, pdf_export::export_pdf},
    {"reveal_last_export", CommandMode::kSync, pdf_export::reveal_last_export},
    // Vaults.
    {"open_vault", CommandMode::kAsync, commands::open_vault},
    {"close_vault", CommandMode::kAsync, commands::close_vault},
    {"rescan_vault", CommandMode::kAsync, commands::rescan_vault},
    {"create_vault", CommandMode::kAsync, commands::create_vault},
    {"check_vault_folder", CommandMode::kAsync, commands::check_vault_folder},
    // Notes.
    {"list_notes", CommandMode::kAsync, commands::list_notes},
    {"read_note", CommandMode::kAsync, commands::read_note},
    {"write_note", CommandMode::kAsync, commands::write_note},
    {"set_note_tags", CommandMode::kAsync, commands::set_note_tags},
    {"create_note", CommandMode::kAsync, commands::create_note},
    {"import_note", CommandMode::kAsync, commands::import_note},
    {"delete_note", CommandMode::kAsync, commands::delete_note},
    {"get_note_metadata", CommandMode::kAsync, commands::get_note_metadata},
    // Moves, renames and their undo journal.
    {"move_note", CommandMode::kAsync, commands::move_note},
    {"rename_note_file", CommandMode::kAsync, commands::rename_note_file},
    {"journal_move", CommandMode::kAsync, commands::journal_move},
    {"journal_rename", CommandMode::kAsync, commands::journal_rename},
    {"journal_undo", CommandMode::kAsync, commands::journal_undo},
    // Folders.
    {"list_folders", CommandMode::kAsync, commands::list_folders},
    {"create_folder", CommandMode::kAsync, commands::create_folder},
    {"create_folder_path", CommandMode::kAsync, commands::create_folder_path},
    {"rename_folder", CommandMode::kAsync, commands::rename_folder},
    {"move_folder", CommandMode::kAsync, commands::move_folder},
    {"delete_folder", CommandMode::kAsync, commands::delete_folder},
    {"set_folder_color", CommandMode::kAsync, commands::set_folder_color},
    {"folder_colors", CommandMode::kAsync, commands::folder_colors},
    {"set_folder_order", CommandMode::kAsync, commands::set_folder_order},
    // The Inbox and quick capture.
    {"capture_to_inbox", CommandMode::kAsync, commands::capture_to_inbox},
    {"next_inbox_note", CommandMode::kAsync, commands::next_inbox_note},
    {"inbox_count", CommandMode::kAsync, commands::inbox_count},
    // The agent instructions file and attachments.
    {"agent_instructions", CommandMode::kAsync, commands::agent_instructions},
    {"restore_agent_instructions", CommandMode::kAsync, commands::restore_agent_instructions},
    {"find_attachment", CommandMode::kAsync, commands::find_attachment},
    {"save_attachment", CommandMode::kAsync, commands::save_attachment,
     runtime::CommandInput::kBytes},
    // The notes index.
    {"search_notes", CommandMode::kAsync, commands::search_notes},
    {"list_tags", CommandMode::kAsync, commands::list_tags},
    {"find_backlinks", CommandMode::kAsync, commands::find_backlinks},
    {"list_tasks", CommandMode::kAsync, commands::list_tasks},
    {"task_count", CommandMode::kAsync, commands::task_count},
    {"toggle_task", CommandMode::kAsync, commands::toggle_task},
    {"record_filing", CommandMode::kAsync, commands::record_filing},
    {"suggest_for_note", CommandMode::kAsync, commands::suggest_for_note},
});

}  // namespace

// The span points at the constant array, so it stays valid for the whole run and may be kept
// without a copy. A command is known by the string in its row, not by its function's name:
// "capture_shortcut" runs get_capture_shortcut, and "find_shortcut" runs get_find_shortcut.
// Changing a string therefore breaks the pages that call it, while renaming a function does not. A
// new row needs its handler's header included above and an entry of the same name and mode in
// kAllCommands in command_table_test.cc, or the test of the rows fails.
std::span<const CommandSpec> command_table() { return kTable; }

}  // namespace velmo::shell
