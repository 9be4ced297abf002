/*
 * Keeps the size and modification time of indexed files in a compact hash table and shares it
 * behind a mutex. A lookup hashes the path, probes slots_ for an entry position and compares the
 * bytes in paths_. Erasing only marks the slot and the entry; rebuild later drops the marked ones,
 * renumbers the rest and sizes the index anew, so no position or path view may be held across it.
 * IndexedStamps adds the locking, and StampTable itself has none.
 */
#include "search/index/file_stamp.h"

#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace velmo::search::index {
namespace {

// The value is kept in 32 bits to fit an Entry and lives only in memory, so it need not be stable
// between runs or platforms.
uint32_t hash_of(std::string_view path) {
  return static_cast<uint32_t>(std::hash<std::string_view>{}(path));
}

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                   static_cast<uint32_t>(st.st_mtim.tv_nsec)};
}

// ---- StampTable ----------------------------------------------------------------

std::optional<size_t> StampTable::slot_of(std::string_view path, uint32_t hash) const {
  if (slots_.empty()) return std::nullopt;
  const size_t mask = slots_.size() - 1;
  // At most half the slots are used, so an empty one ends every probe.
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const uint32_t held = slots_[slot];
    // Reaching an empty slot proves the path absent, because put would have filled it.
    if (held == kEmptySlot) return std::nullopt;
    if (held == kErasedSlot) continue;
    const Entry& entry = entries_[held];
    // Comparing the stored hash first spares most byte comparisons. The entry is live here, since
    // erase_entry marks the slot as well; path_of must not be called on an erased entry, whose
    // size is a marker and not a length.
    if (entry.hash == hash && path_of(entry) == path) return slot;
  }
}

std::optional<FileStamp> StampTable::find(std::string_view path) const {
  const auto slot = slot_of(path, hash_of(path));
  if (!slot) return std::nullopt;
  const Entry& entry = entries_[slots_[*slot]];
  return FileStamp{entry.size, entry.modified_sec, entry.modified_nsec};
}

void StampTable::put(std::string_view path, const FileStamp& stamp) {
  const uint32_t hash = hash_of(path);
  // An update in place leaves the path, the position and the slots alone, so re-indexing a known
  // note never grows the table.
  if (const auto slot = slot_of(path, hash)) {
    Entry& entry = entries_[slots_[*slot]];
    entry.size = stamp.size;
    entry.modified_sec = stamp.modified_sec;
    entry.modified_nsec = stamp.modified_nsec;
    return;
  }
  // Counts the new entry before it goes in, to keep at least half the slots empty. With 16 slots
  // and 8 used, 9 * 2 = 18 exceeds 16, so rebuild(8) runs; with 8 live entries it makes 2 * (8 +
  // 8) = 32 slots. An empty table also comes through here and gets its first 16.
  if ((used_slots_ + 1) * 2 > slots_.size()) rebuild(std::max<size_t>(live_, 8));
  // Positions and path offsets are 32-bit: four billion notes or bytes of
  // paths are far beyond what a process holds for a vault.
  if (entries_.size() >= kErasedSlot || paths_.size() + path.size() >= kErasedPath) {
    std::fputs("stamp table: more paths than 32-bit positions address\n", stderr);
    std::abort();
  }
  const auto position = static_cast<uint32_t>(entries_.size());
  entries_.push_back(Entry{stamp.size, stamp.modified_sec, stamp.modified_nsec,
                           static_cast<uint32_t>(paths_.size()),
                           static_cast<uint32_t>(path.size()), hash});
  paths_.append(path);
  ++live_;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    // An erased slot was already counted in used_slots_, so reusing it adds nothing. Taking the
    // first one is correct only because slot_of has shown that the path is not further along.
    if (slots_[slot] == kEmptySlot) ++used_slots_;
    if (slots_[slot] == kEmptySlot || slots_[slot] == kErasedSlot) {
      slots_[slot] = position;
      return;
    }
  }
}

void StampTable::reserve(size_t count, size_t path_bytes) {
  if (count <= live_) return;
  // For example, 10 live entries and a count of 100 leave room for 90; if the slots do not
  // suffice, the rebuild makes 256, the power of two above 2 * 100.
  const size_t room = count - live_;
  // The rebuild first: it makes its buffers exactly as large as what it keeps.
  if ((used_slots_ + room) * 2 > slots_.size()) rebuild(room);
  entries_.reserve(entries_.size() + room);
  paths_.reserve(paths_.size() + path_bytes);
}

