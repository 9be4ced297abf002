#include "skelvan/query/doc_score_bounds.h"

#include <algorithm>
#include <bit>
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

// The table's first size: a few rare terms' documents fit without growing.
constexpr size_t kMinTable = 256;
// 2^32 over the golden ratio: multiplied by an id, its high bits are the hash.
constexpr uint32_t kGoldenRatio32 = 0x9E3779B9u;

}  // namespace

void DocScoreBounds::start(DocId max_doc) {
  // Only the entries the last bound made are taken back.
  for (const Slot& slot : slots_) table_[slot.at] = 0;
  slots_.clear();
  max_doc_ = max_doc;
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
  // Kept at most half full, so that a probe ends soon on a free entry.
  if (2 * (slots_.size() + 1) > table_.size()) grow_table();
  const size_t mask = table_.size() - 1;
  // A multiplicative hash's high bits spread the nearby ids one term lists.
  size_t at = static_cast<uint32_t>(doc * kGoldenRatio32) >> table_shift_;
  while (table_[at] != 0) {
    Slot& slot = slots_[table_[at] - 1];
    if (slot.doc == doc) return slot;
    at = (at + 1) & mask;
  }
  slots_.push_back(
      Slot{.sum = 0.0, .doc = doc, .at = static_cast<uint32_t>(at), .group = 0, .covered = 0});
  table_[at] = static_cast<uint32_t>(slots_.size());
  return slots_.back();
}

void DocScoreBounds::grow_table() {
  const size_t size = std::max(kMinTable, 2 * table_.size());
  table_.assign(size, 0);
  table_shift_ = static_cast<uint32_t>(32 - std::countr_zero(size));
  const size_t mask = size - 1;
  for (size_t i = 0; i < slots_.size(); ++i) {
    size_t at = static_cast<uint32_t>(slots_[i].doc * kGoldenRatio32) >> table_shift_;
    while (table_[at] != 0) at = (at + 1) & mask;
    slots_[i].at = static_cast<uint32_t>(at);
    table_[at] = static_cast<uint32_t>(i + 1);
  }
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
  for (Slot& slot : slots_) {
    settle(slot);
    if (slot.covered == required_groups_) {
      best = std::max(best, slot.sum);
      any_match = true;
    }
  }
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
