// PathToUnorderedId: the JSON paths met in a segment being written, each
// with a dense id in order of first appearance.
//
// Terms of JSON fields carry the id of their path (4 bytes) instead of the
// path, so a term index key stays short. When the segment is written, the
// ids are ranked by the paths' bytes: the dictionary holds each field's
// terms path by path in that order.
#ifndef SKELVAN_POSTINGS_PATH_TO_UNORDERED_ID_H_
#define SKELVAN_POSTINGS_PATH_TO_UNORDERED_ID_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace skelvan::postings {

class PathToUnorderedId {
 public:
  // The id of `path` (its bytes, segments joined by the byte 1), given the
  // next one (the number of paths held before it) when it is new.
  uint32_t get_or_allocate_unordered_id(std::string_view path);

  // The number of paths.
  size_t len() const { return ids_.size(); }

  // Entry i (for the path of first-appearance id i): the path's rank when
  // all paths are sorted by their bytes (a prefix first), its ordered id.
  std::vector<uint32_t> unordered_id_to_ordered_id() const;

  // The paths sorted by their bytes; entry r is the path of ordered id r.
  // The views point into this registry.
  std::vector<std::string_view> ordered_id_to_path() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const noexcept {
      return std::hash<std::string_view>()(path);
    }
  };

  // (path, id) by path; ids dense from 0.
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> ids_;
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_PATH_TO_UNORDERED_ID_H_
