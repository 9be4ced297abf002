#include "skelvan/fst/registry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::fst {

struct Registry::Table {
  // One row: its cells' tags and addresses by slot, and which of its cells
  // belong to the registry of `epoch`. Cells enter a row at the front and
  // only this registry's cells move there on a match, so this registry's
  // cells are always the first `fresh` in recency order; the rest are an
  // earlier registry's and count as empty.
  struct alignas(32) Row {
    std::uint32_t tag[kCellsPerRow] = {};  // the high 32 bits of each cell's hash
    std::uint32_t epoch = 0;               // the registry that filled the fresh cells
    std::uint8_t fresh = 0;                // cells of `epoch`, counted from the front
    std::uint8_t front = 0;                // the slot of the most recently used cell
    std::uint64_t address[kCellsPerRow] = {kNoAddress, kNoAddress};
  };
  static_assert(sizeof(Row) == 32, "a row fills half a cache line");
  static_assert(kCellsPerRow == 2, "a row's recency order is the slot at its front");

  // One cell's node in a cache line. Most nodes a dictionary compiles have
  // one to three transitions; theirs lie in the line itself, so a lookup
  // that compares a node or stores one waits for no memory beyond the
  // line. A larger node's transitions lie in the cell's slot of the pool.
  struct alignas(64) Cell {
    std::uint64_t final_output = 0;
    std::uint64_t output[kInlineTransitions] = {};
    std::uint64_t target[kInlineTransitions] = {};
    std::uint8_t input[kInlineTransitions] = {};
    bool is_final = false;
    std::uint32_t count = 0;  // the node's transitions
  };
  static_assert(sizeof(Cell) == 64, "a cell fills one cache line");

  // Where a cell's large node lies in the pool: room for `capacity`
  // transitions (a power of two) from `offset`, given out by the registry of
  // `epoch`. A slot of an earlier epoch lies in a pool emptied since: it
  // holds nothing and is never given back.
  struct Slot {
    std::uint32_t offset = 0;
    std::uint32_t capacity = 0;
    std::uint32_t epoch = 0;
  };
  // A node has at most one transition per input byte.
  static constexpr std::size_t kMaxTransitions = 256;
  // Slot sizes: 4, 8, ... kMaxTransitions transitions.
  static constexpr std::size_t kMinSlot = std::bit_ceil(kInlineTransitions + 1);
  static constexpr std::size_t kSlotSizes =
      std::countr_zero(kMaxTransitions) - std::countr_zero(kMinSlot) + 1;

  // The pool's room comes in blocks of this many transitions (96 KiB), a
  // multiple of every slot size. A block never moves: the pool grows by a
  // block without copying what it holds, and a slot at an offset stays in
  // one block.
  static constexpr std::size_t kBlockTransitions = 4096;
  static_assert(kBlockTransitions % kMaxTransitions == 0, "a slot never straddles two blocks");

  // The slot of room for `count` transitions for the registry of `epoch`,
  // taken from the free slots of its size or carved at the pool's end.
  Slot take_slot(std::size_t count, std::uint32_t epoch);
  // Gives `slot` to the free slots of its size.
  void free_slot(Slot slot);
  // The transitions of `slot`, in its block.
  Transition* slot_transitions(Slot slot) {
    return blocks[slot.offset / kBlockTransitions].get() + slot.offset % kBlockTransitions;
  }
  const Transition* slot_transitions(Slot slot) const {
    return blocks[slot.offset / kBlockTransitions].get() + slot.offset % kBlockTransitions;
  }

