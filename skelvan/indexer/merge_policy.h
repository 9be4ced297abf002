// MergePolicy: the interface that looks at a list of segments and proposes
// groups of them to merge into one segment each.
//
// The segment updater asks it at the end of every successful task, once about
// the uncommitted segments and once about the committed ones, leaving out the
// segments that already take part in a merge. Policies are read-only and may
// be called from any thread.
#ifndef SKELVAN_INDEXER_MERGE_POLICY_H_
#define SKELVAN_INDEXER_MERGE_POLICY_H_

#include <span>
#include <string>
#include <vector>

#include "skelvan/index/segment_id.h"
#include "skelvan/index/segment_meta.h"

namespace skelvan::indexer {

// The ids of segments to merge into one, in the order the policy chose.
struct MergeCandidate {
  std::vector<index::SegmentId> segment_ids;

  friend bool operator==(const MergeCandidate&, const MergeCandidate&) = default;
};

class MergePolicy {
 public:
  virtual ~MergePolicy() = default;

  // The policy and its settings, for diagnostics.
  virtual std::string debug_string() const = 0;

  // The groups to merge among `segments`, possibly none; no side effects.
  virtual std::vector<MergeCandidate> compute_merge_candidates(
      std::span<const index::SegmentMeta> segments) const = 0;
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_MERGE_POLICY_H_
