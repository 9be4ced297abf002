#include "search/index/backlink_counts.h"

#include <xxhash.h>

#include <bit>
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
  size_t used = 0;
  size_t key_bytes = 0;
  for (const auto& [path, count] : counts) {
    if (!kept(path, count)) continue;
    ++used;
    key_bytes += path.size();
  }
  if (used == 0) return;
  slots_.resize(std::bit_ceil(2 * used));
  keys_.reserve(key_bytes);
  const size_t mask = slots_.size() - 1;
  for (const auto& [path, count] : counts) {
    if (!kept(path, count)) continue;
    const uint64_t hash = hash_of(path);
    size_t at = hash & mask;
    while (slots_[at].count != 0) at = (at + 1) & mask;
    slots_[at] = Slot{.key_at = keys_.size(),
                      .key_size = static_cast<uint32_t>(path.size()),
                      .tag = tag_of(hash),
                      .count = count};
    keys_.append(path);
  }
}

uint32_t PathCountTable::get(std::string_view path) const {
  if (slots_.empty()) return 0;
  const uint64_t hash = hash_of(path);
  const uint32_t tag = tag_of(hash);
  const size_t mask = slots_.size() - 1;
  // At most half the slots are used, so an empty one ends every probe.
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.count == 0) return 0;
    if (slot.tag == tag && slot.key_size == path.size() &&
        std::memcmp(keys_.data() + slot.key_at, path.data(), path.size()) == 0) {
      return slot.count;
    }
  }
}

BacklinkCounts::BacklinkCounts() : shared_(std::make_shared<Shared>()) {}

uint32_t BacklinkCounts::get(std::string_view path) const {
  std::shared_lock lock(shared_->mu);
  return shared_->counts.get(path);
}

void BacklinkCounts::refresh(TaskDatabase* database) const {
  if (database == nullptr) return;
  db::BacklinkCountMap fresh;
  {
    std::lock_guard lock(database->mu);
    if (auto counts = database->db.count_backlinks_per_target()) fresh = std::move(*counts);
  }
  replace(std::move(fresh));
}

void BacklinkCounts::replace(db::BacklinkCountMap counts) const {
  // Built before the lock: searches read the old table meanwhile.
  PathCountTable table(counts);
  std::unique_lock lock(shared_->mu);
  std::swap(shared_->counts, table);
  // The old table is freed after the lock goes.
  lock.unlock();
}

}  // namespace velmo::search::index