void StampTable::erase(std::string_view path) {
  const auto slot = slot_of(path, hash_of(path));
  if (!slot) return;
  erase_entry(slots_[*slot]);
  compact_if_sparse();
}

// Requires a live entry, whose position is then in exactly one slot. Compaction is left to the
// callers: erase_unless is walking positions, and a rebuild in between would renumber them.
void StampTable::erase_entry(uint32_t position) {
  Entry& entry = entries_[position];
  const size_t mask = slots_.size() - 1;
  for (size_t slot = entry.hash & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] != position) continue;
    // Marked, not emptied: probes for paths placed after it go on past it.
    slots_[slot] = kErasedSlot;
    break;
  }
  entry.path_size = kErasedPath;
  --live_;
}

void StampTable::compact_if_sparse() {
  // With 64 entries this waits until 31 are live. The minimum keeps small tables from being
  // rebuilt after every few erasures.
  if (entries_.size() >= 64 && live_ * 2 < entries_.size()) rebuild(0);
}

void StampTable::rebuild(size_t room) {
  std::string paths;
  std::vector<Entry> entries;
  size_t bytes = 0;
  for (const Entry& entry : entries_) {
    if (entry.live()) bytes += entry.path_size;
  }
  paths.reserve(bytes);
  entries.reserve(live_);
  for (const Entry& entry : entries_) {
    if (!entry.live()) continue;
    Entry moved = entry;
    moved.path_at = static_cast<uint32_t>(paths.size());
    // path_of still reads the old buffer, so paths_ may be replaced only after this loop.
    paths.append(path_of(entry));
    entries.push_back(moved);
  }
  paths_ = std::move(paths);
  entries_ = std::move(entries);
  slots_.assign(std::bit_ceil(std::max<size_t>(2 * (live_ + room), 16)), kEmptySlot);
  const size_t mask = slots_.size() - 1;
  for (uint32_t position = 0; position < entries_.size(); ++position) {
    size_t slot = entries_[position].hash & mask;
    while (slots_[slot] != kEmptySlot) slot = (slot + 1) & mask;
    // The stored hash places the entry again without reading its path, and no comparison is needed
    // because the paths are distinct.
    slots_[slot] = position;
  }
  // The new index has no erased marks, so used and live slots agree again.
  used_slots_ = live_;
}

StampMap StampTable::to_map() const {
  StampMap map;
  map.reserve(live_);
  for (const Entry& entry : entries_) {
    if (!entry.live()) continue;
    map.emplace(path_of(entry), FileStamp{entry.size, entry.modified_sec, entry.modified_nsec});
  }
  return map;
}

// ---- IndexedStamps ---------------------------------------------------------------

IndexedStamps::IndexedStamps() : shared_(std::make_shared<Shared>()) {}

void IndexedStamps::record(std::string_view path, std::optional<FileStamp> stamp) const {
  std::lock_guard lock(shared_->mu);
  if (stamp) {
    shared_->stamps.put(path, *stamp);
  } else {
    shared_->stamps.erase(path);
  }
}

void IndexedStamps::reserve(size_t count, size_t path_bytes) const {
  std::lock_guard lock(shared_->mu);
  shared_->stamps.reserve(count, path_bytes);
}

void IndexedStamps::forget(std::string_view path) const {
  std::lock_guard lock(shared_->mu);
  shared_->stamps.erase(path);
}

// The sets are built before the lock is taken: a vault's worth of paths.
void IndexedStamps::retain(std::span<const std::string> paths) const {
  retain_set(std::unordered_set<std::string_view>(paths.begin(), paths.end()));
}

void IndexedStamps::retain(const vault::PackedStrings& paths) const {
  // Positions, not a set of views: a vault's worth of set nodes cost some
  // 4 MB at the end of a scan.
  const auto listed = vault::PackedStringIndex::of(paths);
  // The callback runs under this lock and reads `paths` through the index, so the caller must
  // leave `paths` unchanged until the call returns.
  std::lock_guard lock(shared_->mu);
  shared_->stamps.erase_unless(
      [&](std::string_view path) { return listed.find(paths, path).has_value(); });
}

void IndexedStamps::retain_set(const std::unordered_set<std::string_view>& keep) const {
  std::lock_guard lock(shared_->mu);
  shared_->stamps.erase_unless([&](std::string_view path) { return keep.contains(path); });
}

StampMap IndexedStamps::snapshot() const {
  // Copying under the lock gives the caller one consistent state to compare with files at leisure,
  // while the indexer goes on recording.
  std::lock_guard lock(shared_->mu);
  return shared_->stamps.to_map();
}

}  // namespace velmo::search::index
