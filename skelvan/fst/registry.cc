#include "skelvan/fst/registry.h"

#include <mutex>
#include <utility>

namespace skelvan::fst {

struct Registry::Table {
  std::vector<Cell> cells = std::vector<Cell>(kRows * kCellsPerRow);  // row-major
  std::uint64_t last_epoch = 0;  // cells start at epoch 0, which no registry uses
};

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

inline std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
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
    : table_(std::move(other.table_)),
      epoch_(other.epoch_),
      large_rows_(std::move(other.large_rows_)) {}

Registry& Registry::operator=(Registry&& other) noexcept {
  if (this != &other) {
    Registry old(std::move(*this));  // hands this table back when it ends
    table_ = std::move(other.table_);
    epoch_ = other.epoch_;
    large_rows_ = std::move(other.large_rows_);
  }
  return *this;
}

std::size_t Registry::row_of(const BuilderNode& node) {
  return static_cast<std::size_t>(hash_of(node) % kRows);
}

std::size_t Registry::transition_bytes() const {
  std::size_t bytes = 0;
  for (const Cell& cell : table_->cells)
    bytes += cell.node.transitions.capacity() * sizeof(Transition);
  return bytes;
}

void Registry::release_large_nodes() {
  for (const std::size_t row : large_rows_) {
    for (std::size_t k = 0; k < kCellsPerRow; ++k) {
      std::vector<Transition>& transitions = table_->cells[row * kCellsPerRow + k].node.transitions;
      if (transitions.capacity() > kKeptTransitions) std::vector<Transition>().swap(transitions);
    }
  }
  large_rows_.clear();
}

Registry::Entry Registry::entry(const BuilderNode& node) {
  const std::uint64_t hash = hash_of(node);
  const std::size_t row_index = static_cast<std::size_t>(hash % kRows);
  Cell* row = &table_->cells[row_index * kCellsPerRow];
  for (std::size_t k = 0; k < kCellsPerRow; ++k) {
    const Cell& cell = row[k];
    if (cell.epoch == epoch_ && cell.address != kNoAddress && cell.hash == hash &&
        cell.node == node) {
      // Move cell k to the front; the cells before it shift back by one.
      for (std::size_t j = k; j > 0; --j) std::swap(row[j], row[j - 1]);
      return {true, &row[0]};
    }
  }
  // Cells of an earlier epoch are empty, and empty cells are alike, so
  // replacing the last one keeps the row's order as a new table would.
  Cell& last = row[kCellsPerRow - 1];
  last.node.assign(node);
  if (last.node.transitions.capacity() > kKeptTransitions) large_rows_.push_back(row_index);
  last.address = kNoAddress;
  last.hash = hash;
  last.epoch = epoch_;
  for (std::size_t j = kCellsPerRow - 1; j > 0; --j) std::swap(row[j], row[j - 1]);
  return {false, &row[0]};
}

}  // namespace skelvan::fst
