#include "skelvan/fst/registry.h"

#include <utility>

namespace skelvan::fst {
namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

inline std::uint64_t mix(std::uint64_t hash, std::uint64_t word) {
  return (hash ^ word) * kFnvPrime;
}

}  // namespace

Registry::Registry() : cells_(kRows * kCellsPerRow) {}

std::size_t Registry::row_of(const BuilderNode& node) {
  std::uint64_t h = kFnvOffsetBasis;
  h = mix(h, node.is_final ? 1 : 0);
  h = mix(h, node.final_output);
  for (const Transition& t : node.transitions) {
    h = mix(h, t.input);
    h = mix(h, t.output);
    h = mix(h, t.target);
  }
  return static_cast<std::size_t>(h % kRows);
}

Registry::Entry Registry::entry(const BuilderNode& node) {
  Cell* row = &cells_[row_of(node) * kCellsPerRow];
  for (std::size_t k = 0; k < kCellsPerRow; ++k) {
    if (row[k].address != kNoAddress && row[k].node == node) {
      // Move cell k to the front; the cells before it shift back by one.
      for (std::size_t j = k; j > 0; --j) std::swap(row[j], row[j - 1]);
      return {true, &row[0]};
    }
  }
  Cell& last = row[kCellsPerRow - 1];
  last.node.assign(node);
  last.address = kNoAddress;
  for (std::size_t j = kCellsPerRow - 1; j > 0; --j) std::swap(row[j], row[j - 1]);
  return {false, &row[0]};
}

}  // namespace skelvan::fst
