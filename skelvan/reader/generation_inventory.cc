/*
 * Keeps weak references to searcher generations under a mutex; track prunes dead entries as it
 * adds one, and list returns strong handles to the rest.
 */
#include "skelvan/reader/generation_inventory.h"

#include <algorithm>
#include <utility>

namespace skelvan::reader {

std::shared_ptr<const core::SearcherGeneration> GenerationInventory::track(
    core::SearcherGeneration generation) {
  auto tracked = std::make_shared<const core::SearcherGeneration>(std::move(generation));
  std::lock_guard lock(mutex_);
  std::erase_if(generations_, [](const auto& entry) { return entry.expired(); });
  generations_.push_back(tracked);
  return tracked;
}

std::vector<std::shared_ptr<const core::SearcherGeneration>> GenerationInventory::list() const {
  std::vector<std::shared_ptr<const core::SearcherGeneration>> live;
  std::lock_guard lock(mutex_);
  live.reserve(generations_.size());
  for (const auto& entry : generations_) {
    // Testing and taking the handle are one step, so a generation can't die in between.
    if (auto generation = entry.lock()) live.push_back(std::move(generation));
  }
  return live;
}

}  // namespace skelvan::reader
