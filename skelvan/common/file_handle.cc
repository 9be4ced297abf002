/*
 * Supplies the default asynchronous read, which runs read_bytes in the calling thread, and the
 * range-checked read of in-memory bytes.
 */
#include "skelvan/common/file_handle.h"

#include <fmt/core.h>

namespace skelvan::common {

std::future<IoResult<OwnedBytes>> FileHandle::read_bytes_async(uint64_t start, uint64_t end) const {
  std::promise<IoResult<OwnedBytes>> promise;
  promise.set_value(read_bytes(start, end));
  return promise.get_future();
}

IoError range_outside_error(uint64_t start, uint64_t end, uint64_t len) {
  return IoError::make(
      IoErrorKind::kInvalidInput,
      fmt::format("byte range {}..{} lies outside a file of {} bytes", start, end, len));
}

IoResult<OwnedBytes> OwnedBytesHandle::read_bytes(uint64_t start, uint64_t end) const {
  // With start <= end established, testing `end` alone bounds both positions; an empty range at
  // the very end passes.
  if (start > end || end > bytes_.len()) {
    return std::unexpected(range_outside_error(start, end, bytes_.len()));
  }
  return bytes_.slice(start, end);
}

}  // namespace skelvan::common
