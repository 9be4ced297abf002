#include "skelvan/query/doc_score_bounds.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/query/weight.h"

namespace skelvan::query {
namespace {

// What a part adds to a document's bound: a part scoring below 0 lowers a
// sum that 0 bounds as well, and taking it at 0 keeps the widening of
// ScoreSumBound, which is relative to the sum, valid.
double part_bound(Score bound) { return std::max(static_cast<double>(bound), 0.0); }

}  // namespace

void DocScoreBounds::start(DocId max_doc) {
  if (slots_.size() < max_doc) slots_.resize(max_doc);
  // Once in four billion bounds the stamps come round: the older stamps
  // could then pass for the new bound's, so every slot is taken back.
  if (++stamp_ == 0) {
    for (Slot& slot : slots_) slot.stamp = 0;
    stamp_ = 1;
  }
  max_doc_ = max_doc;
  touched_.clear();
  group_listed_.assign(1, false);
  open_group_ = 0;
  group_everywhere_ = false;
  required_groups_ = 0;
  everywhere_ = 0.0;
  no_match_ = false;
  unknown_ = false;
  parts_ = 0;
}

void DocScoreBounds::open_group() {
  SKELVAN_CHECK(open_group_ == 0, "DocScoreBounds groups do not nest");
  open_group_ = static_cast<uint32_t>(group_listed_.size());
  group_listed_.push_back(false);
  group_everywhere_ = false;
}

void DocScoreBounds::close_group() {
  SKELVAN_CHECK(open_group_ != 0, "DocScoreBounds has no group open");
  // A group with a part that may hold any document rules no document out.
  if (!group_everywhere_) {
    group_listed_[open_group_] = true;
    ++required_groups_;
  }
  open_group_ = 0;
}

void DocScoreBounds::add_everywhere(Score bound, DocBoundRole role) {
  if (bound == kNoMatchBound) {
    if (role == DocBoundRole::kRequired) no_match_ = true;
    return;
  }
  if (std::isnan(bound)) {
    unknown_ = true;
    return;
  }
  everywhere_ += part_bound(bound);
  ++parts_;
  if (role == DocBoundRole::kAlternative) group_everywhere_ = true;
}

void DocScoreBounds::add_docs(std::span<const DocId> docs, std::span<const Score> scores,
                              DocBoundRole role) {
  const bool own_group = role == DocBoundRole::kRequired;
  if (own_group) open_group();
  ++parts_;
  const bool listing = open_group_ != 0 && role != DocBoundRole::kScoreOnly;
  for (size_t i = 0; i < docs.size(); ++i) {
    const DocId doc = docs[i];
    if (doc >= max_doc_ || std::isnan(scores[i])) {
      unknown_ = true;
      continue;
    }
    Slot& slot = slot_of(doc);
    if (listing && slot.group != open_group_) {
      settle(slot);
      slot.group = open_group_;
    }
    slot.sum += part_bound(scores[i]);
  }
  if (own_group) close_group();
}

DocScoreBounds::Slot& DocScoreBounds::slot_of(DocId doc) {
  Slot& slot = slots_[doc];
  if (slot.stamp != stamp_) {
    slot = Slot{.sum = 0.0, .group = 0, .covered = 0, .stamp = stamp_};
    touched_.push_back(doc);
  }
  return slot;
}

void DocScoreBounds::settle(Slot& slot) const {
  if (slot.group != 0 && group_listed_[slot.group]) ++slot.covered;
  slot.group = 0;
}

Score DocScoreBounds::finish() {
  SKELVAN_CHECK(open_group_ == 0, "DocScoreBounds finished with a group open");
  // Without a listed required group every document may match, those no
  // listed part holds with the everywhere parts' bounds alone.
  bool any_match = required_groups_ == 0;
  double best = 0.0;
  for (const DocId doc : touched_) {
    Slot& slot = slots_[doc];
    settle(slot);
    if (slot.covered == required_groups_) {
      best = std::max(best, slot.sum);
      any_match = true;
    }
  }
  touched_.clear();
  if (no_match_) return kNoMatchBound;
  // A part that could not tell may hold documents no listed part holds.
  if (unknown_) return std::numeric_limits<Score>::infinity();
  if (!any_match) return kNoMatchBound;
  // A document holding one or two parts scores their float sum, which
  // rounds the same in either order and grows with each part: the parts'
  // bounds summed in float bound it exactly, so that a segment whose best
  // documents tie with the floor is left out. (Two floats add exactly in
  // double, or so unequally that the smaller is lost in either sum.)
  if (parts_ <= 2) return static_cast<Score>(everywhere_ + best);
  return ScoreSumBound::widened(everywhere_ + best);
}

}  // namespace skelvan::query
