/*
 * Stands between the process and the C library's file calls, numbering them and, on request,
 * failing one or killing the process at it. Each wrapper looks up the real function, passes its
 * kind and path or descriptor to number_call, and goes on to the real function only if the answer
 * is 0. All wrappers share one Plan, so the numbers run across threads and kinds of call in a
 * single sequence. start_counting resets the plan and must come before fail_call or kill_at_call;
 * stop_counting hands back the record.
 */
#include "reliability/failing_disk.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace velmo::reliability {
namespace {

// The process-wide plan. A test seam over the C library cannot be passed
// around: the calls it sees come from code that knows nothing of it.
struct Plan {
  std::mutex mu;                       // guards everything below but counting
  std::atomic<bool> counting{false};   // read without the lock on every call
  uint64_t seen = 0;                   // calls numbered so far
  uint64_t fail_at = 0;                // 0: none armed
  int error = 0;                       // errno of the failing call
  bool sticky = false;                 // later calls fail too
  uint64_t kill_at = 0;                // 0: none; else SIGKILL before this call
  std::vector<DiskCallRecord> calls;   // every numbered call
};

Plan& plan() {
  static Plan* p = new Plan;  // never destroyed: calls may come during exit
  return *p;
}

// Asks Linux's /proc which file a descriptor refers to. readlink adds no terminating zero, so the
// string is built from the returned length; a failed lookup gives an empty string.
std::string fd_path(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t n = ::readlink(link, target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Numbers one call; answers the errno it must fail with, or 0 to go on.
int number_call(DiskCall call, const char* path, int fd = -1) {
  Plan& p = plan();
  if (!p.counting.load(std::memory_order_acquire)) return 0;
  // The default fd of -1 used by the path calls passes this test, so only real descriptors 0 to 2
  // are left out.
  if (fd >= 0 && fd <= 2) return 0;
  // Looking up the path may change errno. It is put back so that a call which goes on to succeed
  // leaves the caller's errno as it was.
  const int saved = errno;
  std::string named = path != nullptr ? std::string(path) : fd_path(fd);
  std::lock_guard lock(p.mu);
  errno = saved;
  // Checked again under the lock, because stop_counting may have run since the first look; without
  // this a late call would slip into a finished record.
  if (!p.counting.load(std::memory_order_relaxed)) return 0;
  const uint64_t n = ++p.seen;
  p.calls.push_back({call, std::move(named)});
  // The call has its number but has not reached the real function, so the disk holds the effects
  // of the calls before it and nothing of this one.
  if (n == p.kill_at) ::kill(::getpid(), SIGKILL);
  // With fail_at 3, calls 1 and 2 go on and call 3 fails. Call 4 goes on as well unless sticky is
  // set, in which case it and every later one fail with the same errno.
  if (p.fail_at == 0 || n < p.fail_at) return 0;
  if (n == p.fail_at || p.sticky) return p.error;
  return 0;
}

// RTLD_NEXT searches the objects after this one, which skips the wrapper of the same name; a plain
// lookup could find the wrapper again and recurse without end. Aborts when there is no such
// function, as there would be nothing to forward to.
template <class Fn>
Fn real(const char* name) {
  void* symbol = ::dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "[failing-disk] no real %s\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}

// Declares a static real_name pointer in the wrapper, typed from the function's own declaration,
// so the lookup runs once per wrapper and later calls reuse it.
#define VELMO_REAL(name) \
  static const auto real_##name = velmo::reliability::real<decltype(&::name)>(#name)

// Mimics a failed C library call: errno set and -1 returned, which suits every wrapper here,
// whether it returns int or ssize_t.
int refuse(int error) {
  errno = error;
  return -1;
}

// O_TMPFILE shares a bit with O_DIRECTORY, so all its bits must match. Testing for any of them
// would make a plain directory open read a mode argument that the caller never passed.
bool takes_mode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

}  // namespace

const char* disk_call_name(DiskCall call) {
  switch (call) {
    case DiskCall::kOpen: return "open";
    case DiskCall::kWrite: return "write";
    case DiskCall::kSync: return "fsync";
    case DiskCall::kRename: return "rename";
    case DiskCall::kMkdir: return "mkdir";
    case DiskCall::kUnlink: return "unlink";
  }
  return "?";
}

// Clears the old record and both triggers before counting is switched on, so the next counted call
// is number 1.
void start_counting() {
  Plan& p = plan();
  std::lock_guard lock(p.mu);
  p.seen = 0;
  p.fail_at = 0;
  p.error = 0;
  p.sticky = false;
  p.kill_at = 0;
  p.calls.clear();
  p.counting.store(true, std::memory_order_release);
}

// An nth of 0 arms nothing. If that number has already gone by, a sticky failure starts with the
// next counted call, while a single one never fires.
void fail_call(uint64_t nth, int error, bool sticky) {
  Plan& p = plan();
  std::lock_guard lock(p.mu);
  p.fail_at = nth;
  p.error = error;
  p.sticky = sticky;
}

// Numbers start at 1 and only grow, so 0 or a number already passed never kills.
void kill_at_call(uint64_t nth) {
  Plan& p = plan();
  std::lock_guard lock(p.mu);
  p.kill_at = nth;
}

std::vector<DiskCallRecord> stop_counting() {
  Plan& p = plan();
  std::lock_guard lock(p.mu);
  p.counting.store(false, std::memory_order_release);
  p.fail_at = 0;
  // The result is built while the lock is still held. The moved-from vector is left as it is until
  // start_counting clears it.
  return std::move(p.calls);
}

}  // namespace velmo::reliability

using velmo::reliability::DiskCall;
using velmo::reliability::number_call;
using velmo::reliability::refuse;
using velmo::reliability::takes_mode;

extern "C" {

// Opens for reading are numbered too, since the flags are not looked at. Without a mode argument,
// 0 is passed on, which open ignores when it creates nothing.
int open(const char* path, int flags, ...) {
  VELMO_REAL(open);
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (int e = number_call(DiskCall::kOpen, path)) return refuse(e);
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  VELMO_REAL(open64);
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (int e = number_call(DiskCall::kOpen, path)) return refuse(e);
  return real_open64(path, flags, mode);
}

// The path is recorded as the caller gave it; a relative one is not joined to the directory behind
// dir.
int openat(int dir, const char* path, int flags, ...) {
  VELMO_REAL(openat);
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (int e = number_call(DiskCall::kOpen, path)) return refuse(e);
  return real_openat(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  VELMO_REAL(openat64);
  mode_t mode = 0;
  if (takes_mode(flags)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  if (int e = number_call(DiskCall::kOpen, path)) return refuse(e);
  return real_openat64(dir, path, flags, mode);
}

// Counted as an open, since creat is open with create, write-only and truncate flags.
int creat(const char* path, mode_t mode) {
  VELMO_REAL(creat);
  if (int e = number_call(DiskCall::kOpen, path)) return refuse(e);
  return real_creat(path, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  VELMO_REAL(write);
  if (int e = number_call(DiskCall::kWrite, nullptr, fd)) return refuse(e);
  return real_write(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  VELMO_REAL(pwrite);
  if (int e = number_call(DiskCall::kWrite, nullptr, fd)) return refuse(e);
  return real_pwrite(fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  VELMO_REAL(pwrite64);
  if (int e = number_call(DiskCall::kWrite, nullptr, fd)) return refuse(e);
  return real_pwrite64(fd, data, size, offset);
}

// One call gets one number, however many parts it gathers.
ssize_t writev(int fd, const struct iovec* parts, int count) {
  VELMO_REAL(writev);
  if (int e = number_call(DiskCall::kWrite, nullptr, fd)) return refuse(e);
  return real_writev(fd, parts, count);
}

int fsync(int fd) {
  VELMO_REAL(fsync);
  if (int e = number_call(DiskCall::kSync, nullptr, fd)) return refuse(e);
  return real_fsync(fd);
}

// Shares the kSync kind with fsync, so the record does not tell the two apart.
int fdatasync(int fd) {
  VELMO_REAL(fdatasync);
  if (int e = number_call(DiskCall::kSync, nullptr, fd)) return refuse(e);
  return real_fdatasync(fd);
}

// Only the old name is recorded, here and in the other rename and link wrappers.
int rename(const char* from, const char* to) {
  VELMO_REAL(rename);
  if (int e = number_call(DiskCall::kRename, from)) return refuse(e);
  return real_rename(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  VELMO_REAL(renameat);
  if (int e = number_call(DiskCall::kRename, from)) return refuse(e);
  return real_renameat(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  VELMO_REAL(renameat2);
  if (int e = number_call(DiskCall::kRename, from)) return refuse(e);
  return real_renameat2(from_dir, from, to_dir, to, flags);
}

// Hard links count as renames: they too make a file appear under a new name in one step.
int link(const char* from, const char* to) {
  VELMO_REAL(link);
  if (int e = number_call(DiskCall::kRename, from)) return refuse(e);
  return real_link(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  VELMO_REAL(linkat);
  if (int e = number_call(DiskCall::kRename, from)) return refuse(e);
  return real_linkat(from_dir, from, to_dir, to, flags);
}

int mkdir(const char* path, mode_t mode) {
  VELMO_REAL(mkdir);
  if (int e = number_call(DiskCall::kMkdir, path)) return refuse(e);
  return real_mkdir(path, mode);
}

int mkdirat(int dir, const char* path, mode_t mode) {
  VELMO_REAL(mkdirat);
  if (int e = number_call(DiskCall::kMkdir, path)) return refuse(e);
  return real_mkdirat(dir, path, mode);
}

int unlink(const char* path) {
  VELMO_REAL(unlink);
  if (int e = number_call(DiskCall::kUnlink, path)) return refuse(e);
  return real_unlink(path);
}

int unlinkat(int dir, const char* path, int flags) {
  VELMO_REAL(unlinkat);
  if (int e = number_call(DiskCall::kUnlink, path)) return refuse(e);
  return real_unlinkat(dir, path, flags);
}

// Removing a directory is counted under the same kind as removing a file, as is remove below.
int rmdir(const char* path) {
  VELMO_REAL(rmdir);
  if (int e = number_call(DiskCall::kUnlink, path)) return refuse(e);
  return real_rmdir(path);
}

int remove(const char* path) {
  VELMO_REAL(remove);
  if (int e = number_call(DiskCall::kUnlink, path)) return refuse(e);
  return real_remove(path);
}

}  // extern "C"
