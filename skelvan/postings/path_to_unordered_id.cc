/*
 * Numbers distinct paths densely from 0 in the order they are first seen, and maps those numbers
 * to the paths' ranks in byte order.
 */
#include "skelvan/postings/path_to_unordered_id.h"

#include <algorithm>

namespace skelvan::postings {

uint32_t PathToUnorderedId::get_or_allocate_unordered_id(std::string_view path) {
  if (const auto found = ids_.find(path); found != ids_.end()) return found->second;
  const auto id = static_cast<uint32_t>(ids_.size());
  ids_.emplace(std::string(path), id);
  return id;
}

// The views point into the keys of ids_, so they must not outlive them.
std::vector<std::string_view> PathToUnorderedId::ordered_id_to_path() const {
  std::vector<std::string_view> paths;
  paths.reserve(ids_.size());
  for (const auto& [path, id] : ids_) paths.push_back(path);
  // string_view compares bytes as unsigned chars, a prefix first.
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Indexed by first-seen id: adding "b" then "a" gives {1, 0}.
std::vector<uint32_t> PathToUnorderedId::unordered_id_to_ordered_id() const {
  const std::vector<std::string_view> ordered = ordered_id_to_path();
  std::vector<uint32_t> table(ids_.size());
  for (uint32_t rank = 0; rank < ordered.size(); ++rank)
    table[ids_.find(ordered[rank])->second] = rank;
  return table;
}

}  // namespace skelvan::postings
