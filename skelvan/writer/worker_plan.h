// How many indexing workers a writer runs and how much memory each gets.
#ifndef SKELVAN_WRITER_WORKER_PLAN_H_
#define SKELVAN_WRITER_WORKER_PLAN_H_

#include <cstddef>
#include <cstdint>

#include "skelvan/error/skelvan_error.h"

namespace skelvan::writer {

// The most indexing workers a writer runs.
inline constexpr size_t kMaxWorkers = 8;
// The smallest memory share of one worker, in bytes.
inline constexpr uint64_t kMinPerThreadBudget = 15'000'000;
// The largest memory share of one worker: the arena addresses 2^32 bytes,
// less a margin of 1,000,000 for what a last batch may add past the flush
// test.
inline constexpr uint64_t kMaxPerThreadBudget = 4'293'967'294;  // 2^32 - 1 - 1,000,000 - 1
// A worker writes its segment out once its writer holds this much less than
// its share.
inline constexpr uint64_t kFlushMargin = 1'000'000;

struct WorkerPlan {
  size_t thread_count = 1;
  uint64_t per_thread_budget = 0;  // overall budget / thread_count; the remainder is unused
};

// One worker per processor, at most kMaxWorkers, and fewer when each would
// get less than kMinPerThreadBudget (never fewer than one).
WorkerPlan plan_workers(size_t processors, uint64_t overall_budget);

// InvalidArgument when a worker's share is outside
// [kMinPerThreadBudget, kMaxPerThreadBudget].
SkelvanResult<void> check_per_thread_budget(uint64_t per_thread_budget);

// The processors this process may run on (its affinity mask), at least one:
// on a pinned or shared machine the writer must not start more workers than
// it can run.
size_t available_processors();

}  // namespace skelvan::writer

#endif  // SKELVAN_WRITER_WORKER_PLAN_H_
