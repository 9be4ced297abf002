// Intersection: the documents that all of its doc sets hold (a boolean
// query's required clauses; the terms of a phrase), scored by the sum of
// their scores.
//
// The doc sets are ordered by size_hint, rarest first: the rarest leads and
// the others are sought to its documents, so most seeks are long jumps in
// the larger ones. The first two are held as L (a term scorer by value
// where both are, so the leapfrog between them makes no virtual calls), the
// rest as O.
//
// Built by intersect_scorers, an intersection finds its first common
// document when first asked for it (or moved), not when built: a block
// walk (block_join.h) takes the members apart and reads a later one only
// at the candidates the earlier ones leave, so a member gathered on first
// use (a word's prefix and typo variants) that no candidate reaches is
// never gathered.
#ifndef SKELVAN_QUERY_INTERSECTION_H_
#define SKELVAN_QUERY_INTERSECTION_H_

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "skelvan/query/scorer.h"
#include "skelvan/query/scorer_ref.h"

namespace skelvan::query {

// When an intersection finds its first common document.
enum class Alignment {
  kAtOnce,      // when built
  kOnFirstUse,  // when first asked for its document, moved, or scored
};

template <class L, class O = std::unique_ptr<Scorer>>
class Intersection final : public Scorer {
 public:
  // Stands on the first document all of them hold, or DOC_SET_END, found
  // as `alignment` says. `left` should be the rarest, `right` the next.
  Intersection(L left, L right, std::vector<O> others, Alignment alignment = Alignment::kAtOnce)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)) {
    if (alignment == Alignment::kAtOnce) align();
  }

  DocId advance() override {
    if (!aligned_) [[unlikely]]
      align();
    DocId candidate = left().advance();
    while (true) {
      // Leapfrog the leading pair until they agree.
      while (true) {
        const DocId r = right().seek(candidate);
        candidate = left().seek(r);
        if (candidate == r) break;
      }
      const DocId beyond = first_beyond(candidate);
      if (beyond == candidate) return candidate;
      candidate = left().seek(beyond);
    }
  }

  DocId seek(DocId target) override {
    left().seek(target);
    return align();
  }

  // Like advance, but a document of the leading doc set for which
  // `worth(doc)` is false is passed over before any other doc set is
  // sought to it: a caller that can rule a document out from the leader
  // alone (its score bound) saves the seeks of every other member, which on
  // long lists each decode a block. `worth` sees the leader standing on
  // `doc`. At DOC_SET_END only the leader is sure to stand there.
  template <class Worth>
  DocId advance_where(Worth&& worth) {
    if (!aligned_) [[unlikely]]
      align();
    DocId candidate = left().advance();
    while (true) {
      while (candidate != DOC_SET_END && !worth(candidate)) candidate = left().advance();
      if (candidate == DOC_SET_END) return candidate;
      const DocId r = right().seek(candidate);
      if (r != candidate) {
        candidate = left().seek(r);
        continue;
      }
      const DocId beyond = first_beyond(candidate);
      if (beyond == candidate) return candidate;
      candidate = left().seek(beyond);
    }
  }

  DocId doc() const override {
    // Finding the first document moves the members, as any first use may
    // (doc() among them, hence const).
    if (!aligned_) [[unlikely]]
      const_cast<Intersection*>(this)->align();
    return scorer_ref(left_).doc();
  }
  uint32_t size_hint() const override { return scorer_ref(left_).size_hint(); }

  // (left + right) + each other in order. Members that are bare doc sets
  // (a phrase's postings, scored by the phrase itself) give 0.
  Score score() override {
    if (!aligned_) [[unlikely]]
      align();
    if constexpr (kMembersScore) {
      Score score = left().score() + right().score();
      for (O& other : others_) score += scorer_ref(other).score();
      return score;
    } else {
      return 0.0f;
    }
  }

  // The members' bounds added; 0 when they are bare doc sets.
  Score score_bound() const override {
    if constexpr (kMembersScore) {
      ScoreSumBound bound;
      bound.add(scorer_ref(left_).score_bound());
      bound.add(scorer_ref(right_).score_bound());
      for (const O& other : others_) bound.add(scorer_ref(other).score_bound());
      return bound.get();
    } else {
      return 0.0f;
    }
  }
  const void* type_tag() const override { return &kScorerTypeTag<Intersection>; }

  // The members in the order they are combined, rarest first: a phrase
  // reads each one's positions on the common document. Taken before the
  // first use of an intersection built kOnFirstUse, each stands on its own
  // first document.
  auto& left_member() { return left(); }
  auto& right_member() { return right(); }
  std::vector<O>& other_members() { return others_; }

  SkelvanResult<void> status() const override {
    if (auto status = scorer_ref(left_).status(); !status) return status;
    if (auto status = scorer_ref(right_).status(); !status) return status;
    for (const O& other : others_) {
      if (auto status = scorer_ref(other).status(); !status) return status;
    }
    return {};
  }

 private:
  static constexpr bool kMembersScore = requires(L & l, O& o) {
    scorer_ref(l).score();
    scorer_ref(o).score();
  };

  auto& left() { return scorer_ref(left_); }
  auto& right() { return scorer_ref(right_); }

  // Seeks the others to `candidate` in order; the first document one lands
  // on beyond it, or `candidate` when all hold it.
  DocId first_beyond(DocId candidate) {
    for (O& other : others_) {
      const DocId doc = scorer_ref(other).seek(candidate);
      if (doc > candidate) return doc;
    }
    return candidate;
  }

  // Brings every doc set to the first document at or after the leader's
  // that all hold: each is sought to the candidate in order, and one landing
  // beyond it makes its document the candidate and starts the pass again.
  // The others are asked for their documents only once the leader has a
  // candidate for them: a leader with no document leaves them unread, and
  // members gathered on first use (a word's variants) ungathered.
  DocId align() {
    aligned_ = true;
    DocId candidate = left().doc();
    while (candidate != DOC_SET_END) {
      DocId doc = left().seek(candidate);
      if (doc == candidate) doc = seek_at_least(right(), candidate);
      for (size_t i = 0; doc == candidate && i < others_.size(); ++i) {
        doc = seek_at_least(scorer_ref(others_[i]), candidate);
      }
      if (doc == candidate) return candidate;
      candidate = doc;
    }
    // A member that ran out ends the intersection, whose document is the
    // leader's.
    return left().seek(DOC_SET_END);
  }

  // Seeks `member` to `target`, or leaves it where it already stands past
  // the target (a member not yet sought may be ahead of the leader).
  template <class M>
  static DocId seek_at_least(M& member, DocId target) {
    const DocId doc = member.doc();
    return doc >= target ? doc : member.seek(target);
  }

  L left_;                 // the rarest doc set; its document is the intersection's
  L right_;                // the next rarest
  std::vector<O> others_;  // the rest, rarest first
  bool aligned_ = false;   // whether the first common document was found
};

// Whether `a` is rarer than `b` by size_hint: decided by their bounds where
// those do not overlap, so that the members gathered on first use of
// either are gathered only when the bounds cannot tell. The answer is
// always that of comparing the two size_hints.
bool rarer_by_size_hint(const Scorer& a, const Scorer& b);

// Whether `a` goes before `b` in intersect_scorers' order of `count`
// scorers. Of three or more, as rarer_by_size_hint: their order is the
// order their scores are added in. Of two, whose sum is the same either
// way, by the lower ends of their size bounds, which gathers nothing: a
// word whose variants are not gathered yet is placed by its own terms.
bool goes_first_in_intersection(const Scorer& a, const Scorer& b, size_t count);

// The intersection of `scorers`, in the order goes_first_in_intersection
// gives (ties keep the given order), finding its first document on first
// use: an EmptyScorer for none (or, where no member is gathered on first
// use, when they hold no document in common and none ended on damage), the
// scorer itself for one. Two leading term scorers are held by value.
std::unique_ptr<Scorer> intersect_scorers(std::vector<std::unique_ptr<Scorer>> scorers);

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_INTERSECTION_H_
