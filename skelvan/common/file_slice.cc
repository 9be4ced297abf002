/*
 * Cuts byte ranges out of a shared file handle and forwards reads to it. Every cut shares the
 * handle and stores absolute positions, so a slice of a slice still points straight at the same
 * handle. Caller-computed cuts abort on a bad range, while the checked cuts and the reads return
 * an error. Each range is checked against the slice before `start_` is added, which keeps the sums
 * within `end_`.
 */
#include "skelvan/common/file_slice.h"

#include <fmt/core.h>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::common {

// The length comes from the member `handle_`, as the parameter has already been moved from; this
// relies on `handle_` being declared before `end_`. The handle must not be null.
FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle)
    : handle_(std::move(handle)), start_(0), end_(handle_->len()) {}

FileSlice::FileSlice(OwnedBytes bytes)
    : FileSlice(std::make_shared<const OwnedBytesHandle>(std::move(bytes))) {}

FileSlice FileSlice::from(std::vector<uint8_t> bytes) {
  return FileSlice(OwnedBytes::from_vec(std::move(bytes)));
}

FileSlice FileSlice::empty() { return FileSlice(OwnedBytes::empty()); }

FileSlice FileSlice::cut(uint64_t from, uint64_t to, bool to_end) const {
  // Compared as lengths relative to the slice, so that no sum can wrap.
  const uint64_t length = len();
  SKELVAN_CHECK(from <= length,
                fmt::format("file slice: new start {} is beyond the end {}", from, length));
  // `to` is ignored here; slice_from passes 0 for it.
  if (to_end) return FileSlice(handle_, start_ + from, end_);
  SKELVAN_CHECK(to >= from,
                fmt::format("file slice: new end {} is before the new start {}", to, from));
  SKELVAN_CHECK(to <= length,
                fmt::format("file slice: new end {} is beyond the end {}", to, length));
  // Relative positions become the handle's: cutting 5..20 from a slice at 10..60 gives 15..30.
  return FileSlice(handle_, start_ + from, start_ + to);
}

FileSlice FileSlice::slice(uint64_t from, uint64_t to) const { return cut(from, to, false); }

FileSlice FileSlice::slice_from(uint64_t n) const { return cut(n, 0, true); }

FileSlice FileSlice::slice_to(uint64_t n) const { return cut(0, n, false); }

std::pair<FileSlice, FileSlice> FileSlice::split(uint64_t m) const {
  SKELVAN_CHECK(m <= len(),
                fmt::format("file slice: split point {} is beyond the end {}", m, len()));
  return {FileSlice(handle_, start_, start_ + m), FileSlice(handle_, start_ + m, end_)};
}

IoResult<FileSlice> FileSlice::checked_slice(uint64_t from, uint64_t to) const {
  // Once from <= to holds, to <= len() bounds both, so a huge `from` is refused before any
  // addition.
  if (from > to || to > len()) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("byte range {}..{} lies outside the file slice of {} bytes", from, to, len())));
  }
  return FileSlice(handle_, start_ + from, start_ + to);
}

IoResult<FileSlice> FileSlice::slice_from_end(uint64_t n) const {
  auto halves = split_from_end(n);
  if (!halves) return std::unexpected(halves.error());
  return std::move(halves->second);
}

IoResult<std::pair<FileSlice, FileSlice>> FileSlice::split_from_end(uint64_t n) const {
  if (n > len()) {
    return std::unexpected(IoError::unexpected_eof(fmt::format(
        "file slice of {} bytes is shorter than the {} bytes asked from its end", len(), n)));
  }
  // n <= len() was just checked, so the subtraction cannot wrap and the check in split cannot
  // abort. With 10 bytes and n = 3, the split falls at 7.
  return split(len() - n);
}

IoResult<OwnedBytes> FileSlice::read_bytes_slice(uint64_t from, uint64_t to) const {
  if (to > len()) {
    return std::unexpected(IoError::make(
        IoErrorKind::kInvalidInput,
        fmt::format("end of requested range exceeds the fileslice length ({} > {})", to, len())));
  }
  // Tested after the length, so a range that breaks both rules reports the exceeded length.
  if (from > to) return std::unexpected(range_outside_error(from, to, len()));
  return handle_->read_bytes(start_ + from, start_ + to);
}

std::future<IoResult<OwnedBytes>> FileSlice::read_bytes_slice_async(uint64_t from,
                                                                    uint64_t to) const {
  // A bad range is reported through a future that is already ready, so callers handle one error
  // path and the handle is never asked.
  if (to > len() || from > to) {
    std::promise<IoResult<OwnedBytes>> failed;
    failed.set_value(std::unexpected(
        to > len() ? IoError::make(IoErrorKind::kInvalidInput, "`to` exceeds the fileslice length")
                   : range_outside_error(from, to, len())));
    return failed.get_future();
  }
  return handle_->read_bytes_async(start_ + from, start_ + to);
}

std::string FileSlice::debug_string() const {
  return fmt::format("FileSlice({}, {}..{})", handle_->debug_string(), start_, end_);
}

}  // namespace skelvan::common
