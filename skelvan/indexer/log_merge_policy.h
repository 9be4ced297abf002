// LogMergePolicy: sorts segments into levels by the logarithm of their live
// document count and proposes every level that holds enough segments.
//
// With the defaults, every segment of at most 10,000 live documents falls
// into the lowest level, and eight segments of one level make a merge.
#ifndef SKELVAN_INDEXER_LOG_MERGE_POLICY_H_
#define SKELVAN_INDEXER_LOG_MERGE_POLICY_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "skelvan/indexer/merge_policy.h"

namespace skelvan::indexer {

class LogMergePolicy final : public MergePolicy {
 public:
  // The settings, in their declared order, with the defaults the system uses.
  struct Settings {
    // A level with at least this many segments is proposed.
    size_t min_num_segments = 8;
    // Segments with more live documents are never proposed (compared against
    // the setting's low 32 bits).
    size_t max_docs_before_merge = 10'000'000;
    // Live counts below this count as this for the levels.
    uint32_t min_layer_size = 10'000;
    // The width of a level in log2 units.
    double level_log_size = 0.75;
    // A level is also proposed when one of its segments has a deleted ratio
    // above this.
    float del_docs_ratio_before_merge = 1.0f;
  };

  LogMergePolicy() = default;
  explicit LogMergePolicy(Settings settings) : settings_(settings) {}

  const Settings& settings() const { return settings_; }

  // LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000,
  // min_layer_size: 10000, level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }
  std::string debug_string() const override;

  // Keeps the segments of at most max_docs_before_merge live documents,
  // sorts them by max_doc (largest first, stable), cuts them into levels and
  // returns, largest level first, every level that has min_num_segments
  // segments or one segment whose deleted ratio exceeds
  // del_docs_ratio_before_merge.
  std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const index::SegmentMeta> segments) const override;

 private:
  Settings settings_;
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_LOG_MERGE_POLICY_H_
