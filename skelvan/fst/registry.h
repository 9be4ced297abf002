// Registry: the bounded table through which the builder shares nodes that
// are equal to one written recently.
//
// 10,000 rows of 2 cells, each row kept in most-recently-used order. Because
// it forgets, the builder's output is a correct transducer but not always the
// minimal one; the row count, width, hash and replacement order decide which
// nodes are shared and so the exact bytes written, and must not change.
//
// A segment writes one transducer per indexed field, most of them small, so
// the table (about 1 MB) is not made for each: a registry takes the
// process's spare table when there is one and gives it back when it ends
// (one spare is kept, whichever thread made it). A table's cells carry
// the epoch of the registry that filled them; cells of an earlier epoch count
// as empty, so a reused table needs no clearing and behaves as a new one.
//
// A lookup that misses (most do) must not wait on memory for more than one
// line: a row's tags (a part of each cell's hash), addresses, epoch and
// recency order fill half a cache line, and the nodes themselves, compared
// only when a tag matches, lie apart, a cache line per cell that holds a
// node of up to kInlineTransitions transitions whole. A larger node's
// transitions lie in a slot of the table's pool of large nodes, which the
// cell keeps for the next large node it takes while its registry lives. A
// slot's room is a power of two; one outgrown goes to a list of free slots
// of its size, whence the next cell needing that size takes it, so the pool
// holds about what the cells hold at once. Slots are carved from the
// pool's fixed blocks (96 KiB), not allocated one by one: the builders run
// on the indexing workers and the merge threads at once, and a heap block
// per large node (made as the node was taken, freed when its registry
// ended) made them wait on the allocator's locks. A block, once made, never
// moves: the pool grows by one without copying and zeroing what it holds
// again, as one growing array did at each doubling. The pool empties when
// the registry ends and keeps its blocks for the next up to kKeptPoolBytes;
// the rest are freed: the spare table of a long indexing run would
// otherwise hold the room of the largest dictionary it ever built.
#ifndef SKELVAN_FST_REGISTRY_H_
#define SKELVAN_FST_REGISTRY_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "skelvan/fst/builder_node.h"

namespace skelvan::fst {

class Registry {
 public:
  static constexpr std::size_t kRows = 10'000;
  static constexpr std::size_t kCellsPerRow = 2;
  // The address of an empty cell (no node can live at address 1).
  static constexpr std::uint64_t kNoAddress = 1;
  // Transitions a cell holds in its own cache line.
  static constexpr std::size_t kInlineTransitions = 3;
  // The most room for large nodes' transitions a table keeps between
  // registries, in bytes.
  static constexpr std::size_t kKeptPoolBytes = std::size_t{1} << 20;

  struct Entry {
    bool found;
    // found: the address of the equal node. Otherwise the address slot of
    // the cell now holding a copy of the node, which the caller sets once
    // the node is written (until then the cell matches nothing).
    std::uint64_t* address;
  };

  // An empty registry, on a spare table when there is one.
  Registry();
  // Gives the table back as the spare when there is none yet.
  ~Registry();
  Registry(Registry&&) noexcept;
  Registry& operator=(Registry&&) noexcept;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Looks `node` up in its row. A match moves to the front of the row; a
  // miss replaces the row's least recently used cell and moves it to the front.
  Entry entry(const BuilderNode& node);
  // entry() of the non-final node whose only way out is `link` and whose
  // final output is 0, as most nodes of a key's tail are; it finds, takes
  // and moves cells exactly as entry() does for that node, without one.
  Entry entry_link(const Transition& link);

  // entry() and entry_link() of a node that no cell can hold, because one of
  // its targets was written after this registry's last lookup: the least
  // recently used cell takes it and moves to the front, as on a miss, without
  // the row's cells being compared. Most nodes a builder writes are such,
  // lying above a node it wrote just before. REQUIRES: no cell of this
  // registry holds `node` (a cell that did would be found by entry() and
  // not by these).
  Entry take_new(const BuilderNode& node);
  Entry take_new_link(const Transition& link);

  // The row `node` hashes to (FNV-1a over 64-bit words).
  static std::size_t row_of(const BuilderNode& node);

  // Bytes of the transitions held by this registry's table, whichever
  // registry filled it: the small nodes' in the cells, and the room of the
  // pool of large nodes.
  std::size_t transition_bytes() const;
  // Bytes of room the table's pool holds for large nodes, whichever
  // registry filled it.
  std::size_t large_node_room() const;

  struct Table;  // the rows, their cells and the last epoch given out on them

 private:
  // Empties the pool of large nodes, keeping its room up to kKeptPoolBytes.
  void release_large_nodes();
  // entry() and entry_link() given the node's hash: `Node` is a BuilderNode
  // or the Transition of a link node. kKnownNew: take_new() and
  // take_new_link(), which skip the search.
  template <bool kKnownNew, class Node>
  Entry find_or_take(std::uint64_t hash, const Node& node);

  std::unique_ptr<Table> table_;  // null only once moved from
  std::uint32_t epoch_ = 0;       // this registry's rows carry it
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_REGISTRY_H_
