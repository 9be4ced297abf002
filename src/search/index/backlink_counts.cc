#include "search/index/backlink_counts.h"

#include <mutex>
#include <string>

#include "search/index/task_database.h"

namespace velmo::search::index {

BacklinkCounts::BacklinkCounts() : shared_(std::make_shared<Shared>()) {}

uint32_t BacklinkCounts::get(std::string_view path) const {
  std::shared_lock lock(shared_->mu);
  auto it = shared_->counts.find(std::string(path));
  return it == shared_->counts.end() ? 0 : it->second;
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
  std::unique_lock lock(shared_->mu);
  shared_->counts.swap(counts);
  // The old map is freed after the lock goes.
  lock.unlock();
}

}  // namespace velmo::search::index
