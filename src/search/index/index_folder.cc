#include "search/index/index_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <system_error>
#include <thread>

#include "error/diagnostics.h"
#include "frontmatter/unicode_space.h"
#include "vault/text_file.h"

namespace velmo::search::index {
namespace {

namespace fs = std::filesystem;
using skelvan::SkelvanError;

// The version a version file's text names: an unsigned 32-bit decimal number
// after trimming white space, a leading "+" allowed; none for anything else.
std::optional<uint32_t> parse_version(std::string_view text) {
  text = frontmatter::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

AppError io_error(const std::error_code& ec) {
  return AppError::io(IoError::from_errno(ec.value()));
}

Result<void> create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

Result<void> write_version_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(AppError::io(IoError::from_errno(errno)));
  const std::string text = std::to_string(kIndexVersion);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int write_errno = errno;
  if (::close(fd) != 0 && written) return std::unexpected(AppError::io(IoError::from_errno(errno)));
  if (!written) return std::unexpected(AppError::io(IoError::from_errno(write_errno)));
  return {};
}

void remove_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace

Result<void> ensure_index_version(const fs::path& folder) {
  std::optional<uint32_t> found;
  if (auto text = vault::read_text_file(folder / kIndexVersionFile)) found = parse_version(*text);
  if (found == kIndexVersion) return {};
  const std::string found_text = found ? "Some(" + std::to_string(*found) + ")" : "None";
  diag("indexer", "index version " + found_text + " != " + std::to_string(kIndexVersion) +
                      "; rebuilding " + folder.string());
  remove_folder(folder);
  if (auto made = create_folder(folder); !made) return made;
  return write_version_file(folder / kIndexVersionFile);
}

Result<skelvan::index::Index> open_index(const fs::path& folder, const SearchSchema& schema) {
  auto directory = skelvan::directory::MmapDirectory::open(folder);
  if (!directory) {
    return std::unexpected(AppError::generic(
        "skelvan open: " + SkelvanError::open_directory_error(directory.error()).to_string()));
  }
  auto index = skelvan::index::Index::open_or_create(std::move(*directory), schema.schema);
  if (!index)
    return std::unexpected(AppError::generic("skelvan index: " + index.error().to_string()));
  return std::move(*index);
}

Result<skelvan::index::Index> open_index_folder(const fs::path& folder,
                                                const SearchSchema& schema) {
  if (auto checked = ensure_index_version(folder); !checked)
    return std::unexpected(checked.error());
  auto index = open_index(folder, schema);
  if (index) return index;
  diag("indexer", "index dir incompatible (" + index.error().message() + "); wiping " +
                      folder.string() + " and rebuilding");
  remove_folder(folder);
  if (auto checked = ensure_index_version(folder); !checked)
    return std::unexpected(checked.error());
  return open_index(folder, schema);
}

Result<skelvan::writer::IndexWriter> open_writer(const skelvan::index::Index& index,
                                                 WriterLockWait wait) {
  for (int attempt = 1;; ++attempt) {
    // Merges wait for processor time nobody else wants: during a vault's
    // first scan on a machine with few cores they would otherwise take a
    // share from the indexing workers and the task thread that feeds them,
    // for work nothing waits for; they catch up as soon as the scan rests.
    // Closing the writer stops a running merge instead of waiting for it.
    auto writer = skelvan::writer::IndexWriter::open(index, kWriterBudgetBytes,
                                                     skelvan::common::ThreadPriority::kIdle);
    if (writer) return std::move(*writer);
    const bool lock_held = writer.error().kind() == SkelvanError::Kind::kLockFailure;
    if (!lock_held || attempt >= wait.attempts) {
      return std::unexpected(AppError::generic("skelvan writer: " + writer.error().to_string()));
    }
    std::this_thread::sleep_for(wait.pause);
  }
}

}  // namespace velmo::search::index