  std::vector<Row> rows = std::vector<Row>(kRows);
  std::vector<Cell> cells = std::vector<Cell>(kRows * kCellsPerRow);  // row-major
  std::vector<Slot> slots = std::vector<Slot>(kRows * kCellsPerRow);  // by cell
  // The pool: the transitions of the nodes of more than kInlineTransitions,
  // in slots, offset i in block i / kBlockTransitions. Blocks past the
  // carved end are room kept from an earlier registry.
  std::vector<std::unique_ptr<Transition[]>> blocks;
  std::size_t pool_end = 0;  // the offset at which the next slot is carved
  // By slot size: the offsets of slots no cell holds.
  std::array<std::vector<std::uint32_t>, kSlotSizes> free_slots;
  std::uint32_t last_epoch = 0;  // rows start at epoch 0, which no registry uses
};

Registry::Table::Slot Registry::Table::take_slot(std::size_t count, std::uint32_t epoch) {
  SKELVAN_CHECK(count <= kMaxTransitions, "fst registry: a node of more than 256 transitions");
  const std::size_t capacity = std::bit_ceil(std::max(count, kMinSlot));
  std::vector<std::uint32_t>& free = free_slots[std::countr_zero(capacity / kMinSlot)];
  if (!free.empty()) {
    const Slot slot{free.back(), static_cast<std::uint32_t>(capacity), epoch};
    free.pop_back();
    return slot;
  }
  // Slots are carved in any order of sizes: one that would run past its
  // block starts the next, and the rest of the block goes unused.
  std::size_t offset = pool_end;
  if (offset % kBlockTransitions + capacity > kBlockTransitions) {
    offset += kBlockTransitions - offset % kBlockTransitions;
  }
  SKELVAN_CHECK(offset + capacity <= std::numeric_limits<std::uint32_t>::max(),
                "fst registry: the pool of large nodes outgrew 32-bit offsets");
  if (offset / kBlockTransitions == blocks.size()) {
    blocks.push_back(std::make_unique<Transition[]>(kBlockTransitions));
  }
  pool_end = offset + capacity;
  return {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(capacity), epoch};
}

void Registry::Table::free_slot(Slot slot) {
  free_slots[std::countr_zero(slot.capacity / kMinSlot)].push_back(slot.offset);
}

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

// Spare tables kept for the whole process: a segment or a merge writes one
// field's dictionary after the other, so a thread needs one table at a time.
// A table with its cells' nodes holds a few megabytes: kept per thread, the
// three indexing workers and four merge threads of a writer each held one,
// most of them idle at any moment. One spare serves the threads that write
// dictionaries one after another; a thread that finds none makes a table.
constexpr std::size_t kSpareTables = 1;

constexpr std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
  return (hash ^ word) * kFnvPrime;
}

std::uint64_t hash_of(const BuilderNode& node) {
  std::uint64_t h = kFnvOffsetBasis;
  h = mix(h, node.is_final ? 1 : 0);
  h = mix(h, node.final_output);
  for (const Transition& t : node.transitions) {
    h = mix(h, t.input);
    h = mix(h, t.output);
    h = mix(h, t.target);
  }
  return h;
}

// hash_of() of a link node: the words of "not final" and "final output 0"
// fold into a constant.
constexpr std::uint64_t kLinkHashSeed = mix(mix(kFnvOffsetBasis, 0), 0);

std::uint64_t hash_of_link(const Transition& link) {
  return mix(mix(mix(kLinkHashSeed, link.input), link.output), link.target);
}

struct SpareTables {
  std::mutex mu;                                         // guards tables
  std::vector<std::unique_ptr<Registry::Table>> tables;  // at most kSpareTables
};

// Never destroyed: a registry may end on a thread that outlives static
// destruction at exit.
SpareTables& spare_tables() {
  static SpareTables* const spares = new SpareTables;
  return *spares;
}

}  // namespace

Registry::Registry() {
  {
    SpareTables& spares = spare_tables();
    std::lock_guard lock(spares.mu);
    if (!spares.tables.empty()) {
      table_ = std::move(spares.tables.back());
      spares.tables.pop_back();
    }
  }
  if (!table_) table_ = std::make_unique<Table>();
  if (table_->last_epoch == std::numeric_limits<std::uint32_t>::max()) {
    // Epochs ran out: every row is made empty once, and they start again.
    for (Table::Row& row : table_->rows) row.epoch = 0;
    for (Table::Slot& slot : table_->slots) slot.epoch = 0;
    table_->last_epoch = 0;
  }
  epoch_ = ++table_->last_epoch;
}

