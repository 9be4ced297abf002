#include "search/index/file_stamp.h"

#include <sys/stat.h>

namespace velmo::search::index {

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

IndexedStamps::IndexedStamps() : shared_(std::make_shared<Shared>()) {}

void IndexedStamps::record(std::string_view path, std::optional<FileStamp> stamp) const {
  std::lock_guard lock(shared_->mu);
  if (stamp) {
    shared_->stamps.insert_or_assign(std::string(path), *stamp);
  } else {
    shared_->stamps.erase(std::string(path));
  }
}

void IndexedStamps::forget(std::string_view path) const {
  std::lock_guard lock(shared_->mu);
  shared_->stamps.erase(std::string(path));
}

// The sets are built before the lock is taken: a vault's worth of paths.
void IndexedStamps::retain(std::span<const std::string> paths) const {
  retain_set(std::unordered_set<std::string_view>(paths.begin(), paths.end()));
}

void IndexedStamps::retain(const vault::PackedStrings& paths) const {
  std::unordered_set<std::string_view> keep;
  keep.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) keep.insert(paths[i]);
  retain_set(keep);
}

void IndexedStamps::retain_set(const std::unordered_set<std::string_view>& keep) const {
  std::lock_guard lock(shared_->mu);
  std::erase_if(shared_->stamps, [&](const auto& entry) { return !keep.contains(entry.first); });
}

StampMap IndexedStamps::snapshot() const {
  std::lock_guard lock(shared_->mu);
  return shared_->stamps;
}

}  // namespace velmo::search::index
