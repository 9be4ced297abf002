#include "skelvan/query/phrase_scorer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/query/phrase_positions.h"

namespace skelvan::query {
namespace {

// Room for the positions of a term in most documents without growing.
constexpr size_t kInitialPositions = 100;

}  // namespace

PhraseScorer PhraseScorer::new_with_offset(std::vector<OffsetPostings> terms,
                                           std::optional<scoring::Bm25Weight> weight,
                                           fieldnorm::FieldNormReader fieldnorms, uint32_t slop,
                                           uint32_t extra_offset) {
  SKELVAN_CHECK(terms.size() >= 2, "A phrase scorer needs two or more terms");
  uint32_t largest = 0;
  for (const OffsetPostings& term : terms) largest = std::max(largest, term.first);
  const uint32_t shift_base = largest + extra_offset;
  // Rarest first; equal counts keep phrase order, which is also the order
  // the positions are combined in. The order is found on indices so that
  // each cursor (several kilobytes of decoded blocks) is moved once.
  std::vector<size_t> order(terms.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return terms[a].second.size_hint() < terms[b].second.size_hint();
  });
  std::vector<PostingsWithOffset> members;
  members.reserve(terms.size());
  for (const size_t index : order) {
    OffsetPostings& term = terms[index];
    members.emplace_back(std::move(term.second), shift_base - term.first);
  }
  // The prefix scorer reads the last step's positions (intersect_last_step),
  // which only the steps leave.
  const bool by_frequencies = extra_offset == 0 && counts_by_frequencies(members, slop);
  return PhraseScorer(std::move(members), std::move(weight), std::move(fieldnorms), slop,
                      by_frequencies, /*stored_maxima_apply=*/false, /*keeps_last_step=*/true);
}

PhraseScorer PhraseScorer::from_members(std::vector<PostingsWithOffset> members,
                                        std::optional<scoring::Bm25Weight> weight,
                                        fieldnorm::FieldNormReader fieldnorms, uint32_t slop,
                                        bool stored_maxima_apply) {
  SKELVAN_CHECK(!members.empty(), "A phrase scorer needs a term");
  const bool by_frequencies = counts_by_frequencies(members, slop);
  return PhraseScorer(std::move(members), std::move(weight), std::move(fieldnorms), slop,
                      by_frequencies, stored_maxima_apply, /*keeps_last_step=*/false);
}

bool PhraseScorer::counts_by_frequencies(std::span<const PostingsWithOffset> members,
                                         uint32_t slop) {
  if (slop > 0) return false;
  return std::ranges::all_of(members, [&](const PostingsWithOffset& member) {
    return member.positions_all_zero() && member.offset() == members.front().offset();
  });
}

PhraseScorer::Members PhraseScorer::intersect(std::vector<PostingsWithOffset>& members) {
  if (members.size() == 1) return Members(Member(members[0]), Member(members[0]), {});
  std::vector<Member> rest;
  rest.reserve(members.size() - 2);
  for (size_t rank = 2; rank < members.size(); ++rank) rest.emplace_back(members[rank]);
  return Members(Member(members[0]), Member(members[1]), std::move(rest));
}

PhraseScorer::PhraseScorer(std::vector<PostingsWithOffset> members,
                           std::optional<scoring::Bm25Weight> weight,
                           fieldnorm::FieldNormReader fieldnorms, uint32_t slop,
                           bool by_frequencies, bool stored_maxima_apply, bool keeps_last_step)
    : members_(std::move(members)),
      intersection_(intersect(members_)),
      term_count_(members_.size()),
      fieldnorms_(std::move(fieldnorms)),
      weight_(std::move(weight)),
      slop_(slop),
      by_frequencies_(by_frequencies),
      stored_maxima_apply_(stored_maxima_apply),
      keeps_last_step_(keeps_last_step) {
  if (!by_frequencies_) {
    candidate_positions_.reserve(kInitialPositions);
    next_positions_.reserve(kInitialPositions);
  }
  if (slop_ > 0) {
    candidate_slops_.reserve(kInitialPositions);
    step_positions_.reserve(kInitialPositions);
    step_slops_.reserve(kInitialPositions);
  }
  find_match(intersection_.doc());
}

