// The desktop services a page reaches through the shell's own bridge
// operations, beside its commands: the opener (web addresses, files in
// their default application, revealing a file in the file manager), file
// dialogs and message boxes, and the buttons of a window that draws its own
// title bar. linux/ implements them on GIO and GTK; fake/ records every
// call and answers dialogs from a queue.
//
// Windows are named by their labels ("main", "find", "capture"); a label
// that names no live window makes a window operation do nothing and a
// dialog open without a parent.
#ifndef VELMO_PLATFORM_PAGE_SERVICES_H_
#define VELMO_PLATFORM_PAGE_SERVICES_H_

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/desktop.h"

namespace velmo::platform {

// Hands web addresses and files to the desktop's own programs. Callable
// from any thread; each call returns once the request is handed over.
class Opener {
 public:
  virtual ~Opener() = default;

  // Opens `url` in the desktop's default program for its scheme. The caller
  // has checked the address; a failure's text says why it did not open.
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;
  // Opens the file or folder at the absolute `path` in its default program.
  virtual std::expected<void, std::string> open_path(std::string_view path) = 0;
  // Shows the file manager with the item at the absolute `path` selected;
  // where no file manager takes that request, opens its parent folder.
  virtual std::expected<void, std::string> reveal_path(std::string_view path) = 0;
};

// A folder chooser: one existing folder, no files.
struct FolderDialog {
  std::string title;
  std::string start_folder;  // empty: the dialog's own choice
};

// A group of file names the save dialog offers: "PDF" with {"pdf"}.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

// A save-path chooser.
struct SaveDialog {
  std::string title;
  std::string start_folder;  // empty: the dialog's own choice
  std::string file_name;     // proposed name; empty: none
  std::vector<FileFilter> filters;
};

enum class MessageKind { kInfo, kWarning, kError };

// A message box with two buttons: the confirming one and the refusing one.
struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::kInfo;
  std::string confirm_label;  // "OK", "Yes", "Move to Trash", ...
  std::string cancel_label;   // "Cancel", "No", ...
};

// A chosen path, or none when the person cancelled or closed the dialog.
using PathChoice = std::move_only_function<void(std::optional<std::string>)>;
// Whether the person confirmed; closing the box counts as refusing.
using Confirmation = std::move_only_function<void(bool)>;

// Modal dialogs over a window. Main thread only; each answers exactly once,
// later, on the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;

  virtual void choose_folder(std::string_view window, FolderDialog dialog, PathChoice done) = 0;
  virtual void choose_save_path(std::string_view window, SaveDialog dialog, PathChoice done) = 0;
  virtual void show_message(std::string_view window, MessageDialog dialog, Confirmation done) = 0;
};

// The title-bar buttons of a window that draws its own. Main thread only.
class WindowControls {
 public:
  virtual ~WindowControls() = default;

  // As if the person closed the window: its close handler still decides.
  virtual void close_window(std::string_view window) = 0;
  virtual void minimize_window(std::string_view window) = 0;
  // Maximises the window, or restores it when it is maximised.
  virtual void toggle_maximize_window(std::string_view window) = 0;
  // Lets the person move the window with the pointer, from the button press
  // that is under way (the last one the window received).
  virtual void start_window_drag(std::string_view window) = 0;
  // Draws the window in `appearance` (its frame's theme variant) with
  // `background` behind its page until the page paints.
  virtual void set_window_theme(std::string_view window, Appearance appearance,
                                Rgba background) = 0;
};

// The three, as the shell's bridge operations reach them.
struct PageServices {
  Opener& opener;
  Dialogs& dialogs;
  WindowControls& windows;
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_PAGE_SERVICES_H_
