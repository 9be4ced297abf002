#include "skelvan/directory/resident_pages.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace skelvan::directory {
namespace {

// The calling thread as a pidfd (PIDFD_SELF_THREAD): its address space is
// the process's, and no descriptor is opened, kept, or inherited across a
// fork. Kernels that do not know it refuse with EBADF.
constexpr int kPidfdSelfThread = -10000;

// The most ranges one process_madvise call takes (UIO_MAXIOV).
constexpr size_t kMaxRangesPerCall = IOV_MAX;

void drop_one(const iovec& range) { ::madvise(range.iov_base, range.iov_len, MADV_DONTNEED); }

}  // namespace

long process_madvise_dont_need(std::span<const iovec> ranges) {
  return ::syscall(SYS_process_madvise, kPidfdSelfThread, ranges.data(), ranges.size(),
                   MADV_DONTNEED, 0u);
}

void release_resident_ranges(std::span<const iovec> ranges, const DropRangesCall& drop_at_once) {
  while (!ranges.empty()) {
    const std::span<const iovec> batch = ranges.first(std::min(ranges.size(), kMaxRangesPerCall));
    ranges = ranges.subspan(batch.size());
    const long dropped = batch.size() == 1 ? -1 : drop_at_once(batch);
    // The call works through the ranges in order and stops at the first it
    // cannot advise: the ranges from that one on are dropped one by one
    // (one it did in part, whole again, which costs nothing more).
    size_t done = dropped < 0 ? 0 : static_cast<size_t>(dropped);
    for (const iovec& range : batch) {
      if (done >= range.iov_len) {
        done -= range.iov_len;
        continue;
      }
      done = 0;
      drop_one(range);
    }
  }
}

}  // namespace skelvan::directory
