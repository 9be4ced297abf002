// An event sink for benchmarks that open a vault's indexer: it drops every
// event and tells when the indexer's first full scan has committed, so a
// benchmark starts timing on a fully indexed vault.
#ifndef VELMO_BENCH_SCAN_WAITER_H_
#define VELMO_BENCH_SCAN_WAITER_H_

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "runtime/event_sink.h"
#include "search/index/indexer.h"

namespace velmo::bench {

class ScanWaiter final : public runtime::EventSink {
 public:
  void emit(const runtime::EventTarget&, std::string_view,
            const nlohmann::ordered_json&) override {}

  // The indexer's handle: its events here, its timing mark ending the first
  // full scan.
  search::index::AppHandle handle() {
    return {this,
            [this](std::string_view label) {
              if (label != "full scan committed") return;
              std::lock_guard lock(mu_);
              scanned_ = true;
              cv_.notify_all();
            },
            [](std::string_view) {}};
  }

  void wait_for_scan() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return scanned_; });
  }

 private:
  std::mutex mu_;  // guards scanned_
  std::condition_variable cv_;
  bool scanned_ = false;
};

}  // namespace velmo::bench

#endif  // VELMO_BENCH_SCAN_WAITER_H_
