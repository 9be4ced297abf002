// What the indexer knows of the note files it has indexed: each file's size
// and modification time at the moment it was read. The move commands compare
// these stamps with the files as they are now, so that a move rewrites links
// only in notes the database may not know fully.
#ifndef VELMO_SEARCH_INDEX_FILE_STAMP_H_
#define VELMO_SEARCH_INDEX_FILE_STAMP_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "vault/packed_strings.h"

namespace velmo::search::index {

// A note file as it looked when it was last indexed.
struct FileStamp {
  uint64_t size = 0;           // bytes
  int64_t modified_sec = 0;    // modification time, seconds since the epoch
  uint32_t modified_nsec = 0;  // and nanoseconds within that second

  // The stamp of the file at `path` (absolute; a symbolic link is followed);
  // none when its metadata cannot be read.
  static std::optional<FileStamp> of(const std::filesystem::path& path);

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Note path -> stamp.
using StampMap = std::unordered_map<std::string, FileStamp>;

// The stamps of the notes the indexer task has indexed, shared between the
// task (which writes them) and the commands (which take snapshots). Copies
// share one map. Every operation holds the map's mutex for that operation
// only.
class IndexedStamps {
 public:
  IndexedStamps();

  // Stores `stamp` for `path`; with no stamp, removes the path's entry, so a
  // stale stamp never outlives a file whose metadata could not be read.
  void record(std::string_view path, std::optional<FileStamp> stamp) const;
  // Removes the path's entry.
  void forget(std::string_view path) const;
  // Keeps only the entries whose path is in `paths`.
  void retain(std::span<const std::string> paths) const;
  void retain(const vault::PackedStrings& paths) const;
  // A copy of every entry.
  StampMap snapshot() const;

 private:
  struct Shared {
    std::mutex mu;    // guards stamps
    StampMap stamps;  // note path -> stamp
  };
  // Keeps only the entries whose path is in `keep`.
  void retain_set(const std::unordered_set<std::string_view>& keep) const;

  std::shared_ptr<Shared> shared_;  // shared by every copy
};

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_FILE_STAMP_H_
