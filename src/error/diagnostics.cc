/*
 * Builds the complete line in memory, then passes it to write(2), bypassing stdio buffering.
 */
#include "error/diagnostics.h"

#include <unistd.h>

#include <string>

namespace velmo {

void diag(std::string_view tag, std::string_view message) {
  std::string line;
  line.reserve(tag.size() + message.size() + 4);
  line += '[';
  line += tag;
  line += "] ";
  line += message;
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) {
      // A signal may interrupt the call before any byte is written, so it is retried; other
      // failures drop the rest.
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace velmo
