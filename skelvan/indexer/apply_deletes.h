// Deletes applied to segments: in memory to a segment a worker just
// finished, and to a registered segment up to a commit's or a merge's stamp,
// written then as a new delete file.
#ifndef SKELVAN_INDEXER_APPLY_DELETES_H_
#define SKELVAN_INDEXER_APPLY_DELETES_H_

#include <optional>
#include <span>

#include "skelvan/common/bit_set.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/segment.h"
#include "skelvan/indexer/delete_queue.h"
#include "skelvan/indexer/segment_register.h"

namespace skelvan::indexer {

// Applies the operations from `cursor` stamped up to `target_opstamp` to
// `alive`, clearing the bit of every matching document, and steps past
// each. With `doc_opstamps` (one stamp per document), a document stamped at
// or after an operation was added after it and is spared. Tells whether any
// matching document was not spared (even one already cleared). A target's
// error is returned at once, the cursor left on that operation; a matching
// document outside the segment (damaged postings) is DataCorruption.
// REQUIRES: alive covers the reader's max_doc documents, doc_opstamps too.
SkelvanResult<bool> compute_deleted_bitset(
    common::BitSet& alive, const core::SegmentReader& reader, DeleteCursor& cursor,
    std::optional<std::span<const OperationStamp>> doc_opstamps, OperationStamp target_opstamp);

// The deletes queued so far applied to a segment a worker just finished,
// whose documents carry `doc_opstamps`: its alive set, or none when nothing
// was deleted. Opens nothing when no operation is pending. The cursor ends
// on the first operation stamped after every document, or at the end.
// REQUIRES: doc_opstamps has one stamp per document, and at least one.
SkelvanResult<std::optional<common::BitSet>> apply_deletes(
    const index::Segment& segment, DeleteCursor& cursor,
    std::span<const OperationStamp> doc_opstamps);

// Brings `entry`'s segment up to `target_opstamp`: every queued operation up
// to it deletes its matching documents, and when more documents are deleted
// than before, a new delete file "<id>.<target>.del" is written and the
// entry's meta replaced by one counting them. Returns at once when the meta
// is already stamped `target_opstamp`, or when nothing is pending. On error
// the meta is unchanged; the cursor may have moved past the operations
// already applied.
// REQUIRES: `segment` is the segment of entry.meta.
SkelvanResult<void> advance_deletes(const index::Segment& segment, SegmentEntry& entry,
                                    OperationStamp target_opstamp);

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_APPLY_DELETES_H_
