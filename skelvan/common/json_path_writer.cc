/*
 * Keeps the path in one growing string and remembers its length before each push, so that pop()
 * can cut back to it.
 */
#include "skelvan/common/json_path_writer.h"

#include <algorithm>

namespace skelvan::common {

void JsonPathWriter::push(std::string_view segment) {
  const size_t start = path_.size();
  // Recorded before the separator is added, so pop() removes both.
  segment_starts_.push_back(start);
  if (!path_.empty()) path_ += kJsonPathSeparator;
  path_ += segment;
  if (expand_dots_)
    std::ranges::replace(path_.begin() + start, path_.end(), '.', kJsonPathSeparator);
}

void JsonPathWriter::pop() {
  if (segment_starts_.empty()) return;
  path_.resize(segment_starts_.back());
  segment_starts_.pop_back();
}

void JsonPathWriter::clear() {
  path_.clear();
  segment_starts_.clear();
  expand_dots_ = false;
}

}  // namespace skelvan::common
