/*
 * Puts a buffer in front of a directory's writer and owns both through one pointer. Writes and
 * flushes go to the buffer, while terminating or taking apart moves the pointer out and leaves
 * null behind. That null state governs what follows: later use fails a check, and the destructor
 * finds nothing to write out.
 */
#include "skelvan/directory/file_writer.h"

#include <utility>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::directory {

FileWriter::FileWriter(std::unique_ptr<common::TerminatingWrite> inner)
    : buffered_(std::make_unique<Buffered>(std::move(inner), kBufferCapacity)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    // The replaced writer's bytes must go out first, because the assignment below destroys its
    // buffer.
    write_out_on_drop();
    buffered_ = std::move(other.buffered_);
  }
  return *this;
}

FileWriter::~FileWriter() { write_out_on_drop(); }

void FileWriter::write_out_on_drop() {
  // Null comes first, since a moved-from writer has no buffer to ask.
  if (buffered_ == nullptr || buffered_->buffered() == 0) return;
  // write_all (beneath into_inner) retries interrupted writes; any other
  // failure is dropped with the writer.
  (void)std::move(*buffered_).into_inner();
}

FileWriter::Buffered& FileWriter::buffered() {
  SKELVAN_CHECK(buffered_ != nullptr, "FileWriter used after it was terminated or taken apart");
  return *buffered_;
}

IoResult<size_t> FileWriter::write(std::span<const uint8_t> bytes) {
  return buffered().write(bytes);
}

IoResult<void> FileWriter::write_all(std::span<const uint8_t> bytes) {
  return buffered().write_all(bytes);
}

IoResult<void> FileWriter::flush() { return buffered().flush(); }

IoResult<void> FileWriter::terminate_ref(common::TerminationToken token) {
  // Once terminate was asked, nothing is written on drop, whatever the outcome.
  std::unique_ptr<Buffered> writer = std::move(buffered_);
  SKELVAN_CHECK(writer != nullptr, "FileWriter terminated twice");
  return writer->terminate_ref(token);
}

IoResult<std::unique_ptr<common::TerminatingWrite>> FileWriter::into_inner() && {
  // Moved out before writing, so after a failure the destructor does not try the same bytes again.
  std::unique_ptr<Buffered> writer = std::move(buffered_);
  SKELVAN_CHECK(writer != nullptr, "FileWriter taken apart after it was terminated");
  return std::move(*writer).into_inner();
}

}  // namespace skelvan::directory
