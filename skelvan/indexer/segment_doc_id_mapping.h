// SegmentDocIdMapping: how a merge renumbers documents. Entry n of the
// new-to-old list is where document n of the merged segment comes from;
// deleted documents appear nowhere, so the list's length is the merged
// segment's max_doc.
#ifndef SKELVAN_INDEXER_SEGMENT_DOC_ID_MAPPING_H_
#define SKELVAN_INDEXER_SEGMENT_DOC_ID_MAPPING_H_

#include <cstdint>
#include <vector>

#include "skelvan/error/doc_address.h"

namespace skelvan::indexer {

enum class MappingKind : uint8_t {
  kStacked,             // no source had deleted documents
  kStackedWithDeletes,  // sources one after the other, deleted documents left out
  kShuffled,            // sources interleaved (an index sorted by a field)
};

struct SegmentDocIdMapping {
  std::vector<DocAddress> new_to_old;  // segment_ord: the source's position in the merge
  MappingKind kind = MappingKind::kStacked;

  // Whether each source's documents keep their order and follow those of
  // the previous sources.
  bool is_stacked() const { return kind != MappingKind::kShuffled; }
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_SEGMENT_DOC_ID_MAPPING_H_