DocId PhraseScorer::seek(DocId target) {
  const DocId current = doc();
  if (current >= target) return current;
  return find_match(intersection_.seek(target));
}

SkelvanResult<void> PhraseScorer::status() const {
  if (!damage_) return damage_;
  return intersection_.status();
}

Score PhraseScorer::score() {
  if (!weight_) return 1.0f;
  return weight_->score(fieldnorm_id(), match_count_);
}

Score PhraseScorer::score_bound() const {
  if (!weight_) return 1.0f;
  const Score whole = std::max(weight_->weight(), 0.0f);
  if (slop_ > 0 || !(weight_->weight() >= 0.0f)) return whole;
  if (!bound_) bound_ = std::min(whole, members_bound());
  return *bound_;
}

Score PhraseScorer::members_bound() const {
  // The rarest member alone: its documents are the fewest to bound (often
  // a tail decoded already, with no skip entry to read), where the others'
  // would cost a walk over their skip entries and a decode of their tails
  // for every scorer made, pruning or not.
  const Score tightest =
      members_.front().remaining_max_score(fieldnorms_, *weight_, stored_maxima_apply_);
  // The count's factor count / (count + norm) is taken in single
  // precision: a smaller count may round a few units in the last place
  // above a larger one's (frequencies in the thousands), which the margin
  // of about eight units covers.
  constexpr double kRoundingMargin = 1.0 + 1e-6;
  return scoring::next_up(static_cast<Score>(static_cast<double>(tightest) * kRoundingMargin));
}

scoring::Explanation PhraseScorer::explain() {
  scoring::Explanation explanation("Phrase Scorer", score());
  if (weight_) explanation.add_detail(weight_->explain(fieldnorm_id(), match_count_));
  return explanation;
}

std::optional<Score> PhraseScorer::ceiling_below(uint32_t leader) {
  uint32_t fewest = leader;
  for (size_t k = 1; k < members_.size(); ++k) fewest = std::min(fewest, members_[k].term_freq());
  if (fewest == leader) return std::nullopt;
  return ceiling_at(fieldnorm_id(), fewest);
}

std::span<const uint32_t> PhraseScorer::intersect_last_step() {
  const std::span<uint32_t> candidates(candidate_positions_.data(), candidates_len_);
  candidates_len_ = intersect_positions_kept(
      candidates, std::span<const uint32_t>(next_positions_.data(), next_len_));
  return candidates.first(candidates_len_);
}

DocId PhraseScorer::find_match(DocId doc) {
  while (doc != DOC_SET_END) {
    if (phrase_match()) return doc;
    if (!damage_) return intersection_.seek(DOC_SET_END);
    doc = intersection_.advance();
  }
  return DOC_SET_END;
}

bool PhraseScorer::read_positions(size_t k, std::vector<uint32_t>& out) {
  auto read = members_[k].positions(out);
  if (read) return true;
  damage_ = std::move(read);
  return false;
}

std::optional<std::span<uint32_t>> PhraseScorer::read_positions_into(size_t k,
                                                                     std::vector<uint32_t>& room) {
  const std::optional<std::span<const uint32_t>> deltas = read_deltas_into(k, room);
  if (!deltas) return std::nullopt;
  // Deltas read into the room fit it already, so that summing them there in
  // place never moves them: only a view of the decoded block may need more.
  if (room.size() < deltas->size()) room.resize(deltas->size());
  const std::span<uint32_t> out(room.data(), deltas->size());
  uint32_t position = members_[k].offset();
  for (size_t i = 0; i < out.size(); ++i) {
    position += (*deltas)[i];
    out[i] = position;
  }
  return out;
}

std::optional<std::span<const uint32_t>> PhraseScorer::read_deltas_into(
    size_t k, std::vector<uint32_t>& room) {
  PostingsWithOffset& member = members_[k];
  if (auto run = member.decoded_position_deltas()) return run;
  auto read = member.position_deltas_into(room);
  if (read) return *read;
  damage_ = std::unexpected(std::move(read.error()));
  return std::nullopt;
}

