// Stamper: the one counter that orders every change made through an index
// writer.
//
// Every add, delete and commit draws an operation stamp, and so does each
// merge consideration of the segment updater; the stamps decide which
// deletes apply to which documents and what a commit covers. Copies of a
// Stamper share one counter.
#ifndef SKELVAN_INDEXER_STAMPER_H_
#define SKELVAN_INDEXER_STAMPER_H_

#include <atomic>
#include <memory>

#include "skelvan/index/segment_meta.h"

namespace skelvan::indexer {

using index::OperationStamp;

class Stamper {
 public:
  // A stamper whose first stamp is `start` (the "opstamp" of the index's
  // last commit when a writer opens).
  explicit Stamper(OperationStamp start);

  // The next stamp: each call, from any thread, gets a value larger than
  // every stamp drawn before it from this counter. Aborts when the counter
  // has no larger value left, rather than start over at 0.
  OperationStamp stamp() const;

 private:
  std::shared_ptr<std::atomic<OperationStamp>> next_;  // the next stamp to hand out
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_STAMPER_H_
