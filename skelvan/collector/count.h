// Count: the number of matching live documents of a search. It needs no
// scores, so the search builds the weight without scoring and walks each
// segment in blocks of documents.
#ifndef SKELVAN_COLLECTOR_COUNT_H_
#define SKELVAN_COLLECTOR_COUNT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "skelvan/collector/collector.h"

namespace skelvan::collector {

class SegmentCountCollector {
 public:
  using Fruit = size_t;

  void collect(DocId /*doc*/, Score /*score*/) { ++count_; }
  void collect_block(std::span<const DocId> docs, std::span<const Score> /*scores*/) {
    count_ += docs.size();
  }
  Fruit harvest() && { return count_; }

 private:
  size_t count_ = 0;  // documents collected
};

class Count {
 public:
  using Fruit = size_t;
  using Child = SegmentCountCollector;

  SkelvanResult<Child> for_segment(uint32_t /*ordinal*/,
                                   const core::SegmentReader& /*reader*/) const {
    return Child();
  }
  bool needs_scoring() const { return false; }
  // The sum of the segments' counts.
  SkelvanResult<Fruit> merge_fruits(std::vector<size_t> segment_counts) const {
    size_t total = 0;
    for (size_t count : segment_counts) total += count;
    return total;
  }
};

}  // namespace skelvan::collector

#endif  // SKELVAN_COLLECTOR_COUNT_H_
