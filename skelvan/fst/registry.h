// Registry: the bounded table through which the builder shares nodes that
// are equal to one written recently.
//
// 10,000 rows of 2 cells, each row kept in most-recently-used order. Because
// it forgets, the builder's output is a correct transducer but not always the
// minimal one; the row count, width, hash and replacement order decide which
// nodes are shared and so the exact bytes written, and must not change.
#ifndef SKELVAN_FST_REGISTRY_H_
#define SKELVAN_FST_REGISTRY_H_

#include <cstdint>
#include <vector>

#include "skelvan/fst/builder_node.h"

namespace skelvan::fst {

class Registry {
 public:
  static constexpr std::size_t kRows = 10'000;
  static constexpr std::size_t kCellsPerRow = 2;
  // The address of an empty cell (no node can live at address 1).
  static constexpr std::uint64_t kNoAddress = 1;

  struct Cell {
    std::uint64_t address = kNoAddress;
    BuilderNode node;
  };

  struct Entry {
    bool found;
    // found: the cell holding the equal node. Otherwise the cell now holding
    // a copy of the node, whose address the caller sets once it is written.
    Cell* cell;
  };

  Registry();

  // Looks `node` up in its row. A match moves to the front of the row; a
  // miss replaces the row's least recently used cell and moves it to the front.
  Entry entry(const BuilderNode& node);

  // The row `node` hashes to (FNV-1a over 64-bit words).
  static std::size_t row_of(const BuilderNode& node);

 private:
  std::vector<Cell> cells_;  // kRows * kCellsPerRow, row-major
};

}  // namespace skelvan::fst

#endif  // SKELVAN_FST_REGISTRY_H_