bool PhraseScorer::frequencies_match() {
  // Each member's positions are its frequency's count of one value: an
  // exact intersection keeps the smaller count, and the last step counts
  // the pairs of equal values, the smallest count of all.
  uint32_t fewest = std::numeric_limits<uint32_t>::max();
  for (PostingsWithOffset& member : members_) {
    auto count = member.zero_positions_count();
    if (!count) {
      damage_ = std::unexpected(std::move(count.error()));
      return false;
    }
    fewest = std::min(fewest, *count);
  }
  if (weight_) match_count_ = fewest;
  return fewest > 0;
}

bool PhraseScorer::phrase_match() {
  if (by_frequencies_) return frequencies_match();
  if (slop_ == 0) return exact_match();
  if (!read_positions(0, candidate_positions_)) return false;
  candidate_slops_.clear();
  const CarriedPositions step{step_positions_, step_slops_};
  for (size_t k = 1; k + 1 < term_count_; ++k) {
    if (!read_positions(k, next_positions_)) return false;
    intersection_count_with_carrying_slop(candidate_positions_, candidate_slops_, next_positions_,
                                          slop_, &step);
    if (candidate_positions_.empty()) return false;
  }
  if (!read_positions(term_count_ - 1, next_positions_)) return false;
  candidates_len_ = candidate_positions_.size();
  next_len_ = next_positions_.size();

  if (weight_) {
    if (term_count_ > 2) {
      match_count_ = intersection_count_with_carrying_slop(candidate_positions_, candidate_slops_,
                                                           next_positions_, slop_, nullptr);
    } else {
      match_count_ = count_two_terms_within_slop(candidate_positions_, next_positions_, slop_);
    }
    return match_count_ > 0;
  }
  return has_position_within_slop(candidate_positions_, next_positions_, slop_);
}

bool PhraseScorer::exact_match() {
  candidates_len_ = 0;
  next_len_ = 0;
  if (weight_ && !keeps_last_step_ && term_count_ == 2) {
    // Two members: their deltas are summed as the merge reaches them, where
    // they lie, so that neither list is written out.
    const std::optional<std::span<const uint32_t>> left =
        read_deltas_into(0, candidate_positions_);
    if (!left) return false;
    const std::optional<std::span<const uint32_t>> right = read_deltas_into(1, next_positions_);
    if (!right) return false;
    match_count_ = count_equal_sums(*left, members_[0].offset(), *right, members_[1].offset());
    return match_count_ > 0;
  }
  const std::optional<std::span<uint32_t>> candidates =
      read_positions_into(0, candidate_positions_);
  if (!candidates) return false;
  size_t kept = candidates->size();
  for (size_t k = 1; k + 1 < term_count_; ++k) {
    const std::optional<std::span<uint32_t>> next = read_positions_into(k, next_positions_);
    if (!next) return false;
    kept = intersect_positions_kept(candidates->first(kept), *next);
    if (kept == 0) return false;
  }
  if (weight_ && !keeps_last_step_) {
    // The last member's positions are summed from their deltas only up to
    // the last candidate: past it none can count.
    const std::optional<std::span<const uint32_t>> deltas =
        read_deltas_into(term_count_ - 1, next_positions_);
    if (!deltas) return false;
    match_count_ =
        count_equal_to_deltas(candidates->first(kept), members_[term_count_ - 1].offset(), *deltas);
    return match_count_ > 0;
  }
  const std::optional<std::span<uint32_t>> last =
      read_positions_into(term_count_ - 1, next_positions_);
  if (!last) return false;
  candidates_len_ = kept;
  next_len_ = last->size();

  const std::span<const uint32_t> left = candidates->first(kept);
  if (weight_) {
    match_count_ = count_equal_positions(left, *last);
    return match_count_ > 0;
  }
  return has_equal_position(left, *last);
}

}  // namespace skelvan::query
