/*
 * Stores a segment's alive set as its delete file: the new meta is made first, the file is then
 * opened, filled and terminated, and the updated segment is returned only when all of that
 * succeeded.
 */
#include "skelvan/indexer/delete_file.h"

#include <utility>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::indexer {

SkelvanResult<index::Segment> write_delete_file(index::Segment segment, const common::BitSet& alive,
                                                OperationStamp opstamp) {
  const uint32_t max_doc = segment.meta().max_doc();
  SKELVAN_CHECK(alive.max_value() == max_doc, "delete set does not cover the segment");
  const auto num_deleted = static_cast<uint32_t>(max_doc - alive.len());
  // The file name contains the delete stamp, so the meta must carry the stamp before the file is
  // opened. With max_doc 70 and 68 documents alive, the meta counts 2 deleted.
  index::Segment updated = std::move(segment).with_delete_meta(num_deleted, opstamp);
  auto writer = updated.open_write(index::SegmentFileKind::kDelete);
  if (!writer) return std::unexpected(SkelvanError::open_write_error(std::move(writer.error())));
  if (auto written = alive.serialize(*writer); !written) {
    return std::unexpected(SkelvanError::io_error(std::move(written.error())));
  }
  if (auto ended = common::TerminatingWrite::terminate(std::move(*writer)); !ended) {
    return std::unexpected(SkelvanError::io_error(std::move(ended.error())));
  }
  return updated;
}

}  // namespace skelvan::indexer
