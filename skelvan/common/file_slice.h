// FileSlice: a lazily read byte range of a shared file handle.
//
// Opening a segment file yields a FileSlice over the whole file; readers cut
// it into sections by lengths alone and read only the ranges they need.
// Cutting never reads and never copies: it computes a range and adds a
// reference to the handle. Slices are immutable values, safe to share.
//
// Two kinds of cuts:
//  - slice/slice_from/slice_to/split take ranges the caller computed itself
//    and stop the program when they do not lie within the slice;
//  - checked_slice, slice_from_end, split_from_end and the reads return an
//    error instead, for ranges and lengths that come from the file's bytes.
#ifndef SKELVAN_COMMON_FILE_SLICE_H_
#define SKELVAN_COMMON_FILE_SLICE_H_

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/file_handle.h"
#include "skelvan/common/io_error.h"

namespace skelvan::common {

class FileSlice final : public FileHandle {
 public:
  // A slice over the handle's whole length: range 0..handle->len().
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  // A slice over in-memory bytes.
  explicit FileSlice(OwnedBytes bytes);
  // A slice over a byte vector, which becomes the backing.
  static FileSlice from(std::vector<uint8_t> bytes);
  // A slice of length 0.
  static FileSlice empty();

  uint64_t len() const override { return end_ - start_; }

  // The relative range from..to. REQUIRES: from <= to <= len().
  FileSlice slice(uint64_t from, uint64_t to) const;
  // The bytes from n to the end. REQUIRES: n <= len().
  FileSlice slice_from(uint64_t n) const;
  // The first n bytes. REQUIRES: n <= len().
  FileSlice slice_to(uint64_t n) const;
  // The first m bytes and the rest. REQUIRES: m <= len().
  std::pair<FileSlice, FileSlice> split(uint64_t m) const;

  // The relative range from..to, or an invalid-data error naming the range
  // when it does not lie within the slice (ranges recorded in a file).
  IoResult<FileSlice> checked_slice(uint64_t from, uint64_t to) const;
  // The last n bytes; an unexpected-end error when the slice is shorter.
  IoResult<FileSlice> slice_from_end(uint64_t n) const;
  // All but the last n bytes, and the last n bytes; an unexpected-end error
  // when the slice is shorter than n.
  IoResult<std::pair<FileSlice, FileSlice>> split_from_end(uint64_t n) const;

  // Reads the whole slice.
  IoResult<OwnedBytes> read_bytes() const { return handle_->read_bytes(start_, end_); }
  // Reads the relative range from..to. A range beyond the slice is an error
  // of kind invalid input: "end of requested range exceeds the fileslice
  // length (to > len)"; nothing is read.
  IoResult<OwnedBytes> read_bytes_slice(uint64_t from, uint64_t to) const;
  std::future<IoResult<OwnedBytes>> read_bytes_slice_async(uint64_t from, uint64_t to) const;

  // As a FileHandle, a slice serves relative ranges, so that it can be the
  // handle of another slice.
  IoResult<OwnedBytes> read_bytes(uint64_t from, uint64_t to) const override {
    return read_bytes_slice(from, to);
  }
  std::future<IoResult<OwnedBytes>> read_bytes_async(uint64_t from, uint64_t to) const override {
    return read_bytes_slice_async(from, to);
  }

  // "FileSlice(<handle's debug text>, start..end)".
  std::string debug_string() const override;

  // Position of the slice within its handle (for debug forms and tests).
  uint64_t start() const { return start_; }
  uint64_t end() const { return end_; }

 private:
  FileSlice(std::shared_ptr<const FileHandle> handle, uint64_t start, uint64_t end)
      : handle_(std::move(handle)), start_(start), end_(end) {}

  // Cuts the relative range from..to, or from..end when `to_end`; aborts on
  // a range outside the slice.
  FileSlice cut(uint64_t from, uint64_t to, bool to_end) const;

  std::shared_ptr<const FileHandle> handle_;  // shared by every slice of the file
  uint64_t start_;                            // first byte, in the handle's positions
  uint64_t end_;                              // one past the last byte; start_ <= end_
};

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_FILE_SLICE_H_
