// The engine's log: leveled records with a target naming the module that
// writes them ("skelvan::indexer::segment_writer").
//
// Records go to one process-wide sink. The default sink writes warnings and
// errors to standard error as single lines "[skelvan] message" and drops
// info and debug records; the program, or a test, installs its own sink to
// route or capture them.
#ifndef SKELVAN_COMMON_LOG_H_
#define SKELVAN_COMMON_LOG_H_

#include <cstdint>
#include <string_view>

namespace skelvan::common {

enum class LogLevel : uint8_t {
  kError = 0,
  kWarn = 1,
  kInfo = 2,
  kDebug = 3,
};

// A sink receives every record; it may be called from any thread at once.
using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message);

// Installs `sink` for every record from now on; null restores the default
// sink. Returns the sink it replaces (null for the default).
LogSink set_log_sink(LogSink sink);

// Hands one record to the sink.
void log(LogLevel level, std::string_view target, std::string_view message);

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_LOG_H_
