// The process's resident memory as the kernel reports it, for benchmarks
// that record the peak memory of a run.
#ifndef VELMO_BENCH_PROCESS_MEMORY_H_
#define VELMO_BENCH_PROCESS_MEMORY_H_

#include <cstdint>
#include <fstream>
#include <string>

namespace velmo::bench {

// A "VmHWM:" or "VmRSS:" figure of /proc/self/status, in bytes; 0 when absent.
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

}  // namespace velmo::bench

#endif  // VELMO_BENCH_PROCESS_MEMORY_H_
