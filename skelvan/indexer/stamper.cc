#include "skelvan/indexer/stamper.h"

#include <fmt/format.h>

#include <limits>

namespace skelvan::indexer {

namespace {

constexpr OperationStamp kExhausted = std::numeric_limits<OperationStamp>::max();

}  // namespace

Stamper::Stamper(OperationStamp start)
    : next_(std::make_shared<std::atomic<OperationStamp>>(start)) {}

SkelvanResult<Stamper> Stamper::resume(OperationStamp committed) {
  if (committed == kExhausted) {
    return std::unexpected(SkelvanError::data_corruption(DataCorruption(
        "meta.json", fmt::format("opstamp {} leaves no operation stamp to draw", committed))));
  }
  return Stamper(committed);
}

SkelvanResult<OperationStamp> Stamper::stamp() const {
  // A compare-and-swap rather than a fetch-and-add, so that the counter stops
  // at its largest value instead of wrapping to 0: stamps from 0 again would
  // make later deletes look older than the documents they must remove.
  // Concurrent callers each win one distinct value.
  OperationStamp drawn = next_->load(std::memory_order_relaxed);
  do {
    if (drawn == kExhausted) {
      return std::unexpected(
          SkelvanError::system_error("the operation stamp counter is exhausted"));
    }
  } while (!next_->compare_exchange_weak(drawn, drawn + 1, std::memory_order_relaxed));
  return drawn;
}

}  // namespace skelvan::indexer
