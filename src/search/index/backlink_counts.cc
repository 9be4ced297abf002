#include "search/index/backlink_counts.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "search/index/task_database.h"

namespace velmo::search::index {
namespace {

uint64_t hash_of(std::string_view path) { return XXH3_64bits(path.data(), path.size()); }

uint32_t tag_of(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

// Whether the table keeps `path`: a count of 0 reads the same absent, and
// no note path comes near the 4 GB a slot can measure.
bool kept(std::string_view path, uint32_t count) { return count != 0 && path.size() <= UINT32_MAX; }

}  // namespace

PathCountTable::PathCountTable(const db::BacklinkCountMap& counts) {
  for (const auto& [path, count] : counts) add(path, count);
}

PathCountTable::PathCountTable(const vault::PackedStrings& paths,
                               std::span<const uint32_t> counts) {
  // Sized once for the paths it keeps: grown by doubling, the table placed
  // every path again at each of some eight doublings and copied its keys as
  // often, 30 to 40 ms for a first scan's 80,000 targets, between the
  // scan's commit and its end.
  size_t kept_paths = 0, kept_bytes = 0;
  for (size_t i = 0; i < counts.size(); ++i) {
    if (!kept(paths[i], counts[i])) continue;
    ++kept_paths;
    kept_bytes += paths[i].size();
  }
  reserve(kept_paths, kept_bytes);
  for (size_t i = 0; i < counts.size(); ++i) add(paths[i], counts[i]);
}

void PathCountTable::reserve(size_t paths, size_t bytes) {
  size_t slots = kMinSlots;
  while (slots < 2 * (paths + 1)) slots *= 2;  // as many as add leaves room for
  slots_.assign(slots, Slot{});
  keys_.reserve(bytes);
}

void PathCountTable::add(std::string_view path, uint32_t count) {
  if (!kept(path, count)) return;
  if (2 * (used_ + 1) > slots_.size()) grow();
  const uint64_t hash = hash_of(path);
  Slot& slot = slots_[position_of(path, hash)];
  if (slot.count != 0) {
    slot.count = count > UINT32_MAX - slot.count ? UINT32_MAX : slot.count + count;
    return;
  }
  slot = Slot{.key_at = keys_.size(),
              .key_size = static_cast<uint32_t>(path.size()),
              .tag = tag_of(hash),
              .count = count};
  keys_.append(path);
  ++used_;
}

size_t PathCountTable::position_of(std::string_view path, uint64_t hash) const {
  const uint32_t tag = tag_of(hash);
  const size_t mask = slots_.size() - 1;
  // At most half the slots are used, so an empty one ends every probe.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.count == 0) return at;
    if (slot.tag == tag && slot.key_size == path.size() &&
        std::memcmp(keys_.data() + slot.key_at, path.data(), path.size()) == 0) {
      return at;
    }
  }
}

void PathCountTable::grow() {
  const std::vector<Slot> previous =
      std::exchange(slots_, std::vector<Slot>(std::max(kMinSlots, 2 * slots_.size())));
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : previous) {
    if (slot.count == 0) continue;
    const uint64_t hash = hash_of(std::string_view(keys_).substr(slot.key_at, slot.key_size));
    size_t at = hash & mask;
    while (slots_[at].count != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

uint32_t PathCountTable::get(std::string_view path) const {
  if (slots_.empty()) return 0;
  return slots_[position_of(path, hash_of(path))].count;
}

BacklinkCounts::BacklinkCounts() : shared_(std::make_shared<Shared>()) {}

uint32_t BacklinkCounts::get(std::string_view path) const {
  std::shared_lock lock(shared_->mu);
  return shared_->counts.get(path);
}

void BacklinkCounts::refresh(TaskDatabase* database) const {
  if (database == nullptr) return;
  PathCountTable table;
  {
    std::lock_guard lock(database->mu);
    const auto read = database->db.visit_backlink_counts(
        [&](std::string_view path, uint32_t count) { table.add(path, count); });
    if (!read) table = PathCountTable();
  }
  replace(std::move(table));
}

void BacklinkCounts::replace(db::BacklinkCountMap counts) const { replace(PathCountTable(counts)); }

void BacklinkCounts::replace(PathCountTable table) const {
  std::unique_lock lock(shared_->mu);
  std::swap(shared_->counts, table);
  // The old table is freed after the lock goes.
  lock.unlock();
}

}  // namespace velmo::search::index
