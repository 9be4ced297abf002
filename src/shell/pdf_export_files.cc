/*
 * Decides where an export may write, names its working files and puts the finished result in
 * place. The target that checked_out_path returns is the base for the rest: clear_stale_temps
 * sweeps its folder, temp_sibling derives a hidden name beside it, and measure_sibling derives a
 * second name from that one. The sweep has to come before the export prints, because its name test
 * matches this process's files as well. has_end_marker tells whether a printed file is complete,
 * and finish renames the temporary onto the target or deletes it.
 */
#include "shell/pdf_export_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "error/io_error.h"
#include "vault/path_parts.h"

namespace velmo::shell::pdf_export {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTempInfix = ".velmo-export-";
constexpr std::string_view kMeasureSuffix = ".measure.pdf";
constexpr std::string_view kEndMarker = "%%EOF";
constexpr off_t kEndMarkerWindow = 64;
constexpr std::size_t kMaxNameBytes = 255;

// Lowercases ASCII letters only: an extension is compared byte for byte.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void remove_quietly(const fs::path& path) { ::unlink(path.c_str()); }

std::string errno_text(int errno_value) { return IoError::from_errno(errno_value).text(); }

// Flushes the file at `path` to the storage device.
std::expected<void, std::string> sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const int synced = ::fsync(fd);
  // close() may overwrite errno, so the value fsync left is saved first.
  const int error = errno;
  ::close(fd);
  if (synced != 0) return std::unexpected(errno_text(error));
  return {};
}

}  // namespace

std::expected<fs::path, std::string> checked_out_path(std::string_view path) {
  // A NUL would cut the path short where the system reads it.
  if (path.find('\0') != std::string_view::npos) {
    return std::unexpected("it can only be written to a .pdf file");
  }
  fs::path target(path);
  if (!target.is_absolute()) return std::unexpected("the path isn't absolute");
  // "a/b.pdf/" and "a/b.pdf/." both name b.pdf in a.
  while (target != target.root_path() && (target.filename().empty() || target.filename() == ".")) {
    // Each round drops one trailing part: "/a/b.pdf/." becomes "/a/b.pdf/", then "/a/b.pdf". The
    // root has an empty file name and is its own parent, so without the root test "/" would loop
    // forever.
    target = target.parent_path();
  }
  const std::string name = target.filename().string();
  const auto extension = vault::extension(name);
  if (name.empty() || name == ".." || !extension || ascii_lower(*extension) != "pdf") {
    return std::unexpected("it can only be written to a .pdf file");
  }
  const fs::path folder = target.parent_path();
  std::error_code ec;
  // is_directory follows links, so a folder reached through a link is accepted; only the last part
  // of the path may not be one.
  if (folder.empty() || !fs::is_directory(folder, ec)) {
    return std::unexpected("its folder doesn't exist");
  }
  // Looks at the entry itself, not at what a link points to. A name that isn't taken yet has
  // neither of the refused types and passes.
  const fs::file_status there = fs::symlink_status(target, ec);
  if (there.type() == fs::file_type::directory) return std::unexpected("a folder has that name");
  if (there.type() == fs::file_type::symlink) return std::unexpected("the file there is a link");
  return target;
}

bool is_export_temp_name(std::string_view name) {
  return name.starts_with('.') && name.find(kTempInfix) != std::string_view::npos &&
         name.ends_with(".pdf");
}

void clear_stale_temps(const fs::path& target) {
  std::error_code ec;
  fs::directory_iterator entries(target.parent_path(), ec);
  if (ec) return;
  for (const fs::directory_entry& entry : entries) {
    if (!is_export_temp_name(entry.path().filename().native())) continue;
    // A folder or link with a matching name is left alone; symlink_status keeps a link from
    // passing as the regular file behind it.
    if (entry.symlink_status(ec).type() != fs::file_type::regular) continue;
    remove_quietly(entry.path());
  }
}

fs::path temp_sibling(const fs::path& target) {
  const std::string pid = std::to_string(::getpid());
  // The measuring file's name is the longest: "." "." name infix pid ".pdf"
  // and the measuring suffix.
  const std::size_t room =
      kMaxNameBytes - 2 - kTempInfix.size() - pid.size() - 4 - kMeasureSuffix.size();
  // Bytes are replaced before the cut, because a replacement can be longer: one 0xFF byte becomes
  // three. With a four-digit pid, room is 255 - 2 - 14 - 4 - 4 - 12 = 219 bytes.
  const std::string name = vault::utf8_lossy(target.filename().native());
  return target.parent_path() / ("." + std::string(vault::utf8_prefix(name, room)) +
                                 std::string(kTempInfix) + pid + ".pdf");
}

// Doesn't shorten anything itself; the length limit holds only for a `temp` that temp_sibling
// made.
fs::path measure_sibling(const fs::path& temp) {
  return temp.parent_path() / ("." + temp.filename().native() + std::string(kMeasureSuffix));
}

bool has_end_marker(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool found = false;
  if (::fstat(fd, &info) == 0) {
    // A file of 1007 bytes is read from offset 943; one of 64 bytes or fewer is read whole.
    const off_t from = info.st_size > kEndMarkerWindow ? info.st_size - kEndMarkerWindow : 0;
    char tail[kEndMarkerWindow];
    const ssize_t got = ::pread(fd, tail, sizeof tail, from);
    found = got > 0 && std::string_view(tail, static_cast<std::size_t>(got)).find(kEndMarker) !=
                           std::string_view::npos;
  }
  ::close(fd);
  return found;
}

std::expected<void, std::string> finish(const fs::path& temp, const fs::path& target,
                                        const std::expected<void, std::string>& rendered) {
  if (!rendered) {
    remove_quietly(temp);
    return rendered;
  }
  // The data must reach the device before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (auto synced = sync_file(temp); !synced) {
    remove_quietly(temp);
    return synced;
  }
  // Both names lie in one folder, so the rename replaces an old target in one step and never shows
  // a half-written one.
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    remove_quietly(temp);
    return std::unexpected(errno_text(error));
  }
  return {};
}

}  // namespace velmo::shell::pdf_export
