/*
 * Keeps a saved list of the files created through a wrapped directory, gives written files a
 * footer and deletes listed files that nothing needs. wrap loads the list, open_write and
 * atomic_write add a name before they touch the file, and collect_garbage drops names after their
 * files are gone. Copies share the set and its mutex, so a name registered through one copy is
 * seen by the others. On the way back, open_read cuts off the footer that termination appended,
 * while atomic_read and atomic_write move plain content.
 */
#include "skelvan/directory/managed_directory.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "skelvan/common/debug_text.h"
#include "skelvan/common/utf8.h"
#include "skelvan/directory/footer.h"
#include "skelvan/json/json_read.h"
#include "skelvan/json/json_text.h"
#include "skelvan/json/json_value.h"

namespace skelvan::directory {
namespace {

// Names the engine's private files start with; they are never managed.
bool is_private_name(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Whether collection may ever delete `name`: a plain file name inside the
// index folder. Anything else in ".managed.json" is damage or a crafted
// entry (an absolute path, "..", a sub-path, a NUL that would cut the name).
bool is_collectable_name(std::string_view name) {
  // The leading-dot test also rules out "." and "..", so they need no check of their own.
  return !name.empty() && !is_private_name(name) && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A single item that is not a string fails the whole list, while a string that is not a plain file
// name is skipped without an error. Duplicates collapse in the set.
json::JsonResult<std::unordered_set<std::string>> parse_managed_list(std::string_view text) {
  auto value = json::parse_json(text);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_array()) return std::unexpected(json::invalid_type(*value, "a sequence"));
  std::unordered_set<std::string> names;
  for (const json::JsonValue& item : value->items()) {
    if (!item.is_string()) return std::unexpected(json::invalid_type(item, "path string"));
    // A skipped name also leaves the file on disk at the next save, because a save writes out the
    // whole set.
    if (is_collectable_name(item.string_value())) names.insert(item.string_value());
  }
  return names;
}

// The hash set has no fixed order, so callers that show or compare names need this.
std::vector<std::string> sorted(const std::unordered_set<std::string>& names) {
  std::vector<std::string> out(names.begin(), names.end());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Takes no lock: the caller holds the mutex that guards the set, or an insert on another thread
// could break the iteration. Each save writes the full list, not a difference.
IoResult<void> save_managed_paths(const Directory& directory,
                                  const std::unordered_set<std::string>& managed_paths) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const std::string& name : managed_paths) {
    // JSON text is UTF-8, so a name with other bytes could not be read back unchanged. The check
    // runs before any write, which leaves the previous list in place.
    if (!common::is_valid_utf8(name)) {
      return std::unexpected(IoError::invalid_data(
          fmt::format("a managed path is not valid UTF-8: {}", debug_quoted(name))));
    }
    list.push_back(name);
  }
  std::string text = json::to_compact_json(list);
  text.push_back('\n');
  return directory.atomic_write(std::string(kManagedFilepath), common::as_byte_span(text));
}

SkelvanResult<ManagedDirectory> ManagedDirectory::wrap(std::unique_ptr<Directory> directory) {
  auto meta = std::make_shared<MetaInformation>();
  auto content = directory->atomic_read(std::string(kManagedFilepath));
  if (content) {
    const std::string text = common::to_utf8_lossy(*content);
    auto names = parse_managed_list(text);
    if (!names) {
      return std::unexpected(SkelvanError::data_corruption(DataCorruption(
          std::string(kManagedFilepath),
          fmt::format("Managed file cannot be deserialized: {}. ", names.error().debug_string()))));
    }
    meta->managed_paths = std::move(*names);
  } else if (content.error().kind() == OpenReadError::Kind::kIncompatibleIndex) {
    return std::unexpected(SkelvanError::incompatible_index(content.error().incompatibility()));
  } else if (content.error().kind() != OpenReadError::Kind::kFileDoesNotExist) {
    // Only a missing list goes on with an empty set. Starting empty after another read failure
    // would let the next save replace the existing list and lose track of its files.
    return std::unexpected(SkelvanError::open_read_error(std::move(content.error())));
  }
  return ManagedDirectory(std::move(directory), std::move(meta));
}

// The source must still own its directory: one that was moved from holds a null pointer here.
ManagedDirectory::ManagedDirectory(const ManagedDirectory& other)
    : directory_(other.directory_->box_clone()), meta_informations_(other.meta_informations_) {}

ManagedDirectory& ManagedDirectory::operator=(const ManagedDirectory& other) {
  if (this != &other) {
    directory_ = other.directory_->box_clone();
    meta_informations_ = other.meta_informations_;
  }
  return *this;
}

IoResult<void> ManagedDirectory::register_file_as_managed(const std::filesystem::path& path) const {
  const std::string& name = path.native();
  if (is_private_name(name)) return {};
  // Held through the save and the sync. If two threads saved without it, the older list, lacking
  // the newer name, could land last.
  std::unique_lock lock(meta_informations_->mutex);
  auto& managed = meta_informations_->managed_paths;
  if (!managed.insert(name).second) return {};
  // Saving before the caller creates the file means a crash in between leaves a listed name
  // without a file, which a collection clears up. The other order could leave a file that no list
  // mentions.
  if (auto saved = save_managed_paths(*directory_, managed); !saved) return saved;
  // The first managed file has just created ".managed.json": make its folder
  // entry durable.
  if (managed.size() > 1) return {};
  // Also reached after a collection has emptied the set, since the next insert brings the size
  // back to 1.
  return directory_->sync_directory();
}

// Works in three phases: choose under both locks, delete without them, then update the set and the
// list under the write lock. get_living_files runs with the mutex held for reading, so it must not
// register a file through this directory or a copy, which would deadlock. It must return names
// spelled exactly as they were registered.
SkelvanResult<GarbageCollectionResult> ManagedDirectory::collect_garbage(
    const std::function<SkelvanResult<std::unordered_set<std::string>>()>& get_living_files) const {
  std::vector<std::string> candidates;
  {
    // Registration needs this mutex exclusively, so no name can join the set between the call for
    // living files and the comparison. A file registered in that gap would look dead.
    std::shared_lock read_lock(meta_informations_->mutex);
    auto meta_lock = directory_->acquire_lock(kMetaLock);
    if (!meta_lock) {
      return std::unexpected(
          SkelvanError::lock_failure(std::move(meta_lock.error()), std::nullopt));
    }
    const SkelvanResult<std::unordered_set<std::string>> living = get_living_files();
    if (!living) return std::unexpected(living.error());
    for (const std::string& name : meta_informations_->managed_paths) {
      // The name is checked again because register_file_as_managed turns away only private names:
      // "sub/x" can enter the set there, though wrap would have dropped it.
      if (is_collectable_name(name) && !living->contains(name)) candidates.push_back(name);
    }
    // meta_lock goes first, then the read lock.
  }

  GarbageCollectionResult result;
  for (std::string& name : candidates) {
    auto deleted = directory_->delete_file(name);
    // A missing file must count as deleted, or its name would be tried again at each collection
    // and never leave the list.
    if (deleted || deleted.error().kind() == DeleteError::Kind::kFileDoesNotExist) {
      result.deleted_files.push_back(std::move(name));
    } else {
      result.failed_to_delete_files.push_back(std::move(name));
    }
  }
  if (result.deleted_files.empty()) return result;

  // The set may have grown while no lock was held, so just the deleted names are erased instead of
  // storing back an earlier copy.
  std::unique_lock write_lock(meta_informations_->mutex);
  auto& managed = meta_informations_->managed_paths;
  for (const std::string& name : result.deleted_files) managed.erase(name);
  // The deletions are made durable before the list forgets the names. After a crash between the
  // two steps the list still names files that are gone, and the next collection drops them.
  if (auto synced = directory_->sync_directory(); !synced) {
    return std::unexpected(SkelvanError::io_error(synced.error()));
  }
  if (auto saved = save_managed_paths(*directory_, managed); !saved) {
    return std::unexpected(SkelvanError::io_error(saved.error()));
  }
  return result;
}

std::vector<std::string> ManagedDirectory::managed_paths() const {
  std::shared_lock lock(meta_informations_->mutex);
  return sorted(meta_informations_->managed_paths);
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const {
  return std::make_unique<ManagedDirectory>(*this);
}

// Takes the read lock through managed_paths, so the calling thread must not already hold the
// mutex.
std::string ManagedDirectory::debug_string() const {
  std::string names;
  for (const std::string& name : managed_paths()) {
    if (!names.empty()) names += ", ";
    append_debug_quoted(names, name);
  }
  // Doubled braces print as single ones, so the triple braces give a literal pair around the
  // names.
  return fmt::format(
      "ManagedDirectory {{ directory: {}, meta_informations: RwLock {{ data: MetaInformation {{ "
      "managed_paths: {{{}}} }} }} }}",
      directory_->debug_string(), names);
}

std::expected<std::shared_ptr<const common::FileHandle>, OpenReadError>
ManagedDirectory::get_file_handle(const std::filesystem::path& path) const {
  auto body = open_read(path);
  if (!body) return std::unexpected(std::move(body.error()));
  // Built from this class's open_read, not from the wrapped directory's handle, so the footer is
  // cut off and the format checked here too.
  return std::make_shared<const common::FileSlice>(std::move(*body));
}

std::expected<common::FileSlice, OpenReadError> ManagedDirectory::open_read(
    const std::filesystem::path& path) const {
  auto file = directory_->open_read(path);
  if (!file) return std::unexpected(std::move(file.error()));
  auto extracted = Footer::extract_footer(*file);
  if (!extracted) return std::unexpected(OpenReadError::io_error(extracted.error(), path));
  auto& [footer, body] = *extracted;
  if (!footer.is_compatible()) {
    return std::unexpected(OpenReadError::incompatible_index(
        Incompatibility::index_mismatch(kVersion, footer.version)));
  }
  // body is a reference into extracted, so without the explicit move it would be copied.
  return std::move(body);
}

// The name stays managed. A later collection that does not find it among the living files sees the
// file missing and drops the name.
std::expected<void, DeleteError> ManagedDirectory::delete_file(
    const std::filesystem::path& path) const {
  return directory_->delete_file(path);
}

void ManagedDirectory::release_resident_pages(const std::filesystem::path& path) const {
  directory_->release_resident_pages(path);
}

void ManagedDirectory::release_resident_files(std::span<const std::filesystem::path> paths) const {
  directory_->release_resident_files(paths);
}

void ManagedDirectory::release_resident_range(const std::filesystem::path& path,
                                              std::span<const uint8_t> bytes) const {
  directory_->release_resident_range(path, bytes);
}

// Tells presence only: a file with no valid footer exists here, yet open_read refuses it.
std::expected<bool, OpenReadError> ManagedDirectory::exists(
    const std::filesystem::path& path) const {
  return directory_->exists(path);
}

// The name stays managed even if the open then fails. Private names skip the list but still get a
// footer.
std::expected<FileWriter, OpenWriteError> ManagedDirectory::open_write(
    const std::filesystem::path& path) const {
  if (auto registered = register_file_as_managed(path); !registered) {
    return std::unexpected(OpenWriteError::io_error(registered.error(), path));
  }
  auto writer = directory_->open_write(path);
  if (!writer) return std::unexpected(std::move(writer.error()));
  // Nothing is buffered yet, so taking the writer apart writes nothing.
  auto inner = std::move(*writer).into_inner();
  if (!inner) return std::unexpected(OpenWriteError::io_error(inner.error(), path));
  // The footer is added on termination, so a file whose writer is just dropped lacks it and is
  // refused by open_read.
  return FileWriter(std::make_unique<FooterProxy>(std::move(*inner)));
}

// Nothing is cut off: a file made by open_write would come back with its footer.
std::expected<std::vector<uint8_t>, OpenReadError> ManagedDirectory::atomic_read(
    const std::filesystem::path& path) const {
  return directory_->atomic_read(path);
}

IoResult<void> ManagedDirectory::atomic_write(const std::filesystem::path& path,
                                              std::span<const uint8_t> content) const {
  if (auto registered = register_file_as_managed(path); !registered) return registered;
  return directory_->atomic_write(path, content);
}

IoResult<void> ManagedDirectory::sync_directory() const { return directory_->sync_directory(); }

// This lock belongs to the wrapped directory and is separate from the mutex around the managed
// set; collect_garbage takes both.
std::expected<DirectoryLock, LockError> ManagedDirectory::acquire_lock(const Lock& lock) const {
  return directory_->acquire_lock(lock);
}

SkelvanResult<WatchSubscription> ManagedDirectory::watch(WatchCallback callback) const {
  return directory_->watch(std::move(callback));
}

}  // namespace skelvan::directory
