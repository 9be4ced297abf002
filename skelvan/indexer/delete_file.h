// The delete file of a segment: which of its documents are still alive once
// the deletes up to a stamp are applied. It is named after the segment and
// that stamp ("<id>.<stamp>.del"), so a segment's earlier delete files stay
// untouched until garbage collection finds no meta naming them.
//
// Body, before the managed directory's footer: the segment's max_doc, u32
// little-endian, then ceil(max_doc / 64) u64 little-endian words; document d
// is alive when bit d % 64 of word d / 64 is set.
#ifndef SKELVAN_INDEXER_DELETE_FILE_H_
#define SKELVAN_INDEXER_DELETE_FILE_H_

#include "skelvan/common/bit_set.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/segment.h"
#include "skelvan/indexer/stamper.h"

namespace skelvan::indexer {

// Writes `alive` as the delete file of `segment` stamped `opstamp` and
// returns the segment with a new meta counting the documents not in
// `alive` as deleted, stamped `opstamp`. An existing file or another open
// failure is an OpenWriteError, a failed write an IoError; `segment`'s own
// meta is unchanged either way.
// REQUIRES: alive covers exactly the segment's max_doc documents.
SkelvanResult<index::Segment> write_delete_file(index::Segment segment, const common::BitSet& alive,
                                                OperationStamp opstamp);

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_DELETE_FILE_H_
