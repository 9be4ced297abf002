// DictionaryBuilder: the distinct values of one string or byte column, each
// with the id (UnorderedId) it got when the column first met it.
#ifndef SKELVAN_COLUMNAR_DICTIONARY_BUILDER_H_
#define SKELVAN_COLUMNAR_DICTIONARY_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/columnar/column_operation.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/stacker/memory_arena.h"
#include "skelvan/stacker/shared_arena_hash_map.h"

namespace skelvan::columnar {

class DictionaryBuilder {
 public:
  // The id of `term`, handing out the next one (0, 1, 2, ...) to a term not
  // seen before. Terms live in `arena`; a term is kept to its first 65,535
  // bytes.
  UnorderedId get_or_allocate_id(std::span<const uint8_t> term, stacker::MemoryArena& arena);

  // Writes the terms in ascending byte order as a sorted-string table without
  // values and returns, indexed by UnorderedId, each term's ordinal (its
  // position in that order).
  IoResult<std::vector<uint32_t>> serialize(const stacker::MemoryArena& arena,
                                            common::Write& writer) const;

  size_t num_terms() const { return map_.len(); }
  // Bytes of the table: 8 per slot (the terms are in the shared arena).
  size_t mem_usage() const { return map_.mem_usage(); }

 private:
  stacker::SharedArenaHashMap map_;  // term -> UnorderedId, entries in the shared arena
};

}  // namespace skelvan::columnar

#endif  // SKELVAN_COLUMNAR_DICTIONARY_BUILDER_H_
