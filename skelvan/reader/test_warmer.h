// RecordingWarmer: a warmer for the reader's tests that records what it was
// asked, on which thread, and fails when told to.
#ifndef SKELVAN_READER_TEST_WARMER_H_
#define SKELVAN_READER_TEST_WARMER_H_

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/reader/warmer.h"

namespace skelvan::reader::testing {

// The name of the calling thread.
inline std::string this_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

class RecordingWarmer final : public Warmer {
 public:
  // A warmer that succeeds, or fails every preparation with InternalError
  // `failure`.
  explicit RecordingWarmer(std::optional<std::string> failure = std::nullopt)
      : failure_(std::move(failure)) {}

  // Called inside every preparation, before it records anything.
  void set_on_prepare(std::function<void(const core::Searcher&)> on_prepare) {
    std::lock_guard lock(mutex_);
    on_prepare_ = std::move(on_prepare);
  }

  SkelvanResult<void> prepare_searcher(const core::Searcher& searcher) override {
    std::lock_guard lock(mutex_);
    if (on_prepare_) on_prepare_(searcher);
    prepared_ids_.push_back(searcher.generation().generation_id);
    prepare_threads_.push_back(this_thread_name());
    if (failure_) return std::unexpected(SkelvanError::internal_error(*failure_));
    return {};
  }

  void gc_generations(std::span<const core::SearcherGeneration* const> live) override {
    std::lock_guard lock(mutex_);
    std::vector<uint64_t> ids;
    for (const core::SearcherGeneration* generation : live)
      ids.push_back(generation->generation_id);
    gc_calls_.push_back(std::move(ids));
  }

  std::vector<uint64_t> prepared_ids() const {
    std::lock_guard lock(mutex_);
    return prepared_ids_;
  }
  std::vector<std::string> prepare_threads() const {
    std::lock_guard lock(mutex_);
    return prepare_threads_;
  }
  // The live generation ids of each gc_generations call, in call order.
  std::vector<std::vector<uint64_t>> gc_calls() const {
    std::lock_guard lock(mutex_);
    return gc_calls_;
  }

 private:
  const std::optional<std::string> failure_;  // the text of every failure, if failing

  mutable std::mutex mutex_;                               // guards everything below
  std::function<void(const core::Searcher&)> on_prepare_;  // the test's probe
  std::vector<uint64_t> prepared_ids_;                     // in call order
  std::vector<std::string> prepare_threads_;               // the thread of each preparation
  std::vector<std::vector<uint64_t>> gc_calls_;            // live ids of each call
};

}  // namespace skelvan::reader::testing

#endif  // SKELVAN_READER_TEST_WARMER_H_
