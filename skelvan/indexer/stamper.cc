#include "skelvan/indexer/stamper.h"

#include <limits>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::indexer {

Stamper::Stamper(OperationStamp start)
    : next_(std::make_shared<std::atomic<OperationStamp>>(start)) {}

OperationStamp Stamper::stamp() const {
  // One fetch-and-add: concurrent callers each get the value before their own
  // addition, so no two share a stamp. The largest value is never handed out:
  // the addition that returns it has wrapped the counter to 0, and handing
  // out stamps from 0 again would make later deletes look older than the
  // documents they must remove.
  const OperationStamp drawn = next_->fetch_add(1, std::memory_order_relaxed);
  SKELVAN_CHECK(drawn != std::numeric_limits<OperationStamp>::max(),
                "the operation stamp counter is exhausted");
  return drawn;
}

}  // namespace skelvan::indexer
