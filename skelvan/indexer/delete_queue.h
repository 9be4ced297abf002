// The delete queue: the deletes an index writer was asked for, in the order
// they were asked, read by any number of independent cursors (one per
// indexing worker, one inside every registered segment).
//
// A delete never touches a segment when it is asked for: it waits in the
// queue until a worker's fresh segment or a commit catches up with it.
//
// Operations pushed since the last read wait in a pending list; the first
// cursor that reaches the end of what it has seen while some are pending
// moves them all into a new immutable block, which every other cursor then
// shares. Blocks own their successor only, and the queue owns none, so the
// operations every cursor has passed are released.
#ifndef SKELVAN_INDEXER_DELETE_QUEUE_H_
#define SKELVAN_INDEXER_DELETE_QUEUE_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "skelvan/common/doc_id.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/indexer/stamper.h"

namespace skelvan::core {
class SegmentReader;
}

namespace skelvan::indexer {

// Called with batches of matching documents.
using DeleteBatchCallback = std::function<void(std::span<const DocId>)>;

// What a delete removes: the documents of a segment that match it. The
// query layer above implements it with a query's weight taken with scoring
// disabled; the engine below only needs the matching documents.
class DeleteTarget {
 public:
  virtual ~DeleteTarget() = default;
  // Calls `callback` with every document of `reader`'s segment that
  // matches, deleted documents included, ascending, in batches.
  virtual SkelvanResult<void> for_each_no_score(const core::SegmentReader& reader,
                                                const DeleteBatchCallback& callback) const = 0;
};

// One requested delete: the stamp it was given and what it removes.
// Documents stamped at or after `opstamp` were added later and are spared.
struct DeleteOperation {
  OperationStamp opstamp = 0;
  std::unique_ptr<const DeleteTarget> target;
};

class DeleteCursor;

// A shared handle: copies share one queue. Safe to use from several threads.
class DeleteQueue {
 public:
  DeleteQueue();

  // Appends `operation`; operations are read in push order, which the
  // caller keeps equal to stamp order.
  void push(DeleteOperation operation);

  // A cursor placed after every operation already read by some cursor:
  // operations still pending, and every later push, lie ahead of it.
  DeleteCursor cursor() const;

 private:
  friend class NextBlock;
  struct Inner;
  explicit DeleteQueue(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Inner> inner_;
};

struct DeleteBlock;

// A position in a delete queue. Copies move independently; one cursor is
// used by one thread at a time.
class DeleteCursor {
 public:
  // The operation at the cursor, or null at the end of the queue (for now:
  // later pushes become visible).
  const DeleteOperation* current();
  // Moves past the current operation, if any.
  void step();
  // Steps over every operation stamped below `target_opstamp`.
  void skip_to(OperationStamp target_opstamp);

 private:
  friend class DeleteQueue;
  DeleteCursor(std::shared_ptr<DeleteBlock> block, size_t pos)
      : block_(std::move(block)), pos_(pos) {}

  // Whether an operation lies at the cursor, moving to the next block when
  // this one is used up and a successor exists or can be formed.
  bool load_block_if_required();

  std::shared_ptr<DeleteBlock> block_;  // never null
  size_t pos_;                          // at most the block's operation count
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_DELETE_QUEUE_H_
