/*
 * Splits a writer's memory budget over its workers, checks one worker's share against the arena's
 * bounds, and counts the processors open to the process. plan_workers may return a share below the
 * minimum, so the share still needs check_per_thread_budget.
 */
#include "skelvan/writer/worker_plan.h"

#include <fmt/format.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

namespace skelvan::writer {

WorkerPlan plan_workers(size_t processors, uint64_t overall_budget) {
  size_t threads = std::clamp<size_t>(processors, 1, kMaxWorkers);
  if (overall_budget / threads < kMinPerThreadBudget) {
    // Rounding down keeps each share at or above the minimum: 119,999,999 bytes over 8 would give
    // 14,999,999 each, so 7 workers get 17,142,857. A budget below one minimum gives 0, raised to
    // 1.
    threads = std::max<size_t>(1, overall_budget / kMinPerThreadBudget);
  }
  return WorkerPlan{threads, overall_budget / threads};
}

SkelvanResult<void> check_per_thread_budget(uint64_t per_thread_budget) {
  if (per_thread_budget < kMinPerThreadBudget) {
    return std::unexpected(SkelvanError::invalid_argument(fmt::format(
        "The memory arena in bytes per thread needs to be at least {}.", kMinPerThreadBudget)));
  }
  if (per_thread_budget > kMaxPerThreadBudget) {
    return std::unexpected(SkelvanError::invalid_argument(fmt::format(
        "The memory arena in bytes per thread cannot exceed {}", kMaxPerThreadBudget + 1)));
  }
  return {};
}

size_t available_processors() {
  // A mask sized for the machine's configured processors, so machines with
  // more than CPU_SETSIZE processors are counted too.
  const long configured = sysconf(_SC_NPROCESSORS_CONF);
  // The maximum also covers sysconf returning -1.
  const int possible = static_cast<int>(std::max<long>(configured, CPU_SETSIZE));
  cpu_set_t* mask = CPU_ALLOC(possible);
  if (mask != nullptr) {
    const size_t size = CPU_ALLOC_SIZE(possible);
    CPU_ZERO_S(size, mask);
    const bool read = sched_getaffinity(0, size, mask) == 0;
    const int count = read ? CPU_COUNT_S(size, mask) : 0;
    CPU_FREE(mask);
    if (count > 0) return static_cast<size_t>(count);
  }
  // hardware_concurrency may return 0 when the count is unknown.
  return std::max<size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace skelvan::writer
