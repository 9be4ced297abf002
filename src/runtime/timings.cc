#include "runtime/timings.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace velmo::runtime::timings {
namespace {

using Clock = std::chrono::steady_clock;

// START: nanoseconds since the clock's epoch, 0 while unset. Set once by a
// compare-and-swap, so racing first calls agree on one instant.
std::atomic<Clock::rep> g_start{0};

Clock::time_point start_instant() {
  Clock::rep expected = 0;
  const Clock::rep now = Clock::now().time_since_epoch().count();
  // A steady clock reading of exactly 0 cannot be told from "unset"; it is
  // nudged by one tick, which no line can show.
  if (g_start.compare_exchange_strong(expected, now == 0 ? 1 : now)) {
    return Clock::time_point(Clock::duration(now == 0 ? 1 : now));
  }
  return Clock::time_point(Clock::duration(expected));
}

// ENABLED: read from the environment once, at the first mark.
bool marks_enabled() {
  static const bool enabled = enabled_by(std::getenv("VELMO_TIMINGS"));
  return enabled;
}

void write_to_stderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;  // a line that cannot be written is lost
    }
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void start() { start_instant(); }

void mark(std::string_view label) {
  if (!marks_enabled()) return;
  MarkPrinter(true, start_instant(), write_to_stderr).mark(label);
}

bool is_label(std::string_view label) {
  return std::find(kLabels.begin(), kLabels.end(), label) != kLabels.end();
}

bool enabled_by(const char* value) { return value != nullptr && std::string_view(value) == "1"; }

std::string format_line(double ms, std::string_view label) {
  return fmt::format("[velmo-timing] {:>8.1f} ms  {}\n", ms, label);
}

double to_ms(std::chrono::nanoseconds elapsed) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - seconds;
  return (static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

MarkPrinter::MarkPrinter(bool enabled, std::chrono::steady_clock::time_point start, Writer write)
    : enabled_(enabled), start_(start), write_(std::move(write)) {}

void MarkPrinter::mark(std::string_view label) const {
  if (!enabled_) return;
  const double ms = to_ms(Clock::now() - start_);
  if (!is_label(label)) return;
  write_(format_line(ms, label));
}

}  // namespace velmo::runtime::timings
