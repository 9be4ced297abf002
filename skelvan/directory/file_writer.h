// FileWriter: the writer of one new file, as a directory's open_write gives it.
//
// An 8,192-byte buffer over the directory's own boxed TerminatingWrite. The
// file is complete only once terminated: the buffer is written out, the writer
// beneath flushed and then terminated (where the managed directory appends the
// footer and the file is synced). A FileWriter dropped without terminating
// writes out what it still buffers, ignoring any failure, and nothing more: no
// sync and no footer, so the managed directory refuses to read such a file.
#ifndef SKELVAN_DIRECTORY_FILE_WRITER_H_
#define SKELVAN_DIRECTORY_FILE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "skelvan/common/buf_writer.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"

namespace skelvan::directory {

class FileWriter final : public common::TerminatingWrite {
 public:
  static constexpr size_t kBufferCapacity = 8192;

  explicit FileWriter(std::unique_ptr<common::TerminatingWrite> inner);
  FileWriter(FileWriter&& other) noexcept = default;
  FileWriter& operator=(FileWriter&& other) noexcept;
  ~FileWriter() override;

  IoResult<size_t> write(std::span<const uint8_t> bytes) override;
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  IoResult<void> flush() override;
  IoResult<void> terminate_ref(common::TerminationToken token) override;

  // Writes out the buffer and gives the writer beneath back, unterminated.
  IoResult<std::unique_ptr<common::TerminatingWrite>> into_inner() &&;

 private:
  using Buffered = common::BufWriter<std::unique_ptr<common::TerminatingWrite>>;

  // Writes out what is buffered, ignoring failure; used when dropped.
  void write_out_on_drop();
  Buffered& buffered();

  std::unique_ptr<Buffered> buffered_;  // null once terminated, taken apart or moved from
};

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_FILE_WRITER_H_
