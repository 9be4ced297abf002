#include "skelvan/index/garbage_collect.h"

#include <string>
#include <unordered_set>

#include "skelvan/index/index_meta.h"

namespace skelvan::index {

SkelvanResult<directory::GarbageCollectionResult> garbage_collect_files(
    const directory::ManagedDirectory& dir, const SegmentMetaInventory& inventory) {
  // The living set is computed by the collection under the meta lock, so a
  // segment a reader is opening at that moment is still listed, and the
  // commit read is the one on disk: once every handle that held its metas
  // is gone (a writer closed), "meta.json" alone still names its files.
  return dir.collect_garbage(
      [&dir, &inventory]() -> SkelvanResult<std::unordered_set<std::string>> {
        SkelvanResult<IndexMeta> committed = load_metas(dir, inventory);
        if (!committed) return std::unexpected(std::move(committed.error()));
        std::unordered_set<std::string> living;
        for (const SegmentMeta& meta : inventory.all()) {
          living.merge(meta.list_files());
        }
        living.insert(std::string(directory::kMetaFilepath));
        return living;
      });
}

}  // namespace skelvan::index
