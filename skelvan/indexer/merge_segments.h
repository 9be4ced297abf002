// merge_segments: the work of one merge, run on a merge thread: the
// sources' deletes brought up to the merge's stamp, then every live
// document written into one new segment by the index merger.
#ifndef SKELVAN_INDEXER_MERGE_SEGMENTS_H_
#define SKELVAN_INDEXER_MERGE_SEGMENTS_H_

#include <optional>
#include <stop_token>
#include <vector>

#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/index.h"
#include "skelvan/indexer/segment_register.h"
#include "skelvan/indexer/stamper.h"

namespace skelvan::indexer {

// Merges `entries` (in their order) into a new segment of `index`: the
// merged segment's entry, its cursor a copy of the first source's, or none
// when the sources hold no live document (nothing is written then). The
// first error of advancing deletes, opening the merger or writing is
// returned; files written so far are left to garbage collection, and the
// delete files written for the sources are named only by the copies of
// their metas this merge held. Once `stop` is requested the write ends
// early with SystemError kMergeCancelled (merged_postings.h).
SkelvanResult<std::optional<SegmentEntry>> merge_segments(const index::Index& index,
                                                          std::vector<SegmentEntry> entries,
                                                          OperationStamp target_opstamp,
                                                          std::stop_token stop = {});

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_MERGE_SEGMENTS_H_
