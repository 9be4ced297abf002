// CompositeWrite and CompositeFile: one file holding an independent section
// per field (term dictionaries, postings, positions, field norms).
//
// Layout (offsets from the file's first byte; VInt as in common/vint.h):
//
//   sections   every section's bytes, in the order they were begun, back to
//              back; a section may be empty
//   table      VInt: the number of sections; then per section, in begin
//              order: VInt(its start - the previous start, the first start
//              itself), the field id as u32 little-endian, VInt(its index)
//   T          the table's length in bytes, u32 little-endian (these 4
//              bytes not counted)
//
// A section runs to the next section's start; the last one to the table.
// A file without sections is the 5 bytes 80 01 00 00 00.
#ifndef SKELVAN_DIRECTORY_COMPOSITE_FILE_H_
#define SKELVAN_DIRECTORY_COMPOSITE_FILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "skelvan/common/counting_writer.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/directory/file_writer.h"
#include "skelvan/schema/field.h"

namespace skelvan::directory {

// A section's address: the field and an index (0 for every section the
// engine writes today).
struct FileAddr {
  schema::Field field{0};
  uint64_t idx = 0;

  friend bool operator==(const FileAddr&, const FileAddr&) = default;
};

struct FileAddrHash {
  size_t operator()(const FileAddr& addr) const noexcept {
    return std::hash<uint64_t>()(addr.idx * 0x9e3779b97f4a7c15ULL ^ addr.field.field_id());
  }
};

// Writes a composite file section by section through a file writer.
class CompositeWrite {
 public:
  explicit CompositeWrite(FileWriter writer) : writer_(std::move(writer)) {}

  // Begins the section of (field, idx) where the file stands now, ending the
  // previous one, and gives the writer of its bytes (valid until the next
  // begin or close). REQUIRES: the pair was not begun before in this file.
  common::Write& begin_section(schema::Field field, uint64_t idx);
  common::Write& for_field(schema::Field field) { return begin_section(field, 0); }

  // Bytes written so far (sections only, until close).
  uint64_t written_bytes() const { return writer_.written_bytes(); }

  // Writes the table and its length, then terminates the file writer (for
  // the managed directory: the footer and a full sync). On a write failure
  // the rest is not written and the file is left unterminated.
  IoResult<void> close() &&;

 private:
  common::CountingWriter<FileWriter> writer_;           // the file, counting its bytes
  std::vector<std::pair<FileAddr, uint64_t>> offsets_;  // (section, start) in begin order
  std::unordered_set<FileAddr, FileAddrHash> begun_;    // the sections of offsets_
};

// A composite file opened for reading: the table is parsed once, sections
// are handed out as slices without reading them.
class CompositeFile {
 public:
  // Parses the table at the end of `file` (reading only its last 4 bytes and
  // the table). Damaged tables are I/O errors: a VInt cut short "Reach end of
  // buffer while reading VInt", a field id cut short "failed to fill whole
  // buffer", and a file under 4 bytes, a table longer than the file or a
  // section starting past the table each an error of their own.
  static IoResult<CompositeFile> open(const common::FileSlice& file);

  // A file without sections (a segment with no positions).
  static CompositeFile empty();

  // The section of (field, idx), or nothing when the file has none; nothing
  // is read.
  std::optional<common::FileSlice> open_read_with_idx(schema::Field field, uint64_t idx) const;
  std::optional<common::FileSlice> open_read(schema::Field field) const {
    return open_read_with_idx(field, 0);
  }

  // Number of sections.
  size_t num_sections() const { return offsets_index_.size(); }

 private:
  CompositeFile(common::FileSlice data,
                std::unordered_map<FileAddr, std::pair<uint64_t, uint64_t>, FileAddrHash> index)
      : data_(std::move(data)), offsets_index_(std::move(index)) {}

  common::FileSlice data_;  // the sections, the table cut off
  // Section -> its byte range start..end within data_.
  std::unordered_map<FileAddr, std::pair<uint64_t, uint64_t>, FileAddrHash> offsets_index_;
};

}  // namespace skelvan::directory

#endif  // SKELVAN_DIRECTORY_COMPOSITE_FILE_H_
