// HasLen and FileHandle: a readable file with its length and byte-range reads.
//
// The directory layer hands every opened file out as a shared FileHandle;
// FileSlice cuts it into sections. Implementations may be shared and called
// from several threads at once, so reads must not need a lock of the caller.
#ifndef SKELVAN_COMMON_FILE_HANDLE_H_
#define SKELVAN_COMMON_FILE_HANDLE_H_

#include <cstdint>
#include <future>
#include <string>

#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::common {

using ownedbytes::OwnedBytes;

class HasLen {
 public:
  virtual ~HasLen() = default;
  // Number of bytes.
  virtual uint64_t len() const = 0;
  bool is_empty() const { return len() == 0; }
};

class FileHandle : public HasLen {
 public:
  // The handle's debug text, used inside the debug forms of its readers.
  virtual std::string debug_string() const = 0;

  // Exactly the bytes start..end of the file, or the I/O error of reading
  // them. A range that does not satisfy start <= end <= len() is an error of
  // kind invalid input, never a read outside the file.
  virtual IoResult<OwnedBytes> read_bytes(uint64_t start, uint64_t end) const = 0;

  // The same result, delivered through a future. By default the read is done
  // at once and the future is ready; a handle with slow storage may override.
  virtual std::future<IoResult<OwnedBytes>> read_bytes_async(uint64_t start, uint64_t end) const;
};

// OwnedBytes as a file handle: its ranges are positions in the view; reads
// share the buffer and never copy.
class OwnedBytesHandle final : public FileHandle {
 public:
  explicit OwnedBytesHandle(OwnedBytes bytes) : bytes_(std::move(bytes)) {}

  uint64_t len() const override { return bytes_.len(); }
  std::string debug_string() const override { return bytes_.debug_string(); }
  IoResult<OwnedBytes> read_bytes(uint64_t start, uint64_t end) const override;

  const OwnedBytes& bytes() const { return bytes_; }

 private:
  OwnedBytes bytes_;  // the whole file
};

// The error of a range outside a handle of length `len`.
IoError range_outside_error(uint64_t start, uint64_t end, uint64_t len);

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_FILE_HANDLE_H_
