// Segment: one segment of an index, the pair of the index and the segment's
// meta, through which the segment's component files are opened.
#ifndef SKELVAN_INDEX_SEGMENT_H_
#define SKELVAN_INDEX_SEGMENT_H_

#include <cstdint>
#include <expected>

#include "skelvan/common/file_slice.h"
#include "skelvan/directory/file_writer.h"
#include "skelvan/error/directory_error.h"
#include "skelvan/index/index.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/index/segment_meta.h"

namespace skelvan::index {

class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }

  // The body of the `kind` file, read through the index's managed directory
  // (which cuts off and checks the footer). An absent file is
  // FileDoesNotExist.
  std::expected<common::FileSlice, OpenReadError> open_read(SegmentFileKind kind) const;
  // Creates the `kind` file through the managed directory, which registers
  // it as managed and ends it with a footer when terminated. An existing
  // file is FileAlreadyExists.
  std::expected<directory::FileWriter, OpenWriteError> open_write(SegmentFileKind kind) const;

  // The same index with the meta's with_max_doc copy.
  // REQUIRES: the meta has no documents and no deletes.
  Segment with_max_doc(uint32_t max_doc) &&;
  // The same index with the meta's with_delete_meta copy.
  // REQUIRES: num_deleted_docs <= max_doc.
  Segment with_delete_meta(uint32_t num_deleted_docs, OperationStamp opstamp) &&;

 private:
  Index index_;       // a copy of the index
  SegmentMeta meta_;  // tracked by the index's inventory
};

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_SEGMENT_H_
