#include "skelvan/index/garbage_collect.h"

#include <string>
#include <unordered_set>

namespace skelvan::index {

SkelvanResult<directory::GarbageCollectionResult> garbage_collect_files(
    const directory::ManagedDirectory& dir, const SegmentMetaInventory& inventory) {
  // The living set is computed by the collection under the meta lock, so a
  // segment a reader is opening at that moment is still listed.
  return dir.collect_garbage([&inventory] {
    std::unordered_set<std::string> living;
    for (const SegmentMeta& meta : inventory.all()) {
      living.merge(meta.list_files());
    }
    living.insert(std::string(directory::kMetaFilepath));
    return living;
  });
}

}  // namespace skelvan::index
