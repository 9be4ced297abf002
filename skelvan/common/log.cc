#include "skelvan/common/log.h"

#include <unistd.h>

#include <atomic>
#include <string>

namespace skelvan::common {
namespace {

// The installed sink; null means the default one. The one piece of global
// state of the log, swapped atomically so records may be written meanwhile.
std::atomic<LogSink> installed_sink{nullptr};

void default_sink(LogLevel level, std::string_view /*target*/, std::string_view message) {
  if (level > LogLevel::kWarn) return;
  std::string line;
  line.reserve(message.size() + 11);
  line.append("[skelvan] ").append(message).push_back('\n');
  // One write per line, so lines of several threads never interleave; a
  // failing standard error has nowhere to report to.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace

LogSink set_log_sink(LogSink sink) { return installed_sink.exchange(sink); }

void log(LogLevel level, std::string_view target, std::string_view message) {
  const LogSink sink = installed_sink.load(std::memory_order_acquire);
  (sink != nullptr ? sink : default_sink)(level, target, message);
}

}  // namespace skelvan::common