Registry::~Registry() {
  if (!table_) return;
  release_large_nodes();
  SpareTables& spares = spare_tables();
  std::lock_guard lock(spares.mu);
  if (spares.tables.size() < kSpareTables) spares.tables.push_back(std::move(table_));
}

Registry::Registry(Registry&& other) noexcept
    : table_(std::move(other.table_)), epoch_(other.epoch_) {}

Registry& Registry::operator=(Registry&& other) noexcept {
  if (this != &other) {
    Registry old(std::move(*this));  // hands this table back when it ends
    table_ = std::move(other.table_);
    epoch_ = other.epoch_;
  }
  return *this;
}

std::size_t Registry::row_of(const BuilderNode& node) {
  return static_cast<std::size_t>(hash_of(node) % kRows);
}

std::size_t Registry::transition_bytes() const {
  std::size_t bytes = large_node_room();
  for (const Table::Cell& cell : table_->cells) {
    if (cell.count <= kInlineTransitions) bytes += cell.count * sizeof(Transition);
  }
  return bytes;
}

std::size_t Registry::large_node_room() const {
  return table_->blocks.size() * Table::kBlockTransitions * sizeof(Transition);
}

void Registry::release_large_nodes() {
  // The slots given out carry this registry's epoch, which no later
  // registry of the table has: none need be forgotten one by one.
  Table& table = *table_;
  constexpr std::size_t kKeptBlocks =
      kKeptPoolBytes / (Table::kBlockTransitions * sizeof(Transition));
  if (table.blocks.size() > kKeptBlocks) table.blocks.resize(kKeptBlocks);
  table.pool_end = 0;
  for (std::vector<std::uint32_t>& free : table.free_slots) free.clear();
}

namespace {

// The nodes of more transitions than a cell holds are compared and copied
// out of line, so that the small nodes' comparison and copy, most nodes
// being small, lie inline in the lookups instead of behind a call.
[[gnu::noinline]] bool large_holds(const Transition* large, const BuilderNode& node) {
  return std::equal(node.transitions.begin(), node.transitions.end(), large);
}

// Copies the transitions of a node too large for a cell into the cell's
// slot of `table`'s pool, first trading the slot for one of enough room when
// it has too little or is not of the registry of `epoch`.
[[gnu::noinline]] void take_large(Registry::Table& table, std::size_t cell_index,
                                  std::uint32_t epoch, const BuilderNode& node) {
  Registry::Table::Slot& slot = table.slots[cell_index];
  const std::size_t count = node.transitions.size();
  if (slot.epoch != epoch) {
    slot = table.take_slot(count, epoch);
  } else if (slot.capacity < count) {
    table.free_slot(slot);
    slot = table.take_slot(count, epoch);
  }
  std::copy(node.transitions.begin(), node.transitions.end(), table.slot_transitions(slot));
}

// Whether `cell`, cell `cell_index` of `table`, holds `node`. The cell
// comes apart from its index so that the lookups address it from the
// row's cells they already have.
[[gnu::always_inline]] inline bool holds(const Registry::Table::Cell& cell,
                                         const Registry::Table& table, std::size_t cell_index,
                                         const BuilderNode& node) {
  const std::size_t count = node.transitions.size();
  if (cell.count != count || cell.is_final != node.is_final ||
      cell.final_output != node.final_output) {
    return false;
  }
  if (count > Registry::kInlineTransitions) {
    return large_holds(table.slot_transitions(table.slots[cell_index]), node);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Transition& t = node.transitions[i];
    if (cell.input[i] != t.input || cell.output[i] != t.output || cell.target[i] != t.target) {
      return false;
    }
  }
  return true;
}

bool holds(const Registry::Table::Cell& cell, const Registry::Table&, std::size_t,
           const Transition& link) {
  return cell.count == 1 && !cell.is_final && cell.final_output == 0 &&
         cell.input[0] == link.input && cell.output[0] == link.output &&
         cell.target[0] == link.target;
}

// Copies `node` into `cell`, cell `cell_index` of `table`, its transitions
// into the cell's slot when the cell cannot hold them (take_large).
[[gnu::always_inline]] inline void take(Registry::Table::Cell& cell, Registry::Table& table,
                                        std::size_t cell_index, std::uint32_t epoch,
                                        const BuilderNode& node) {
  const std::size_t count = node.transitions.size();
  cell.final_output = node.final_output;
  cell.is_final = node.is_final;
  cell.count = static_cast<std::uint32_t>(count);
  if (count > Registry::kInlineTransitions) {
    take_large(table, cell_index, epoch, node);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Transition& t = node.transitions[i];
    cell.input[i] = t.input;
    cell.output[i] = t.output;
    cell.target[i] = t.target;
  }
}

void take(Registry::Table::Cell& cell, Registry::Table&, std::size_t, std::uint32_t,
          const Transition& link) {
  cell.final_output = 0;
  cell.is_final = false;
  cell.count = 1;
  cell.input[0] = link.input;
  cell.output[0] = link.output;
  cell.target[0] = link.target;
}

}  // namespace

