// Giving back this process's resident pages of read-only shared file maps,
// many ranges in one call.
//
// Every drop of a map's pages makes each processor running the program
// flush its address translations. A merge that reads through a dozen
// sources' files drops three of each every few megabytes: one madvise per
// range paid a flush per range on every processor. process_madvise takes a
// vector of ranges in one call (the kernel flushes once per call), given
// the calling thread as its target; a kernel that refuses it (older than
// Linux 6.14, where the thread's pidfd or the advice is not accepted, or a
// filter that forbids the call) drops the ranges one madvise at a time, as
// before.
#ifndef SKELVAN_DIRECTORY_RESIDENT_PAGES_H_
#define SKELVAN_DIRECTORY_RESIDENT_PAGES_H_

#include <sys/uio.h>

#include <cstddef>
#include <functional>
#include <span>

namespace skelvan::directory {

// The call that drops `ranges` at once: the bytes it dropped, or -1 with
// errno set. The default is process_madvise(MADV_DONTNEED) on the calling
// thread; tests put a refusing one in its place.
using DropRangesCall = std::function<long(std::span<const iovec> ranges)>;
long process_madvise_dont_need(std::span<const iovec> ranges);

// Drops this process's pages of `ranges`, a batch of them per call of
// `drop_at_once` (at most IOV_MAX each); the ranges a call refused or left
// undone are dropped one madvise(MADV_DONTNEED) each. Only a hint: a range
// refused both ways keeps its pages.
// REQUIRES: each range starts on a page and lies in a live read-only map of
// a file that nobody changes (its pages read back from the file when touched
// again); on any other memory MADV_DONTNEED would lose what it held.
void release_resident_ranges(std::span<const iovec> ranges,
                             const DropRangesCall& drop_at_once = process_madvise_dont_need);

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_RESIDENT_PAGES_H_
