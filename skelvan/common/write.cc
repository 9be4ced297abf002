/*
 * Builds the write-everything calls on the virtual write(), which may take only part of its input.
 */
#include "skelvan/common/write.h"

namespace skelvan::common {

IoResult<void> Write::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    auto written = write(bytes);
    if (!written) {
      // Retried with the same bytes, as `bytes` shrinks only after a successful write.
      if (written.error().kind() == IoErrorKind::kInterrupted) continue;
      return std::unexpected(written.error());
    }
    if (*written == 0) {
      // Without this exit, a writer that accepts nothing would loop for ever.
      return std::unexpected(
          IoError::make(IoErrorKind::kWriteZero, "failed to write whole buffer"));
    }
    bytes = bytes.subspan(*written);
  }
  return {};
}

IoResult<void> Write::write_all_vectored(std::span<const std::span<const uint8_t>> parts) {
  for (std::span<const uint8_t> part : parts) {
    if (auto done = write_all(part); !done) return done;
  }
  return {};
}

}  // namespace skelvan::common