template <bool kKnownNew, class Node>
Registry::Entry Registry::find_or_take(std::uint64_t hash, const Node& node) {
  const std::size_t row_index = static_cast<std::size_t>(hash % kRows);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  Table::Row& row = table_->rows[row_index];
  const std::size_t first_cell = row_index * kCellsPerRow;
  Table::Cell* const cells = &table_->cells[first_cell];
  // The row's cells are read on a tag match and overwritten on a miss:
  // asked for now, they arrive with the row instead of after it.
  __builtin_prefetch(&cells[0]);
  __builtin_prefetch(&cells[1]);
  const std::size_t fresh = row.epoch == epoch_ ? row.fresh : 0;
  // The fresh cells in recency order: the front slot, then the other. The
  // tag stands in for the hash: equal nodes have equal hashes, and the node
  // itself decides.
  if constexpr (!kKnownNew) {
    for (std::size_t k = 0; k < fresh; ++k) {
      const std::size_t slot = k == 0 ? row.front : 1 - row.front;
      if (row.tag[slot] == tag && row.address[slot] != kNoAddress &&
          holds(cells[slot], *table_, first_cell + slot, node)) {
        row.front = static_cast<std::uint8_t>(slot);
        return {true, &row.address[slot]};
      }
    }
  }
  // The least recently used cell (fresh or not) takes the node and moves to
  // the front, as in a new table, where empty cells are alike.
  const std::size_t slot = 1 - row.front;
  take(cells[slot], *table_, first_cell + slot, epoch_, node);
  row.tag[slot] = tag;
  row.address[slot] = kNoAddress;
  row.front = static_cast<std::uint8_t>(slot);
  row.fresh = static_cast<std::uint8_t>(std::min<std::size_t>(fresh + 1, kCellsPerRow));
  row.epoch = epoch_;
  return {false, &row.address[slot]};
}

Registry::Entry Registry::entry(const BuilderNode& node) {
  return find_or_take<false>(hash_of(node), node);
}

Registry::Entry Registry::entry_link(const Transition& link) {
  return find_or_take<false>(hash_of_link(link), link);
}

Registry::Entry Registry::take_new(const BuilderNode& node) {
  return find_or_take<true>(hash_of(node), node);
}

Registry::Entry Registry::take_new_link(const Transition& link) {
  return find_or_take<true>(hash_of_link(link), link);
}

}  // namespace skelvan::fst
