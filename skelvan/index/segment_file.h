// The component files of a segment and their names: the segment's full id
// followed by the kind's ending, e.g. "<32 hex digits>.idx". The delete file
// also carries the stamp up to which deletes were applied:
// "<id>.<stamp>.del", stamp 0 when the segment has none.
#ifndef SKELVAN_INDEX_SEGMENT_FILE_H_
#define SKELVAN_INDEX_SEGMENT_FILE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "skelvan/index/segment_id.h"

namespace skelvan::index {

enum class SegmentFileKind : uint8_t {
  kPostings,    // ".idx"
  kPositions,   // ".pos"
  kFastFields,  // ".fast"
  kFieldNorms,  // ".fieldnorm"
  kTerms,       // ".term"
  kStore,       // ".store"
  kTempStore,   // ".store.temp", while a new segment is written
  kDelete,      // ".<stamp>.del"
};

// Every kind, in declared order.
inline constexpr std::array<SegmentFileKind, 8> kSegmentFileKinds = {
    SegmentFileKind::kPostings,   SegmentFileKind::kPositions, SegmentFileKind::kFastFields,
    SegmentFileKind::kFieldNorms, SegmentFileKind::kTerms,     SegmentFileKind::kStore,
    SegmentFileKind::kTempStore,  SegmentFileKind::kDelete};

// The file name of `kind` for segment `id`; `delete_opstamp` is used only by
// the delete kind.
std::string segment_file_name(const SegmentId& id, SegmentFileKind kind,
                              uint64_t delete_opstamp = 0);

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_SEGMENT_FILE_H_
