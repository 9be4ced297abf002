// garbage_collect_files: removes the files of an index folder that no live
// segment meta names any more.
#ifndef SKELVAN_INDEX_GARBAGE_COLLECT_H_
#define SKELVAN_INDEX_GARBAGE_COLLECT_H_

#include "skelvan/directory/managed_directory.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/segment_meta.h"

namespace skelvan::index {

// Runs the managed directory's collection with, as living files, every file
// that list_files names for a meta of `inventory` still alive anywhere in the
// process or of a segment "meta.json" commits, and "meta.json". Returns what
// was deleted and what could not be, or the collection's error (a lock
// failure, a failed folder sync or save of the managed list, or a
// "meta.json" that cannot be read or parsed: then nothing is deleted).
SkelvanResult<directory::GarbageCollectionResult> garbage_collect_files(
    const directory::ManagedDirectory& directory, const SegmentMetaInventory& inventory);

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_GARBAGE_COLLECT_H_
