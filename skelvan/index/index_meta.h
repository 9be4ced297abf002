// IndexMeta: the content of "meta.json", the root record of an index, with
// its exact text and its reader.
//
// The written text (index_meta_text) is the indented JSON form and one line
// feed:
//   {
//     "index_settings": {
//       "docstore_compression": "lz4",
//       "docstore_blocksize": 16384
//     },
//     "segments": [
//       {
//         "segment_id": "1a2b3c4d-...",     (the hyphenated 36-character form)
//         "max_doc": 5,
//         "deletes": null                  (or {"num_deleted_docs", "opstamp"})
//       }
//     ],
//     "schema": [ ... ],
//     "opstamp": 0,
//     "payload": "..."                     (only when present)
//   }
// The temporary-store flag of a segment is never written.
//
// The reader takes members in any order, skips unknown ones, fails on a
// repeated one ("duplicate field `{}`") and, after reading every present
// member, on the first missing required one in declared order ("missing
// field `{}`"). "index_settings" and "payload" may be missing (payload may
// also be null), as may a segment's "deletes". Every record may also be an
// array of its member values in declared order, all of them present except
// the tail of the settings; the top-level array's order is segments,
// index_settings, schema, opstamp, payload.
#ifndef SKELVAN_INDEX_INDEX_META_H_
#define SKELVAN_INDEX_INDEX_META_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/directory/directory.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/index_settings.h"
#include "skelvan/index/segment_meta.h"
#include "skelvan/json/json_read.h"
#include "skelvan/schema/schema.h"

namespace skelvan::index {

// "meta.json" parsed, before its segments are registered in an inventory.
struct UntrackedIndexMeta {
  std::vector<InnerSegmentMeta> segments;  // every flag new and cleared
  IndexSettings index_settings;
  schema::Schema schema;
  OperationStamp opstamp = 0;
  std::optional<std::string> payload;
};

struct IndexMeta {
  IndexSettings index_settings;
  std::vector<SegmentMeta> segments;  // the committed segments, in stored order
  schema::Schema schema;
  OperationStamp opstamp = 0;          // stamp of the last commit; 0 for a new index
  std::optional<std::string> payload;  // the committer's text, if it gave one

  // The meta of a new index: no segments, stamp 0, no payload.
  static IndexMeta for_new_index(schema::Schema schema, IndexSettings settings);

  // Parses `text` and registers each segment record in `inventory`, in file
  // order, only once the whole text has parsed.
  static json::JsonResult<IndexMeta> deserialize(std::string_view text,
                                                 const SegmentMetaInventory& inventory);
};

// The JSON document of `meta`, members in declared order.
nlohmann::ordered_json index_meta_to_json(const IndexMeta& meta);
// The exact text of "meta.json": the indented form and one line feed.
std::string index_meta_text(const IndexMeta& meta);

// Parses the whole of `text` (only blanks may follow the value). A segment
// recording more deleted documents than it has is refused with "There
// cannot be more deleted docs than there are docs.".
json::JsonResult<UntrackedIndexMeta> parse_untracked_index_meta(std::string_view text);

// Reads and parses "meta.json" of `directory` through its atomic_read,
// registering the segments in `inventory`. Errors: OpenReadError carrying the
// directory's error; DataCorruption for "meta.json" with "Meta file does not
// contain valid utf8 file." or "Meta file cannot be deserialized. {reader
// error's debug form}. Content: {the text quoted}".
SkelvanResult<IndexMeta> load_metas(const directory::Directory& directory,
                                    const SegmentMetaInventory& inventory);

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_INDEX_META_H_
