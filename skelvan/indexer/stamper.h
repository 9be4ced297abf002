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

#include "skelvan/error/skelvan_error.h"
#include "skelvan/index/segment_meta.h"

namespace skelvan::indexer {

using index::OperationStamp;

class Stamper {
 public:
  // A stamper whose first stamp is `start`.
  explicit Stamper(OperationStamp start);

  // The stamper of a writer opening an index whose last commit recorded
  // `committed` as its "opstamp": its first stamp is `committed`. The largest
  // value, which leaves no stamp to draw, can only come from a damaged file:
  // DataCorruption of "meta.json".
  static SkelvanResult<Stamper> resume(OperationStamp committed);

  // The next stamp: each call, from any thread, gets a value larger than
  // every stamp drawn before it from this counter. The largest value is
  // never handed out; once the counter reaches it, every call is
  // SystemError "the operation stamp counter is exhausted" (the counter
  // never starts over at 0).
  SkelvanResult<OperationStamp> stamp() const;

 private:
  std::shared_ptr<std::atomic<OperationStamp>> next_;  // the next stamp to hand out
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_STAMPER_H_
