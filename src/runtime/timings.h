// Timing marks: with VELMO_TIMINGS=1 in the environment, ten named moments of
// start-up and first use are printed to standard error with the
// milliseconds since the process started:
//
//   "[velmo-timing] " + milliseconds (right-aligned, width 8, one decimal)
//   + " ms  " + label + "\n"
//
// e.g. "[velmo-timing]    412.7 ms  setup done". Labels other than the ten
// print nothing. Marks never fail and may come from any thread.
#ifndef VELMO_RUNTIME_TIMINGS_H_
#define VELMO_RUNTIME_TIMINGS_H_

#include <array>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace velmo::runtime::timings {

// The ten labels, compared byte for byte.
inline constexpr std::array<std::string_view, 10> kLabels = {
    "setup done",    "main page loaded", "find key",     "find shown",       "capture key",
    "capture shown", "capture caret",    "vault opened", "note list loaded", "full scan committed",
};

// Sets the process-wide start instant to now unless it is already set.
// The program calls it as its very first step; a mark made earlier sets it.
void start();

// Prints the line for `label` when marks are on and the label is one of the
// ten. Whether marks are on is read from VELMO_TIMINGS at the first mark and
// never again.
void mark(std::string_view label);

// Whether `label` is one of kLabels.
bool is_label(std::string_view label);

// Whether the environment value `value` (null when unset) turns marks on:
// exactly the one character "1".
bool enabled_by(const char* value);

// The line printed for a mark `ms` milliseconds after start, newline
// included. Numbers wider than the field are printed whole.
std::string format_line(double ms, std::string_view label);

// Milliseconds in `elapsed`, as (whole seconds + nanoseconds / 1e9) * 1000.
double to_ms(std::chrono::nanoseconds elapsed);

// The marks with their inputs made explicit, for tests: `enabled` fixed,
// time measured from `start` on the monotonic clock, lines handed to `write`.
class MarkPrinter {
 public:
  using Writer = std::function<void(std::string_view line)>;
  MarkPrinter(bool enabled, std::chrono::steady_clock::time_point start, Writer write);

  // As timings::mark.
  void mark(std::string_view label) const;

 private:
  const bool enabled_;
  const std::chrono::steady_clock::time_point start_;
  const Writer write_;
};

}  // namespace velmo::runtime::timings

#endif  // VELMO_RUNTIME_TIMINGS_H_
