#include "skelvan/ownedbytes/check.h"

#include <fmt/core.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace skelvan {

void check_failed(const char* file, int line, std::string_view message) {
  // One write, so the line is not interleaved with output of other threads.
  const std::string text = fmt::format("[skelvan] {}:{}: {}\n", file, line, message);
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
  std::abort();
}

}  // namespace skelvan
