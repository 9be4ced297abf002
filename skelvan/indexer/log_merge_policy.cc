#include "skelvan/indexer/log_merge_policy.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "skelvan/common/debug_text.h"

namespace skelvan::indexer {

namespace {

using index::SegmentMeta;

// A float in the engine's debug form: the shortest text that reads back to
// the same float, with ".0" on whole numbers.
std::string debug_f32(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// num_deleted_docs / max_doc in f32; 0 for a segment without documents.
float deleted_ratio(const SegmentMeta& segment) {
  if (segment.max_doc() == 0) return 0.0f;
  return static_cast<float>(segment.num_deleted_docs()) / static_cast<float>(segment.max_doc());
}

}  // namespace

std::string LogMergePolicy::debug_string() const {
  return fmt::format(
      "LogMergePolicy {{ min_num_segments: {}, max_docs_before_merge: {}, min_layer_size: {}, "
      "level_log_size: {}, del_docs_ratio_before_merge: {} }}",
      settings_.min_num_segments, settings_.max_docs_before_merge, settings_.min_layer_size,
      debug_f64(settings_.level_log_size), debug_f32(settings_.del_docs_ratio_before_merge));
}

std::vector<MergeCandidate> LogMergePolicy::compute_merge_candidates(
    std::span<const SegmentMeta> segments) const {
  // The cap is the setting's low 32 bits, as live counts are 32-bit.
  const auto max_live = static_cast<uint32_t>(settings_.max_docs_before_merge);
  std::vector<const SegmentMeta*> sorted;
  sorted.reserve(segments.size());
  for (const SegmentMeta& segment : segments) {
    if (segment.num_docs() <= max_live) sorted.push_back(&segment);
  }
  // Sorted by max_doc, deleted documents included, while levels below use
  // live counts: a segment with many deletes may open a level that smaller
  // segments then join.
  std::ranges::stable_sort(sorted, std::ranges::greater(), &SegmentMeta::max_doc);
  if (sorted.empty()) return {};

  // Each segment's level key is the log of the first segment of its level:
  // a segment opens a new level only when its log lies more than
  // level_log_size below the current key, so keys only decrease and each
  // level is a run of consecutive segments.
  std::vector<double> keys;
  keys.reserve(sorted.size());
  double current = std::numeric_limits<double>::max();
  for (const SegmentMeta* segment : sorted) {
    const uint32_t size = std::max(segment->num_docs(), settings_.min_layer_size);
    const double log_size = std::log2(static_cast<double>(size));
    if (log_size < current - settings_.level_log_size) current = log_size;
    keys.push_back(current);
  }

  std::vector<MergeCandidate> candidates;
  size_t start = 0;
  while (start < sorted.size()) {
    size_t end = start + 1;
    while (end < sorted.size() && keys[end] == keys[start]) ++end;
    const auto level = std::span(sorted).subspan(start, end - start);
    const bool enough_segments = level.size() >= settings_.min_num_segments;
    const bool too_many_deletes = std::ranges::any_of(level, [&](const SegmentMeta* segment) {
      return deleted_ratio(*segment) > settings_.del_docs_ratio_before_merge;
    });
    if (enough_segments || too_many_deletes) {
      MergeCandidate candidate;
      candidate.segment_ids.reserve(level.size());
      for (const SegmentMeta* segment : level) candidate.segment_ids.push_back(segment->id());
      candidates.push_back(std::move(candidate));
    }
    start = end;
  }
  return candidates;
}

}  // namespace skelvan::indexer
