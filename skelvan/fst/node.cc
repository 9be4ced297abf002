/*
 * Scans a node's ascending inputs linearly to find where to resume.
 */
#include "skelvan/fst/node.h"

namespace skelvan::fst {

std::uint32_t Node::first_above(std::uint8_t input) const {
  std::uint32_t i = 0;
  while (i < len_ && this->input(i) <= input) ++i;
  return i;
}

}  // namespace skelvan::fst
