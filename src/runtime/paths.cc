/*
 * Derives the folders from a captured PathEnvironment by joining paths, with failures of home()
 * passed up unchanged through the functions built on it. The app folders need no disk access,
 * while documents() and desktop() go through user_dir(), which reads user-dirs.dirs afresh and
 * hands its text to user_dir_from(). That parser works on text alone, so it can be tested without
 * files.
 */
#include "runtime/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmo::runtime {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppFolder = "velmo";
// user-dirs.dirs is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string home_from_passwd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no size to suggest; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives return code 0 with `found` null, so both must be checked.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return {};
  }
  // pw_dir points into `buffer`; the conversion to std::string copies it before the buffer goes
  // away.
  return found->pw_dir;
}

// An XDG base variable counts only when it names an absolute path.
std::optional<fs::path> usable_base(const std::string& value) {
  if (value.empty() || value.front() != '/' || value.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return fs::path(value);
}

// The quoted value of a user-dirs line with its escapes undone, or none.
std::optional<std::string> unquote(std::string_view text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  text = text.substr(1, text.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return std::nullopt;
    if (c == '\\') {
      // The bounds check comes first because a backslash can be the last character: `"abc\"` loses
      // its outer quotes and ends in a lone backslash, which is refused.
      if (i + 1 >= text.size() || (text[i + 1] != '"' && text[i + 1] != '\\')) return std::nullopt;
      c = text[++i];
    } else if (c == '"') {
      return std::nullopt;
    }
    out += c;
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // Dropping '\r' lets files with CRLF line ends work; otherwise unquote() would not find the
  // closing quote at the end.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

PathEnvironment PathEnvironment::current() {
  PathEnvironment env;
  env.home = env_or_empty("HOME");
  // HOME set to an empty string is treated like an unset one.
  if (env.home.empty()) env.home = home_from_passwd();
  env.xdg_config_home = env_or_empty("XDG_CONFIG_HOME");
  env.xdg_data_home = env_or_empty("XDG_DATA_HOME");
  return env;
}

PathService::PathService(PathEnvironment env) : env_(std::move(env)) {}

PathService::Folder PathService::home() const {
  if (env_.home.empty() || env_.home.front() != '/') {
    return std::unexpected("the home folder is unknown (HOME is not set to an absolute path)");
  }
  return fs::path(env_.home);
}

PathService::Folder PathService::config_home() const {
  if (auto base = usable_base(env_.xdg_config_home)) return *base;
  auto h = home();
  if (!h) return h;
  return *h / ".config";
}

PathService::Folder PathService::data_home() const {
  if (auto base = usable_base(env_.xdg_data_home)) return *base;
  auto h = home();
  if (!h) return h;
  return *h / ".local" / "share";
}

PathService::Folder PathService::app_config_dir() const {
  auto base = config_home();
  if (!base) return base;
  return *base / kAppFolder;
}

PathService::Folder PathService::app_data_dir() const {
  auto base = data_home();
  if (!base) return base;
  return *base / kAppFolder;
}

PathService::Folder PathService::documents() const {
  return user_dir("XDG_DOCUMENTS_DIR", "Documents");
}

PathService::Folder PathService::desktop() const { return user_dir("XDG_DESKTOP_DIR", "Desktop"); }

PathService::Folder PathService::user_dir(std::string_view key, std::string_view fallback) const {
  // The home folder is required even when the file would give an absolute path, since
  // user_dir_from() needs it to expand "$HOME" and to recognise a disabled folder.
  auto h = home();
  if (!h) return h;
  if (auto config = config_home()) {
    std::ifstream in(*config / "user-dirs.dirs", std::ios::binary);
    if (in) {
      // One byte more than the limit is requested so that an oversized file shows itself: 65536
      // bytes are parsed, while 65537 read means the file is skipped and the fallback used.
      std::string text(kMaxUserDirsBytes + 1, '\0');
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
      // Reading a shorter file ends in a failed stream state, but gcount() still gives the bytes
      // received; the unused tail is cut off here.
      text.resize(static_cast<std::size_t>(in.gcount()));
      if (text.size() <= kMaxUserDirsBytes) {
        if (auto dir = user_dir_from(text, key, *h)) return *dir;
      }
    }
  }
  return *h / fallback;
}

std::optional<fs::path> user_dir_from(std::string_view user_dirs, std::string_view key,
                                      const fs::path& home) {
  std::optional<fs::path> found;
  while (!user_dirs.empty()) {
    const std::size_t end = user_dirs.find('\n');
    std::string_view line = trim(user_dirs.substr(0, end));
    // A last line without '\n' leaves `end` at npos, and the empty view then ends the loop.
    user_dirs = end == std::string_view::npos ? std::string_view() : user_dirs.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    // The whole name must match, so XDG_DOCUMENTS_DIRS is not taken for XDG_DOCUMENTS_DIR.
    if (eq == std::string_view::npos || trim(line.substr(0, eq)) != key) continue;
    const std::optional<std::string> value = unquote(trim(line.substr(eq + 1)));
    // An unusable line is skipped without touching `found`, so an earlier good line for the same
    // key still holds.
    if (!value) continue;
    fs::path dir;
    if (value->starts_with("$HOME")) {
      std::string_view rest = std::string_view(*value).substr(5);
      if (!rest.empty() && rest.front() != '/') continue;  // "$HOMEX" is no home
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      // The leading slashes had to go first: joining an absolute path with `/` would discard
      // `home`. "$HOME//a" thus becomes <home>/a.
      dir = rest.empty() ? home : home / rest;
    } else if (value->starts_with('/')) {
      dir = *value;
    } else {
      continue;
    }
    // A place set to the home folder itself is how the desktop turns it off.
    const bool is_home = (dir / "").lexically_normal() == (home / "").lexically_normal();
    // Both sides were compared with a trailing slash, so /home/ann and /home/ann/ are equal.
    // Assigning nullopt also undoes an earlier line: "$HOME/a" followed by "$HOME" yields none.
    found = is_home ? std::nullopt : std::optional<fs::path>(dir);
  }
  return found;
}

}  // namespace velmo::runtime
