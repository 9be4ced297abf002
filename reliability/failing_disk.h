// A failing disk under the whole process: this object file defines the C
// library's file calls (open, write, fsync, rename, mkdir, unlink and their
// relatives) in the executable itself, so every caller in the process, the
// vault layer, the engine's directory and SQLite alike, goes through it
// before the real call. Nothing in the product changes; link it only into
// trial executables (never into a library), since it takes over these
// symbols for everything linked with it.
//
// While counting, each call of a counted kind gets a number from 1; one
// number can be set to fail with a chosen errno instead of reaching the
// disk. Writes and syncs on the standard streams (descriptors 0-2) are not
// counted, so diagnostics and sanitizer reports always get out.
#ifndef VELMO_RELIABILITY_FAILING_DISK_H_
#define VELMO_RELIABILITY_FAILING_DISK_H_

#include <cstdint>
#include <string>
#include <vector>

namespace velmo::reliability {

enum class DiskCall : uint8_t { kOpen, kWrite, kSync, kRename, kMkdir, kUnlink };

// "open", "write", "fsync", "rename", "mkdir", "unlink".
const char* disk_call_name(DiskCall call);

// One counted call: its kind and the path it named ("" for calls on a
// descriptor).
struct DiskCallRecord {
  DiskCall call;
  std::string path;
};

// Starts numbering calls from 1 and forgets any armed failure.
void start_counting();

// Makes call number `nth` (counted since start_counting) fail with `error`
// and keep failing every later call of a counted kind while `sticky` (a disk
// that stays broken, such as a full or read-only one). REQUIRES: counting.
void fail_call(uint64_t nth, int error, bool sticky = false);

// Makes the process kill itself with SIGKILL just before call number `nth`
// reaches the disk: a crash aimed at one step of a write (after the
// temporary's write, before its sync, before the rename, ...).
// REQUIRES: counting.
void kill_at_call(uint64_t nth);

// Stops counting and failing; answers the calls seen since start_counting,
// in order (the failed one included).
std::vector<DiskCallRecord> stop_counting();

}  // namespace velmo::reliability

#endif  // VELMO_RELIABILITY_FAILING_DISK_H_
