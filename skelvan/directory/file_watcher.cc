#include "skelvan/directory/file_watcher.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "skelvan/common/utf8.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::directory {
namespace {

// The whole file, read 8,192 bytes at a time; nothing on any failure. Only a
// regular file is read: opening without blocking and checking its kind keeps
// a FIFO or a device of that name from holding the polling thread for ever.
std::optional<std::vector<uint8_t>> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::vector<uint8_t> content;
  uint8_t chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.insert(content.end(), chunk, chunk + n);
  }
  ::close(fd);
  return content;
}

void polling_loop(std::stop_token stop, const std::filesystem::path& path,
                  std::chrono::milliseconds interval, WatchCallbackList& callbacks,
                  const std::atomic<uint8_t>& state) {
  std::mutex sleep_mutex;  // only for the interruptible sleep
  std::condition_variable_any wake;
  std::optional<uint32_t> last_checksum;
  while (state.load() == 1 && !stop.stop_requested()) {
    const std::optional<uint32_t> checksum = lines_checksum(path);
    if (checksum && checksum != last_checksum) {
      // A failed broadcast only ends that broadcast.
      (void)callbacks.broadcast().wait();
      last_checksum = checksum;
    }
    std::unique_lock lock(sleep_mutex);
    wake.wait_for(lock, stop, interval, [] { return false; });
  }
}

}  // namespace

std::optional<uint32_t> lines_checksum(const std::filesystem::path& path) {
  const std::optional<std::vector<uint8_t>> content = read_whole_file(path);
  if (!content) return std::nullopt;
  // Splitting at line feeds never cuts a UTF-8 sequence, so checking the
  // whole content is checking every line.
  if (!common::is_valid_utf8(*content)) return std::nullopt;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::span<const uint8_t> rest(*content);
  while (!rest.empty()) {
    size_t line_len = 0;
    while (line_len < rest.size() && rest[line_len] != '\n') ++line_len;
    const bool has_feed = line_len < rest.size();
    size_t text_len = line_len;
    if (has_feed && text_len > 0 && rest[text_len - 1] == '\r') --text_len;
    crc = crc32_z(crc, rest.data(), text_len);
    rest = rest.subspan(has_feed ? line_len + 1 : line_len);
  }
  return static_cast<uint32_t>(crc);
}

FileWatcher::FileWatcher(std::filesystem::path path, std::chrono::milliseconds poll_interval)
    : path_(std::make_shared<const std::filesystem::path>(std::move(path))),
      poll_interval_(poll_interval),
      callbacks_(std::make_shared<WatchCallbackList>()),
      state_(std::make_shared<std::atomic<uint8_t>>(kIdle)) {}

FileWatcher::~FileWatcher() {
  state_->store(kStopped);
  stop_.request_stop();
}

WatchSubscription FileWatcher::watch(WatchCallback callback) {
  WatchSubscription subscription = callbacks_->subscribe(std::move(callback));
  uint8_t expected = kIdle;
  if (!state_->compare_exchange_strong(expected, kRunning)) return subscription;
  try {
    // Detached: see the header. Everything the thread touches is in its
    // closure.
    std::thread([path = path_, interval = poll_interval_, callbacks = callbacks_, state = state_,
                 stop = stop_.get_token()] {
      // Thread names are cut to the 15 bytes Linux keeps.
      pthread_setname_np(pthread_self(),
                         std::string("thread-skelvan-meta-file-watcher").substr(0, 15).c_str());
      polling_loop(stop, *path, interval, *callbacks, *state);
    }).detach();
  } catch (const std::system_error&) {
    SKELVAN_CHECK(false, "Failed to spawn meta file watcher thread");
  }
  return subscription;
}

}  // namespace skelvan::directory
