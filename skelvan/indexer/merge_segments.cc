/*
 * Carries out one merge in a fixed order: bring the sources' deletes up to the target stamp, give
 * up without a result if no document is left, then open the merger on the sources and write the
 * survivors into a new segment. The first step that fails ends the merge with its error.
 */
#include "skelvan/indexer/merge_segments.h"

#include <cstdint>
#include <utility>

#include "skelvan/index/segment.h"
#include "skelvan/indexer/apply_deletes.h"
#include "skelvan/indexer/index_merger.h"
#include "skelvan/indexer/segment_serializer.h"

namespace skelvan::indexer {

SkelvanResult<std::optional<SegmentEntry>> merge_segments(const index::Index& index,
                                                          std::vector<SegmentEntry> entries,
                                                          OperationStamp target_opstamp,
                                                          std::stop_token stop) {
  if (entries.empty()) return std::nullopt;
  // Deletes first: a source whose last live documents were deleted since
  // it was chosen adds nothing to the merge.
  uint64_t live = 0;
  for (SegmentEntry& entry : entries) {
    SkelvanResult<void> advanced =
        advance_deletes(index.segment(entry.meta), entry, target_opstamp);
    if (!advanced) return std::unexpected(std::move(advanced.error()));
    // Counted after the advance, so that documents it has just deleted are left out.
    live += entry.meta.num_docs();
  }
  if (live == 0) return std::nullopt;

  // Tracked from now on, so that no collection takes its files mid-write.
  index::Segment merged = index.new_segment();
  DeleteCursor cursor = entries.front().delete_cursor;
  std::vector<index::Segment> sources;
  sources.reserve(entries.size());
  // Opened anew from the advanced metas; the segments made in the loop above came from the metas
  // as they were before.
  for (const SegmentEntry& entry : entries) sources.push_back(index.segment(entry.meta));

  SkelvanResult<IndexMerger> merger =
      IndexMerger::open(index.schema(), index.settings(), std::move(sources));
  if (!merger) return std::unexpected(std::move(merger.error()));
  merger->cancel_on(std::move(stop));
  SkelvanResult<SegmentSerializer> serializer =
      SegmentSerializer::for_segment(merged, /*is_in_merge=*/true);
  if (!serializer) return std::unexpected(std::move(serializer.error()));
  SkelvanResult<uint32_t> num_docs = merger->write(std::move(*serializer));
  if (!num_docs) return std::unexpected(std::move(num_docs.error()));

  // The document count is known only once the merger has written.
  index::Segment written = std::move(merged).with_max_doc(*num_docs);
  // No alive set is needed, as only live documents were written.
  return SegmentEntry{written.meta(), std::nullopt, std::move(cursor)};
}

}  // namespace skelvan::indexer
