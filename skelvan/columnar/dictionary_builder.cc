/*
 * Gives each distinct term an id in order of first arrival, then writes the terms sorted and
 * returns the table that turns those ids into sorted positions. Column data can so be recorded
 * with ids before the final order is known.
 */
#include "skelvan/columnar/dictionary_builder.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "skelvan/sstable/sstable.h"
#include "skelvan/sstable/writer.h"

namespace skelvan::columnar {

UnorderedId DictionaryBuilder::get_or_allocate_id(std::span<const uint8_t> term,
                                                  stacker::MemoryArena& arena) {
  // Read before the map is touched: its length is the next free id, which keeps ids dense from 0.
  // A known term gets its old id stored back unchanged.
  const uint32_t next = static_cast<uint32_t>(map_.len());
  const stacker::Addr addr = map_.mutate_or_create<uint32_t>(
      term, arena, [next](std::optional<uint32_t> id) { return id ? *id : next; });
  return UnorderedId{arena.read<uint32_t>(addr)};
}

IoResult<std::vector<uint32_t>> DictionaryBuilder::serialize(const stacker::MemoryArena& arena,
                                                             common::Write& writer) const {
  std::vector<std::pair<std::span<const uint8_t>, uint32_t>> terms;
  terms.reserve(map_.len());
  for (const auto& entry : map_.iter(arena)) {
    terms.emplace_back(entry.key, arena.read<uint32_t>(entry.value_addr));
  }
  std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
    return std::ranges::lexicographical_compare(a.first, b.first);
  });
  sstable::Writer<sstable::VoidSSTable, common::Write*> table(&writer);
  std::vector<uint32_t> ordinals(terms.size());
  for (size_t ord = 0; ord < terms.size(); ++ord) {
    if (auto done = table.insert(terms[ord].first); !done) return std::unexpected(done.error());
    // If "b" came first (id 0) and "a" second (id 1), sorting gives a, b and the result is {1, 0}.
    ordinals[terms[ord].second] = static_cast<uint32_t>(ord);
  }
  if (auto done = std::move(table).finish(); !done) return std::unexpected(done.error());
  return ordinals;
}

}  // namespace skelvan::columnar
