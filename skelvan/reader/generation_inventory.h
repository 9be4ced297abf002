// GenerationInventory: the searcher generations of one reader that are
// still alive.
//
// Every searcher holds the shared handle its generation got when it was
// tracked here, and the inventory keeps only a weak reference: a generation
// is listed exactly while some searcher of it exists. Any thread may track
// and list at once.
#ifndef SKELVAN_READER_GENERATION_INVENTORY_H_
#define SKELVAN_READER_GENERATION_INVENTORY_H_

#include <memory>
#include <mutex>
#include <vector>

#include "skelvan/core/searcher.h"

namespace skelvan::reader {

class GenerationInventory {
 public:
  GenerationInventory() = default;
  GenerationInventory(const GenerationInventory&) = delete;
  GenerationInventory& operator=(const GenerationInventory&) = delete;

  // Registers `generation` and returns the handle that keeps it listed.
  // Entries of dead generations are dropped on the way, so the inventory
  // stays as small as the set of live searchers.
  std::shared_ptr<const core::SearcherGeneration> track(core::SearcherGeneration generation);

  // The generations alive now, in the order they were tracked. The handles
  // keep them alive while held: drop them soon.
  std::vector<std::shared_ptr<const core::SearcherGeneration>> list() const;

 private:
  mutable std::mutex mutex_;                                                // guards generations_
  std::vector<std::weak_ptr<const core::SearcherGeneration>> generations_;  // tracked, in order
};

}  // namespace skelvan::reader

#endif  // SKELVAN_READER_GENERATION_INVENTORY_H_
