/*
 * Clears the bits of documents matched by queued deletes, starting from a full or pending alive
 * set. Both entry points open a reader and hand compute_deleted_bitset a set of their own and the
 * caller's cursor, so a later call resumes where this one stopped. apply_deletes weighs each
 * document's stamp and returns the set in memory. advance_deletes weighs no stamps, adds the
 * deletes already on disk, and writes a file only when the count grows.
 */
#include "skelvan/indexer/apply_deletes.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "skelvan/indexer/delete_file.h"

namespace skelvan::indexer {

SkelvanResult<bool> compute_deleted_bitset(
    common::BitSet& alive, const core::SegmentReader& reader, DeleteCursor& cursor,
    std::optional<std::span<const OperationStamp>> doc_opstamps, OperationStamp target_opstamp) {
  bool deleted_any = false;
  // The documents come from postings read off disk: one past the segment is
  // damage, reported once the walk ends rather than a bit set out of range.
  std::optional<DocId> outside;
  for (const DeleteOperation* op = cursor.current(); op != nullptr && op->opstamp <= target_opstamp;
       op = cursor.current()) {
    const OperationStamp delete_opstamp = op->opstamp;
    auto walked = op->target->for_each_no_score(reader, [&](std::span<const DocId> docs) {
      for (const DocId doc : docs) {
        // The range check comes before doc_opstamps is indexed, which would otherwise be read past
        // its end.
        if (doc >= alive.max_value()) {
          outside = doc;
          continue;
        }
        // With a delete stamped 3, a document stamped 1 is cleared and one stamped 4 is spared.
        if (doc_opstamps && (*doc_opstamps)[doc] >= delete_opstamp) continue;
        alive.remove(doc);
        deleted_any = true;
      }
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    // Returning before the step keeps the cursor on this operation. Bits may already be cleared in
    // `alive` by now; the callers in this file pass a local set and drop it on error.
    if (outside) {
      return std::unexpected(SkelvanError::data_corruption(DataCorruption::comment_only(
          fmt::format("A delete matched document {} of segment {}, which holds {} documents.",
                      *outside, reader.segment_id().debug_string(), alive.max_value()))));
    }
    cursor.step();
  }
  return deleted_any;
}

SkelvanResult<std::optional<common::BitSet>> apply_deletes(
    const index::Segment& segment, DeleteCursor& cursor,
    std::span<const OperationStamp> doc_opstamps) {
  if (cursor.current() == nullptr) return std::nullopt;
  SKELVAN_CHECK(!doc_opstamps.empty() && doc_opstamps.size() == segment.meta().max_doc(),
                "apply_deletes needs one stamp per document of a finalized segment");
  // Operations after the newest document stay on the cursor for advance_deletes, which needs no
  // stamps because they come after every document.
  const OperationStamp newest = *std::ranges::max_element(doc_opstamps);
  auto reader = core::SegmentReader::open(segment);
  if (!reader) return std::unexpected(std::move(reader.error()));
  common::BitSet alive = common::BitSet::with_max_value_and_full(segment.meta().max_doc());
  auto deleted = compute_deleted_bitset(alive, *reader, cursor, doc_opstamps, newest);
  if (!deleted) return std::unexpected(std::move(deleted.error()));
  if (!*deleted) return std::nullopt;
  return alive;
}

SkelvanResult<void> advance_deletes(const index::Segment& segment, SegmentEntry& entry,
                                    OperationStamp target_opstamp) {
  if (entry.meta.delete_opstamp() == target_opstamp) return {};
  // A pending alive set must still be written when the cursor has reached the end, so both have to
  // be absent.
  if (!entry.alive_bitset && entry.delete_cursor.current() == nullptr) return {};
  auto reader = core::SegmentReader::open(segment);
  if (!reader) return std::unexpected(std::move(reader.error()));
  const DocId max_doc = reader->max_doc();
  if (entry.alive_bitset && entry.alive_bitset->max_value() != max_doc) {
    return std::unexpected(SkelvanError::internal_error(
        fmt::format("The pending deletes of segment {} cover {} documents, the segment {}.",
                    segment.id().debug_string(), entry.alive_bitset->max_value(), max_doc)));
  }
  // Works on a copy, so the entry's own set stays as it was, on success too.
  common::BitSet alive =
      entry.alive_bitset ? *entry.alive_bitset : common::BitSet::with_max_value_and_full(max_doc);
  const uint32_t deleted_before = entry.meta.num_deleted_docs();
  auto computed =
      compute_deleted_bitset(alive, *reader, entry.delete_cursor, std::nullopt, target_opstamp);
  if (!computed) return std::unexpected(std::move(computed.error()));
  // Documents deleted by the earlier delete files stay deleted.
  if (const fastfield::AliveBitSet* written = reader->alive_bitset()) {
    // The set may have started full, so without this the earlier deletes would come back. If the
    // file on disk removed document 0 of 3 and this call removes 2, {0, 1} and {1, 2} leave {1},
    // and the count goes from 1 to 2.
    alive.intersect_update(written->bit_set());
  }
  const auto deleted_now = static_cast<uint32_t>(max_doc - alive.len());
  // When only deleted documents matched again, the counts are equal and the meta keeps its earlier
  // file and stamp, though the cursor has moved on.
  if (deleted_now > deleted_before) {
    auto updated = write_delete_file(segment, alive, target_opstamp);
    if (!updated) return std::unexpected(std::move(updated.error()));
    entry.meta = updated->meta();
  }
  return {};
}

}  // namespace skelvan::indexer
