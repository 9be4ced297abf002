/*
 * Checks the dispatch table against a second, hand-kept list of names and modes, so a renamed row
 * or a changed mode shows up as a difference between the two. One test guards the list itself, one
 * goes from the table to the list, and one goes from the list to the table. The two directions are
 * not equally strict: an unknown row fails, while a name without a row can lead to a skip.
 */
#include "shell/command_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace velmo::shell {
namespace {

using runtime::CommandMode;
// Short names to keep the list below at one entry a line.
constexpr CommandMode S = CommandMode::kSync;
constexpr CommandMode A = CommandMode::kAsync;

// Every command the front end calls, with its mode: 22 synchronous, 51
// asynchronous. The table may lack the rows whose handlers have not landed
// yet, but every row it has must be one of these, in this mode.
const std::map<std::string, CommandMode, std::less<>> kAllCommands = {
    // settings, timing marks, windows and panels, shortcuts
    {"timing_mark", S},
    {"hide_panel", S},
    {"show_quick_capture", S},
    {"capture_panel_ready", S},
    {"find_open_note", S},
    {"find_shortcut", S},
    {"take_find_shortcut_failure", S},
    {"set_find_shortcut", S},
    {"capture_shortcut", S},
    {"take_capture_shortcut_failure", S},
    {"set_capture_shortcut", S},
    // suggestions, opening files, menus, preferences, quit, updates, PDF
    {"ai_status", S},
    {"ai_suggest", A},
    {"open_ai_settings", S},
    {"open_third_party_notices", A},
    {"reveal_in_finder", A},
    {"open_in_default_app", A},
    {"set_app_menu", S},
    {"set_menu_state", S},
    {"app_preferences", S},
    {"set_menu_bar_icon", S},
    {"set_open_at_login", S},
    {"quit_app", S},
    {"quit_acknowledged", S},
    {"cancel_quit", S},
    {"check_for_update", A},
    {"install_update", A},
    {"restart_app", A},
    {"move_to_applications", A},
    {"export_pdf", A},
    {"reveal_last_export", S},
    // the notes index
    {"search_notes", A},
    {"find_backlinks", A},
    {"list_tags", A},
    {"list_tasks", A},
    {"task_count", A},
    {"toggle_task", A},
    {"suggest_for_note", A},
    {"record_filing", A},
    // vaults, notes, folders, the journal, attachments
    {"open_vault", A},
    {"close_vault", A},
    {"rescan_vault", A},
    {"create_vault", A},
    {"check_vault_folder", A},
    {"list_folders", A},
    {"create_folder", A},
    {"create_folder_path", A},
    {"rename_folder", A},
    {"move_folder", A},
    {"delete_folder", A},
    {"folder_colors", A},
    {"set_folder_color", A},
    {"set_folder_order", A},
    {"list_notes", A},
    {"read_note", A},
    {"write_note", A},
    {"set_note_tags", A},
    {"get_note_metadata", A},
    {"create_note", A},
    {"import_note", A},
    {"delete_note", A},
    {"move_note", A},
    {"rename_note_file", A},
    {"journal_move", A},
    {"journal_rename", A},
    {"journal_undo", A},
    {"inbox_count", A},
    {"next_inbox_note", A},
    {"capture_to_inbox", A},
    {"find_attachment", A},
    {"save_attachment", A},
    {"agent_instructions", A},
    {"restore_agent_instructions", A},
};

// A map silently drops a second entry with the same key, so the size check also catches a name
// typed twice. A command added to the list has to change the counts here, 73 in all and 22
// synchronous.
TEST(CommandTableTest, TheFullListHoldsSeventyThreeNamesOfEightToTwentyNineBytes) {
  ASSERT_EQ(kAllCommands.size(), 73u);
  int sync = 0;
  for (const auto& [name, mode] : kAllCommands) {
    // A bool adds as 0 or 1, so this counts the synchronous entries.
    sync += mode == S;
    EXPECT_GE(name.size(), 8u) << name;
    EXPECT_LE(name.size(), 29u) << name;
  }
  EXPECT_EQ(sync, 22);
}

// Also holds save_attachment to be the one command that takes raw bytes: the last check compares
// two conditions, so it fails if that row loses the flag or if another row gains it.
TEST(CommandTableTest, EveryRowIsAKnownCommandInItsModeOnce) {
  std::set<std::string_view> seen;
  for (const runtime::CommandSpec& command_spec : command_table()) {
    auto known = kAllCommands.find(command_spec.name);
    // Must stop the test, because `known` is dereferenced on the next line.
    ASSERT_NE(known, kAllCommands.end()) << command_spec.name;
    EXPECT_EQ(command_spec.mode, known->second) << command_spec.name;
    EXPECT_NE(command_spec.handler, nullptr) << command_spec.name;
    // insert answers false in `second` when the name was already there, which is how a duplicate
    // row is found.
    EXPECT_TRUE(seen.insert(command_spec.name).second) << command_spec.name << " is listed twice";
    EXPECT_EQ(command_spec.input == runtime::CommandInput::kBytes,
              command_spec.name == "save_attachment");
  }
}

// Reads the list against the table. With 62 of the 73 names registered, it would skip and report
// 73 - 62 = 11 commands, each by name.
TEST(CommandTableTest, EveryCommandIsRegistered) {
  std::set<std::string_view> registered;
  for (const runtime::CommandSpec& command_spec : command_table())
    registered.insert(command_spec.name);
  std::string missing;
  for (const auto& [name, mode] : kAllCommands) {
    if (!registered.contains(name)) missing += " " + name;
  }
  // Skips only while the table has fewer names than the list. If names are missing and the table
  // is just as long, some row must carry an unknown name, so the check below fails instead.
  if (!missing.empty() && registered.size() < kAllCommands.size()) {
    GTEST_SKIP() << kAllCommands.size() - registered.size()
                 << " commands have no handler yet:" << missing;
  }
  EXPECT_EQ(missing, "");
}

}  // namespace
}  // namespace velmo::shell
