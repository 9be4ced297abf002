#include "shell/updater_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <vector>

#include "shell/updater_version.h"
#include "vault/path_parts.h"

namespace velmo::shell::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoVersion = "the bundle has no version";
// An information file is a few kilobytes; anything past this is not one.
constexpr std::size_t kMaxInfoFile = 1 << 20;
constexpr std::string_view kBlanks = " \t\n\r\f\v";

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(archive* a) const { archive_write_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;
using Writer = std::unique_ptr<archive, WriterFree>;

// A reader of `bytes` as a gzip-compressed tar stream, or none.
Reader open_reader(std::string_view bytes) {
  Reader reader(archive_read_new());
  if (!reader) return nullptr;
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return nullptr;
  }
  return reader;
}

std::vector<std::string_view> split(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

bool is_info_file(const std::vector<std::string_view>& parts) {
  return parts.size() == 3 && parts[1] == "Contents" && parts[2] == "Info.plist";
}

// The text between "<string>" and "</string>" after the version key.
std::optional<std::string_view> version_in(std::string_view plist) {
  const auto key = plist.find("<key>CFBundleShortVersionString</key>");
  if (key == std::string_view::npos) return std::nullopt;
  const auto open = plist.find("<string>", key);
  if (open == std::string_view::npos) return std::nullopt;
  const auto start = open + std::string_view("<string>").size();
  const auto close = plist.find("</string>", start);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view value = plist.substr(start, close - start);
  const auto first = value.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return std::string_view();
  return value.substr(first, value.find_last_not_of(kBlanks) - first + 1);
}

// The current entry's data, whole, or none when it is longer than `limit`
// or cannot be read.
std::optional<std::string> read_entry(archive* reader, std::size_t limit) {
  std::string data;
  char block[16384];
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, block, sizeof block);
    if (got < 0) return std::nullopt;
    if (got == 0) return data;
    if (data.size() + static_cast<std::size_t>(got) > limit) return std::nullopt;
    data.append(block, static_cast<std::size_t>(got));
  }
}

// The components of an entry's path with "." and empty ones dropped; none
// for an absolute path or one with a ".." component.
std::optional<std::vector<std::string_view>> safe_parts(std::string_view path) {
  if (path.empty() || path.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> kept;
  for (std::string_view part : split(path)) {
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") kept.push_back(part);
  }
  return kept;
}

// Whether a symbolic link at depth `depth` below the bundle's root (the
// number of folders between the root and the link) with target `target`
// stays inside the bundle. Only targets that climb first and then descend
// are accepted: every link then resolves inside, whatever the links it
// passes through.
bool link_stays_inside(std::string_view target, std::size_t depth) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t climbs = 0;
  bool descended = false;
  for (std::string_view part : split(target)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (descended) return false;
      ++climbs;
    } else {
      descended = true;
    }
  }
  return climbs <= depth;
}

// The path below `into` of an entry whose parts begin with the bundle's
// folder; none when they do not.
std::optional<fs::path> target_of(const std::vector<std::string_view>& parts,
                                  std::string_view folder, const fs::path& into) {
  if (parts.empty() || parts.front() != folder) return std::nullopt;
  fs::path target = into;
  for (std::size_t i = 1; i < parts.size(); ++i) target /= fs::path(parts[i]);
  return target;
}

std::string archive_text(archive* a, std::string_view what) {
  const char* reason = archive_error_string(a);
  return fmt::format("{}: {}", what, reason != nullptr ? reason : "unknown error");
}

std::expected<void, std::string> copy_data(archive* reader, archive* writer) {
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK) return std::unexpected(archive_text(reader, "unreadable entry"));
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) {
      return std::unexpected(archive_text(writer, "unwritable entry"));
    }
  }
}

}  // namespace

std::expected<ArchivedBundle, std::string> read_archived_bundle(std::string_view archive) {
  Reader reader = open_reader(archive);
  if (!reader) return std::unexpected(std::string(kNoVersion));
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) continue;
    auto parts = split(name);
    if (!is_info_file(parts)) continue;
    auto text = read_entry(reader.get(), kMaxInfoFile);
    if (!text || !vault::is_valid_utf8(*text)) break;
    auto version = version_in(*text);
    if (!version) break;
    return ArchivedBundle{std::string(parts[0]), std::string(*version)};
  }
  return std::unexpected(std::string(kNoVersion));
}

Result<void> check_bundle_version(std::string_view archive, std::string_view announced,
                                  std::string_view running) {
  auto bundle = read_archived_bundle(archive);
  if (!bundle) return std::unexpected(AppError::generic("Update failed: " + bundle.error()));
  if (bundle->version != announced) {
    return std::unexpected(AppError::generic(fmt::format(
        "Update refused: it was announced as {} but contains {}", announced, bundle->version)));
  }
  if (!is_newer(bundle->version, running)) {
    return std::unexpected(AppError::generic(
        fmt::format("Update refused: {} isn't newer than {}", bundle->version, running)));
  }
  return {};
}

std::expected<void, std::string> unpack_bundle(std::string_view archive, std::string_view folder,
                                               const fs::path& into) {
  Reader reader = open_reader(archive);
  Writer writer(archive_write_disk_new());
  if (!reader || !writer) return std::unexpected("the archive cannot be read");
  // Never write through a symbolic link, and never outside through "..";
  // absolute paths are refused below, before the path is rebased on `into`.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME);
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) return std::unexpected(archive_text(reader.get(), "bad archive"));
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw != nullptr ? raw : "";
    auto parts = safe_parts(name);
    if (!parts) return std::unexpected("refused entry " + name);
    auto target = target_of(*parts, folder, into);
    if (!target) continue;  // not part of the bundle

    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink != nullptr) {
      auto link_parts = safe_parts(hardlink);
      auto link_target = link_parts ? target_of(*link_parts, folder, into) : std::nullopt;
      if (!link_target) return std::unexpected("refused hard link " + name);
      archive_entry_set_hardlink(entry, link_target->c_str());
    } else {
      const mode_t type = archive_entry_filetype(entry);
      if (type == AE_IFLNK) {
        const char* link = archive_entry_symlink(entry);
        // The link's folder lies parts.size() - 2 folders below the root.
        const std::size_t depth = parts->size() >= 2 ? parts->size() - 2 : 0;
        if (link == nullptr || parts->size() < 2 || !link_stays_inside(link, depth)) {
          return std::unexpected("refused link " + name);
        }
      } else if (type != AE_IFDIR && (type != AE_IFREG || parts->size() < 2)) {
        return std::unexpected("refused special file " + name);
      }
      const mode_t owner = type == AE_IFDIR ? 0700 : 0600;
      archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0755) | owner);
    }
    archive_entry_set_pathname(entry, target->c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      return std::unexpected(archive_text(writer.get(), "cannot write " + name));
    }
    if (archive_entry_size(entry) > 0) {
      if (auto copied = copy_data(reader.get(), writer.get()); !copied) return copied;
    }
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      return std::unexpected(archive_text(writer.get(), "cannot finish " + name));
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    return std::unexpected(archive_text(writer.get(), "cannot finish the bundle"));
  }
  return {};
}

}  // namespace velmo::shell::updater
