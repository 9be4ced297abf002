#include "shell/app_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "error/diagnostics.h"
#include "vault/atomic_write.h"

namespace velmo::shell {
namespace app_settings {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Nothing the program writes nests; deeper files are read as damaged, which
// keeps the JSON library's recursive writer far from the stack's end.
constexpr int kMaxDepth = 64;

// What reading the file found.
struct FileText {
  enum class State { kMissing, kUnreadable, kRead } state;
  std::string text;
};

// Only a regular file is read. A pipe or device placed under the name is
// opened without waiting (O_NONBLOCK) and then refused, so neither a reader
// nor a write, which holds the settings lock, can hang on it.
FileText read_text(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return {errno == ENOENT ? FileText::State::kMissing : FileText::State::kUnreadable, {}};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {FileText::State::kUnreadable, {}};
  }
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return {FileText::State::kUnreadable, {}};
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {FileText::State::kRead, std::move(text)};
}

// The text's top-level object, or none.
std::optional<Json> parse_object(const std::string& text) {
  bool too_deep = false;
  Json::parser_callback_t watch_depth = [&](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxDepth) too_deep = true;
    return !too_deep;
  };
  Json value = Json::parse(text, watch_depth, /*allow_exceptions=*/false);
  if (too_deep || value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Renames a damaged file to "<name>.bak", saying so on the diagnostic line.
void set_aside(const fs::path& file) {
  const std::string name = file.filename().string();
  diag("settings", name + " is unreadable; keeping it as " + name + ".bak");
  fs::path backup = file;
  backup += ".bak";
  if (std::rename(file.c_str(), backup.c_str()) != 0) {
    diag("settings", std::string("couldn't keep it: ") + std::strerror(errno));
  }
}

}  // namespace

Result<fs::path> path(const runtime::PathService& paths) {
  auto folder = paths.app_config_dir();
  if (!folder)
    return std::unexpected(AppError::generic("No app config directory: " + folder.error()));
  return *folder / "settings.json";
}

std::optional<Json> read(const fs::path& file) {
  FileText found = read_text(file);
  if (found.state != FileText::State::kRead) return std::nullopt;
  return parse_object(found.text);
}

bool bool_or(const fs::path& file, std::string_view key, bool fallback) {
  const std::optional<Json> settings = read(file);
  if (!settings) return fallback;
  auto it = settings->find(key);
  if (it == settings->end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

Result<void> write_key(const fs::path& file, std::string_view key, Json value) {
  std::lock_guard lock(write_lock());
  FileText found = read_text(file);
  Json settings = Json::object();
  if (found.state == FileText::State::kRead) {
    if (std::optional<Json> object = parse_object(found.text)) {
      settings = std::move(*object);
    } else {
      set_aside(file);
    }
  } else if (found.state == FileText::State::kUnreadable) {
    // A file that is there but cannot be read is kept aside rather than
    // replaced: whatever it holds stays with the person.
    set_aside(file);
  }
  settings[std::string(key)] = std::move(value);

  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return std::unexpected(AppError::io(IoError::from_errno(ec.value())));

  std::string text;
  try {
    text = settings.dump(2);
  } catch (const Json::exception& e) {
    return std::unexpected(AppError::serialization(e.what()));
  }
  if (auto written = vault::write_atomic(file, text); !written) {
    return std::unexpected(AppError::io(written.error()));
  }
  return {};
}

std::mutex& write_lock() {
  static std::mutex lock;  // app_settings::WRITE_LOCK
  return lock;
}

}  // namespace app_settings

namespace capture_shortcut {

std::optional<std::string> configured_under(const std::filesystem::path& file, std::string_view key,
                                            std::string_view fallback) {
  const std::optional<nlohmann::json> settings = app_settings::read(file);
  if (!settings) return std::string(fallback);
  auto it = settings->find(key);
  if (it == settings->end()) return std::string(fallback);
  if (it->is_null()) return std::nullopt;
  if (!it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}

}  // namespace capture_shortcut

}  // namespace velmo::shell
