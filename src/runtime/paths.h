// PathService: the user's folders that the app reads and writes, resolved
// by the desktop's rules (XDG base directories and user-dirs):
//
//   home        $HOME, else the password database's home
//   config      $XDG_CONFIG_HOME/velmo, else <home>/.config/velmo
//   data        $XDG_DATA_HOME/velmo,   else <home>/.local/share/velmo
//   documents   XDG_DOCUMENTS_DIR of <config home>/user-dirs.dirs, else <home>/Documents
//   desktop     XDG_DESKTOP_DIR of the same file, else <home>/Desktop
//
// An XDG variable that is empty or not an absolute path is ignored, as the
// base-directory rules say. Nothing is created here: callers create a folder
// the first time they write into it.
#ifndef VELMO_RUNTIME_PATHS_H_
#define VELMO_RUNTIME_PATHS_H_

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::runtime {

// The inputs the folders are derived from, as the process found them.
struct PathEnvironment {
  std::string home;             // $HOME, or the password database's; empty if neither
  std::string xdg_config_home;  // $XDG_CONFIG_HOME as set, possibly empty
  std::string xdg_data_home;    // $XDG_DATA_HOME as set, possibly empty

  // The current process's environment.
  static PathEnvironment current();
};

class PathService {
 public:
  explicit PathService(PathEnvironment env);

  // A failure's text says which folder could not be found and why; it is
  // meant to follow a caller's own words ("No app config directory: ...").
  using Folder = std::expected<std::filesystem::path, std::string>;

  Folder home() const;
  // The base folders the app's own folders live in ($XDG_CONFIG_HOME, ...).
  Folder config_home() const;
  Folder data_home() const;
  // The app's own folders: "velmo" inside the base folders.
  Folder app_config_dir() const;
  Folder app_data_dir() const;
  // The user's Documents folder; read from user-dirs.dirs on every call.
  Folder documents() const;
  // The user's Desktop folder; read from user-dirs.dirs on every call.
  Folder desktop() const;

 private:
  // The user folder `key` of user-dirs.dirs, else <home>/`fallback`.
  Folder user_dir(std::string_view key, std::string_view fallback) const;

  PathEnvironment env_;
};

// The folder that `user_dirs` (the text of a user-dirs.dirs file) gives for
// `key` ("XDG_DOCUMENTS_DIR"), or none when the file does not set it usably:
// a line `KEY="$HOME/rest"` or `KEY="/absolute"`; later lines win; "#" lines
// are comments; a value naming the home folder itself counts as unset, as
// the desktop does. A backslash escapes a quote or a backslash; values with
// any other escape or a NUL byte are ignored.
std::optional<std::filesystem::path> user_dir_from(std::string_view user_dirs, std::string_view key,
                                                   const std::filesystem::path& home);

}  // namespace velmo::runtime

#endif  // VELMO_RUNTIME_PATHS_H_
