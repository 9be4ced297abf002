// The messages of the indexing pipeline: one document add with its stamp,
// the batch in which adds travel to the indexing workers, and the failure
// text of the segment updater's task results.
#ifndef SKELVAN_INDEXER_OPERATION_H_
#define SKELVAN_INDEXER_OPERATION_H_

#include <string_view>

#include "skelvan/document/document.h"
#include "skelvan/indexer/small_vector.h"
#include "skelvan/indexer/stamper.h"

namespace skelvan::indexer {

// One document add.
struct AddOperation {
  OperationStamp opstamp = 0;          // drawn by the writer's add_document
  document::SkelvanDocument document;  // the document to index
};

// What the writer's operation channel carries. add_document sends batches
// of exactly one operation; up to 4 stay inline, longer batches move to the
// heap. Workers skip empty batches.
using OperationBatch = SmallVector<AddOperation, 4>;

// The SystemError text of a segment updater task that ended without sending
// its result (the FutureResult of skelvan/error/future_result.h).
inline constexpr std::string_view kSegmentUpdaterFutureFailure =
    "A segment_updater future did not succeed. This should never happen.";

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_OPERATION_H_
