/*
 * Opens a segment's component files by asking the meta for the file name and the index's directory
 * for the file, and derives changed segments by consuming the old one.
 */
#include "skelvan/index/segment.h"

namespace skelvan::index {

std::expected<common::FileSlice, OpenReadError> Segment::open_read(SegmentFileKind kind) const {
  return index_.directory().open_read(meta_.relative_path(kind));
}

std::expected<directory::FileWriter, OpenWriteError> Segment::open_write(
    SegmentFileKind kind) const {
  return index_.directory().open_write(meta_.relative_path(kind));
}

Segment Segment::with_max_doc(uint32_t max_doc) && {
  // The source's meta goes with it, so the inventory stops listing it.
  const SegmentMeta source = std::move(meta_);
  SegmentMeta meta = source.with_max_doc(max_doc);
  return Segment(std::move(index_), std::move(meta));
}

Segment Segment::with_delete_meta(uint32_t num_deleted_docs, OperationStamp opstamp) && {
  // `source` lives until the return, after the new record is tracked, so the inventory lists some
  // meta of this segment throughout.
  const SegmentMeta source = std::move(meta_);
  SegmentMeta meta = source.with_delete_meta(num_deleted_docs, opstamp);
  return Segment(std::move(index_), std::move(meta));
}

}  // namespace skelvan::index
