// JsonPathWriter: builds the byte form of a path inside a JSON field.
//
// The path is the pushed segments separated by the byte 1; it names the
// columns of JSON values and prefixes their terms. Segments are taken as they
// are (no escaping; the caller resolves escaped dots first). With
// expand-dots set, every '.' of a segment pushed afterwards becomes a
// separator too, so "a" then "b.c" gives a,1,b,'.',c without it and
// a,1,b,1,c with it.
#ifndef SKELVAN_COMMON_JSON_PATH_WRITER_H_
#define SKELVAN_COMMON_JSON_PATH_WRITER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skelvan::common {

// The byte between the segments of a JSON path.
inline constexpr char kJsonPathSeparator = '\x01';

class JsonPathWriter {
 public:
  JsonPathWriter() = default;

  // Appends `segment`, after a separator unless the path is empty.
  void push(std::string_view segment);
  // Removes the last pushed segment; does nothing when none was pushed.
  void pop();
  // Sets expand-dots for the segments pushed from now on.
  void set_expand_dots(bool expand_dots) { expand_dots_ = expand_dots; }
  // Empties the path and clears expand-dots.
  void clear();

  // The path: the segments with the byte 1 between them.
  std::string_view as_str() const { return path_; }

 private:
  std::string path_;                    // the pushed segments, separated by kJsonPathSeparator
  std::vector<size_t> segment_starts_;  // length of path_ before each pushed segment
  bool expand_dots_ = false;            // turn '.' into separators in later pushes
};

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_JSON_PATH_WRITER_H_
