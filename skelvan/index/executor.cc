/*
 * Builds the pool-backed executor and turns a failed thread start into a SystemError; the pool
 * sits behind a shared pointer, so copies of the Executor use the same threads.
 */
#include "skelvan/index/executor.h"

#include <fmt/format.h>

namespace skelvan::index {

SkelvanResult<Executor> Executor::multi_thread(size_t num_threads, std::string_view prefix) {
  auto pool = common::ThreadPool::create(num_threads,
                                         [&](size_t i) { return fmt::format("{}{}", prefix, i); });
  if (!pool) return std::unexpected(SkelvanError::system_error(pool.error()));
  return Executor(std::make_shared<const common::ThreadPool>(std::move(*pool)));
}

}  // namespace skelvan::index
