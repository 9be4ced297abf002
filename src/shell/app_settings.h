// The settings file: the few preferences the native side needs before any
// window exists, in "settings.json" in the app's configuration folder:
//
//   {
//     "captureShortcut": "CmdOrCtrl+Alt+N",    string; null: no shortcut
//     "findShortcut": "CmdOrCtrl+Shift+Space",  string; null: no shortcut
//     "menuBarIcon": true                       boolean
//   }
//
// One flat JSON object, read afresh on every use (no cache) and rewritten
// whole at every change: pretty-printed with two-space indents, keys in
// ascending byte order, no newline after the closing brace. Keys the
// program does not know are kept. A file that is not a JSON object, and
// anything but a regular file under that name (a pipe, a device), reads as
// absent without being waited on, and is set aside as "settings.json.bak"
// when a key is next written. Readers never fail and never write.
#ifndef VELMO_SHELL_APP_SETTINGS_H_
#define VELMO_SHELL_APP_SETTINGS_H_

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"
#include "runtime/paths.h"

namespace velmo::shell {

// The settings keys and their defaults.
inline constexpr std::string_view kCaptureShortcutKey = "captureShortcut";
inline constexpr std::string_view kFindShortcutKey = "findShortcut";
inline constexpr std::string_view kMenuBarIconKey = "menuBarIcon";
inline constexpr std::string_view kDefaultCaptureShortcut = "CmdOrCtrl+Alt+N";
inline constexpr std::string_view kDefaultFindShortcut = "CmdOrCtrl+Shift+Space";
inline constexpr bool kDefaultMenuBarIcon = true;

namespace app_settings {

// The settings file: the app's configuration folder joined with
// "settings.json"; without a configuration folder, GENERIC_ERROR
// "No app config directory: " and the path service's reason.
Result<std::filesystem::path> path(const runtime::PathService& paths);

// The file's top-level object; none when the file cannot be read, is not
// JSON or is not an object. Never fails and never writes.
std::optional<nlohmann::json> read(const std::filesystem::path& file);

// The boolean under `key`, or `fallback` when there is no object, no such
// key, or the value is not a boolean (null included).
bool bool_or(const std::filesystem::path& file, std::string_view key, bool fallback);

// Stores `value` under `key` and rewrites the whole file atomically, under
// write_lock(). A damaged or unreadable file is first renamed to
// "settings.json.bak" (with a "[settings]" line); the folder is created
// with its parents. Errors: IO_ERROR when the folder or the file cannot be
// written, SERIALIZATION_ERROR when the value cannot be written as JSON
// (text that is not UTF-8); the old file is then left as it was.
Result<void> write_key(const std::filesystem::path& file, std::string_view key,
                       nlohmann::json value);

// The process-wide lock that makes each read-modify-write of the file
// indivisible. Readers do not take it: atomic replacement lets them see
// either the whole old or the whole new file.
std::mutex& write_lock();

}  // namespace app_settings

namespace capture_shortcut {

// The accelerator configured under `key`: the string stored there; none
// when the value is null; `fallback` when there is no object, no such key,
// or the value is neither a string nor null. The syntax is not checked here.
std::optional<std::string> configured_under(const std::filesystem::path& file, std::string_view key,
                                            std::string_view fallback);

}  // namespace capture_shortcut

}  // namespace velmo::shell

#endif  // VELMO_SHELL_APP_SETTINGS_H_
