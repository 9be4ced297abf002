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
#include <vector>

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

// Note path -> stamp, laid out for a vault's worth of paths kept for as long
// as the vault is open: the paths end to end in one buffer, one fixed-size
// entry per path and an open-addressing index of entry positions. A node map
// of strings cost some 140 bytes a note beside its 40-byte path.
class StampTable {
 public:
  // The path's stamp; none when the table holds no entry for it.
  std::optional<FileStamp> find(std::string_view path) const;
  // Stores `stamp` for `path`, replacing the entry it had.
  void put(std::string_view path, const FileStamp& stamp);
  // Removes the path's entry, if any.
  void erase(std::string_view path);
  // Makes room for `count` entries in all whose paths take `path_bytes`, so
  // that putting them grows nothing: a first scan puts a vault's worth one
  // by one, and each doubling copied every path and entry again.
  void reserve(size_t count, size_t path_bytes);
  // Removes every entry whose path `keep` refuses.
  template <class Keep>
  void erase_unless(const Keep& keep) {
    for (uint32_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].live() && !keep(path_of(entries_[i]))) erase_entry(i);
    }
    compact_if_sparse();
  }
  // Entries held.
  size_t size() const { return live_; }
  // A copy of every entry.
  StampMap to_map() const;

 private:
  struct Entry {
    uint64_t size;
    int64_t modified_sec;
    uint32_t modified_nsec;
    uint32_t path_at;    // the path's first byte in paths_
    uint32_t path_size;  // its bytes; kErasedPath once the entry is erased
    uint32_t hash;       // the path's hash, low half, checked before its bytes

    bool live() const { return path_size != kErasedPath; }
  };
  static constexpr uint32_t kErasedPath = UINT32_MAX;
  // Slots hold an entry's position, or one of these.
  static constexpr uint32_t kEmptySlot = UINT32_MAX;
  static constexpr uint32_t kErasedSlot = UINT32_MAX - 1;

  std::string_view path_of(const Entry& entry) const {
    return {paths_.data() + entry.path_at, entry.path_size};
  }
  // The slot holding the path's entry, or none.
  std::optional<size_t> slot_of(std::string_view path, uint32_t hash) const;
  void erase_entry(uint32_t position);
  // Rebuilds the buffer, the entries and the index from the live entries
  // once erased ones make up half of them; `room` more entries fit after.
  void compact_if_sparse();
  void rebuild(size_t room);

  std::string paths_;            // every entry's path, erased ones too until compacted
  std::vector<Entry> entries_;   // in the order they were put
  std::vector<uint32_t> slots_;  // a power of two long, at most half used (erased count)
  size_t live_ = 0;              // entries not erased
  size_t used_slots_ = 0;        // slots not empty, erased ones included
};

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
  // Makes room for `count` entries in all (StampTable::reserve).
  void reserve(size_t count, size_t path_bytes) const;
  // Keeps only the entries whose path is in `paths`.
  void retain(std::span<const std::string> paths) const;
  void retain(const vault::PackedStrings& paths) const;
  // A copy of every entry.
  StampMap snapshot() const;

 private:
  struct Shared {
    std::mutex mu;      // guards stamps
    StampTable stamps;  // note path -> stamp
  };
  // Keeps only the entries whose path is in `keep`.
  void retain_set(const std::unordered_set<std::string_view>& keep) const;

  std::shared_ptr<Shared> shared_;  // shared by every copy
};

}  // namespace velmo::search::index

#endif  // VELMO_SEARCH_INDEX_FILE_STAMP_H_
