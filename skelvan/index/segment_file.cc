/*
 * Maps a segment id and a file kind to a bare file name by appending a fixed ending to the
 * 32-digit id; only the delete kind puts a stamp between them, as in "<id>.42.del".
 */
#include "skelvan/index/segment_file.h"

#include <fmt/format.h>

namespace skelvan::index {

std::string segment_file_name(const SegmentId& id, SegmentFileKind kind, uint64_t delete_opstamp) {
  std::string name = id.uuid_string();
  switch (kind) {
    case SegmentFileKind::kPostings:
      return name + ".idx";
    case SegmentFileKind::kPositions:
      return name + ".pos";
    case SegmentFileKind::kFastFields:
      return name + ".fast";
    case SegmentFileKind::kFieldNorms:
      return name + ".fieldnorm";
    case SegmentFileKind::kTerms:
      return name + ".term";
    case SegmentFileKind::kStore:
      return name + ".store";
    case SegmentFileKind::kTempStore:
      return name + ".store.temp";
    case SegmentFileKind::kDelete:
      return fmt::format("{}.{}.del", name, delete_opstamp);
  }
  // Reached only by a value outside the enumerators; the bare id then serves as the name.
  return name;
}

}  // namespace skelvan::index
