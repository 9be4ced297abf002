// The process's resident memory as the kernel reports it, for benchmarks
// that record the peak memory of a run.
#ifndef VELMO_BENCH_PROCESS_MEMORY_H_
#define VELMO_BENCH_PROCESS_MEMORY_H_

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace velmo::bench {

// A "VmHWM:", "VmRSS:", "RssAnon:", "RssFile:" or "RssShmem:" figure of
// /proc/self/status, in bytes; 0 when absent.
inline uint64_t status_bytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

// Starts the peak resident memory ("VmHWM:") over from what is resident now.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Resident memory split by kind: anonymous (heap, arenas, thread stacks) and
// file-backed (mapped files such as segment files, counted once touched). A
// file of a tmpfs, where the benchmarks' indexes usually lie, is shared
// memory to the kernel ("RssShmem:", not "RssFile:"): both count as mapped
// files here, or the pages of an index read through its mappings would
// be in the peak and in neither kind.
struct ResidentSplit {
  uint64_t anon = 0;
  uint64_t file = 0;
  // The allocator's view when `anon` was sampled: bytes of live heap blocks,
  // and bytes freed but kept by the allocator's arenas. Anonymous memory
  // beyond the two is mapped directly (indexing arenas, thread stacks).
  uint64_t heap_in_use = 0;
  uint64_t heap_free = 0;
  // The sampler's gauge at the anonymous peak (see ResidentSampler).
  uint64_t gauge = 0;
};

inline ResidentSplit resident_split() {
  // The three figures from one read of the status: the sampler takes them
  // every few milliseconds.
  std::ifstream status("/proc/self/status");
  ResidentSplit split;
  const std::pair<std::string_view, uint64_t*> kinds[] = {
      {"RssAnon:", &split.anon}, {"RssFile:", &split.file}, {"RssShmem:", &split.file}};
  std::string line;
  while (std::getline(status, line)) {
    for (const auto& [key, total] : kinds) {
      if (line.starts_with(key)) *total += std::stoull(line.substr(key.size())) * 1024;
    }
  }
  return split;
}

// Samples the resident split every `period` on a thread of its own, from
// construction to stop(), keeping the highest anonymous and file-backed
// figures (each its own peak; they need not coincide). The kernel's VmHWM
// gives the peak of their sum but not which kind made it. With
// VELMO_BENCH_MEMORY_TRACE set, every sample also goes to standard error
// (seconds since the start, then anonymous, file-backed, heap in use and
// heap kept free in MB), to see when in a run the peak comes.
//
// A gauge, when given, is one more consumer's bytes as that consumer counts
// them (SQLite's allocations, say): read with every sample, traced under its
// name, and kept with the anonymous peak, so a peak can be split by who held it.
class ResidentSampler {
 public:
  struct Gauge {
    const char* name = "";
    std::function<uint64_t()> bytes;
  };

  ResidentSampler() : ResidentSampler(Gauge{}) {}
  explicit ResidentSampler(Gauge gauge,
                           std::chrono::milliseconds period = std::chrono::milliseconds(20))
      : gauge_(std::move(gauge)),
        thread_([this, period](std::stop_token stop) { sample_until(stop, period); }) {}
  ~ResidentSampler() { stop(); }
  ResidentSampler(const ResidentSampler&) = delete;
  ResidentSampler& operator=(const ResidentSampler&) = delete;

  // Ends the sampling and returns the peaks seen.
  ResidentSplit stop() {
    if (thread_.joinable()) {
      thread_.request_stop();
      {
        std::lock_guard lock(mu_);
        stopping_ = true;
      }
      cv_.notify_all();
      thread_.join();
    }
    std::lock_guard lock(mu_);
    return peak_;
  }

 private:
  void sample_until(const std::stop_token& stop, std::chrono::milliseconds period) {
    const bool trace = std::getenv("VELMO_BENCH_MEMORY_TRACE") != nullptr;
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(mu_);
    while (!stop.stop_requested() && !stopping_) {
      lock.unlock();
      ResidentSplit now = resident_split();
      const bool anon_peak = now.anon > peak_anon();
      if (gauge_.bytes) now.gauge = gauge_.bytes();
      if (trace) {
        const struct mallinfo2 heap = mallinfo2();
        const double at =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "memory %8.2f s anon %7.1f file %7.1f heap used %7.1f free %7.1f",
                     at, static_cast<double>(now.anon) / 1e6, static_cast<double>(now.file) / 1e6,
                     static_cast<double>(heap.uordblks + heap.hblkhd) / 1e6,
                     static_cast<double>(heap.fordblks) / 1e6);
        if (gauge_.bytes) {
          std::fprintf(stderr, " %s %7.1f", gauge_.name, static_cast<double>(now.gauge) / 1e6);
        }
        std::fputc('\n', stderr);
      }
      if (anon_peak) {
        const struct mallinfo2 heap = mallinfo2();
        now.heap_in_use = heap.uordblks + heap.hblkhd;
        now.heap_free = heap.fordblks;
      }
      lock.lock();
      if (anon_peak) {
        peak_.anon = now.anon;
        peak_.heap_in_use = now.heap_in_use;
        peak_.heap_free = now.heap_free;
        peak_.gauge = now.gauge;
      }
      peak_.file = std::max(peak_.file, now.file);
      cv_.wait_for(lock, period, [&] { return stopping_; });
    }
  }

  uint64_t peak_anon() {
    std::lock_guard lock(mu_);
    return peak_.anon;
  }

  const Gauge gauge_;  // read by the sampling thread only
  std::mutex mu_;      // guards peak_ and stopping_
  std::condition_variable cv_;
  ResidentSplit peak_;
  bool stopping_ = false;
  std::jthread thread_;  // last: started once the members above exist
};

}  // namespace velmo::bench

#endif  // VELMO_BENCH_PROCESS_MEMORY_H_
