// save_metas: the one writer of "meta.json".
#ifndef SKELVAN_INDEX_SAVE_METAS_H_
#define SKELVAN_INDEX_SAVE_METAS_H_

#include "skelvan/directory/directory.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/index_meta.h"

namespace skelvan::index {

// Writes `meta` as "meta.json" of `directory`: its exact text (the indented
// JSON and one line feed) replaces the file atomically, after a folder sync
// that makes every file written before durable, so the new file never names
// a segment file that could vanish in a crash; a second folder sync then
// makes the replacement itself durable, so that once this returns the old
// file cannot come back and name segments garbage collection is about to
// delete. Through a managed directory the write also registers "meta.json"
// as managed. A failure of any step is an IoError; a failed first sync
// leaves "meta.json" untouched, a failed second one leaves the new file in
// place but the commit not known durable. Nothing is retried.
SkelvanResult<void> save_metas(const IndexMeta& meta, const directory::Directory& directory);

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_SAVE_METAS_H_
