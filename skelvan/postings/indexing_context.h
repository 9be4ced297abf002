// IndexingContext: the in-memory postings of one segment being written.
//
// Every distinct term of the segment is a key of the term index, with its
// recorder (recorder.h) as the value; the recorders' byte lists live in the
// postings arena. Keys are the terms' bytes as the segment writer builds
// them (schema/term.h), with the path's id in place of a JSON path:
//
//   non-JSON field  field id (u32 BE), type code, value bytes
//   JSON field      field id (u32 BE), 'j', path id (u32 BE, see
//                   path_to_unordered_id.h), the value's type code, value bytes
//
// Keys are stored with a 16-bit length: a key over 65,535 bytes is never
// indexed (postings_writer.h drops the token or value).
//
// Indexing allocates nothing but arena pages and, as the term index grows,
// its table. Owned by the one thread that builds the segment.
#ifndef SKELVAN_POSTINGS_INDEXING_CONTEXT_H_
#define SKELVAN_POSTINGS_INDEXING_CONTEXT_H_

#include <cstddef>

#include "skelvan/postings/path_to_unordered_id.h"
#include "skelvan/stacker/arena_hash_map.h"
#include "skelvan/stacker/memory_arena.h"

namespace skelvan::postings {

struct IndexingContext {
  // A context whose term index starts with `table_size` buckets (a power of
  // two; it doubles as terms come).
  explicit IndexingContext(size_t table_size)
      : term_index(stacker::ArenaHashMap::with_capacity(table_size)) {}

  IndexingContext(IndexingContext&&) = default;
  IndexingContext& operator=(IndexingContext&&) = default;

  // Bytes held: 8 per bucket of the term index, and 1 MiB for every page of
  // either arena (pages counted whole).
  size_t mem_usage() const { return term_index.mem_usage() + postings_arena.mem_usage(); }
  // Bytes held: 8 per bucket, and what either arena handed out.
  size_t bytes_held() const { return term_index.bytes_held() + postings_arena.bytes_held(); }

  stacker::ArenaHashMap term_index;        // term bytes -> recorder, in the term arena
  stacker::MemoryArena postings_arena;     // the recorders' byte lists
  PathToUnorderedId path_to_unordered_id;  // the JSON paths met
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_INDEXING_CONTEXT_H_
