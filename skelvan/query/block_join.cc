#include "skelvan/query/block_join.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/columnar/u128_based_column_values.h"
#include "skelvan/query/const_scorer.h"
#include "skelvan/query/exclusion.h"
#include "skelvan/query/intersection.h"
#include "skelvan/query/range_doc_set.h"
#include "skelvan/query/term_scorer.h"
#include "skelvan/query/union_scorer.h"

namespace skelvan::query {
namespace {

using Boxed = std::unique_ptr<Scorer>;
using BoxedIntersection = Intersection<Boxed, Boxed>;

constexpr uint32_t kWindowLen = Union<Boxed, SumWithCoordsCombiner>::kWindowLen;
constexpr size_t kWindowWords = kWindowLen / 64;

// Bit b of word w: document base + 64w + b of the window at hand.
using Mask = std::array<uint64_t, kWindowWords>;

bool is_empty(const Mask& mask) {
  return std::all_of(mask.begin(), mask.end(), [](uint64_t word) { return word == 0; });
}

// Calls visit(slot) for every slot set in `mask`, lowest first.
template <class Visit>
void for_each_slot(const Mask& mask, Visit&& visit) {
  for (size_t w = 0; w < kWindowWords; ++w) {
    for (uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) {
      visit(static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(std::countr_zero(bits)));
    }
  }
}

uint64_t bit_of(uint32_t slot) { return uint64_t{1} << (slot % 64); }

// One scorer of the joined tree, as the block walk drives it.
class Node {
 public:
  virtual ~Node() = default;

  // Clears from `mask` the documents of the window [base, end) this node
  // does not hold. `leads`: nothing has narrowed the mask yet, so the node
  // lists its own documents rather than testing every slot.
  virtual void narrow(DocId base, DocId end, bool leads, Mask& mask) = 0;

  // out[slot]: the score of each document of `mask`.
  // REQUIRES: `mask` holds only documents the last narrow kept.
  virtual void scores(const Mask& mask, Score* out) = 0;

  // No document of the node comes before this one after the windows
  // narrowed so far.
  virtual DocId next_doc() const = 0;

  // No document of the node scores above this (+inf: unknown).
  virtual Score bound() const = 0;

  // No document of the node past the windows narrowed so far and below
  // `end` scores above this: a sum of parts at least zero, in double
  // (+inf: unknown). Default: bound(), taken at least zero.
  virtual double bound_below(DocId end) const {
    (void)end;
    return bound_anywhere();
  }

  // bound(), taken at least zero, in double (+inf: unknown).
  double bound_anywhere() const {
    const Score whole = bound();
    return std::isnan(whole) ? std::numeric_limits<double>::infinity()
                             : std::max(static_cast<double>(whole), 0.0);
  }

  // Whether narrow_above may drop more than narrow does. Default: no.
  virtual bool narrows_above() const { return false; }

  // As narrow, in a pruned walk where the node's score is one part of a
  // candidate's: it may also clear from `mask` the candidates that cannot
  // pass `limit` with known[slot] (the parts before it, summed, each at
  // least zero; none when it leads) and `others` (a bound of the parts
  // after it) added to its own score. Default: narrow.
  // `others_anywhere` bounds the parts after it in any window.
  virtual void narrow_above(DocId base, DocId end, bool leads, Mask& mask, const double* known,
                            double others, double others_anywhere, double limit) {
    (void)known, (void)others, (void)others_anywhere, (void)limit;
    narrow(base, end, leads, mask);
  }

  // From now on the narrowing may also drop candidates that cannot score
  // above `*floor` (the threshold of a pruned walk, which only rises while
  // the walk reads it). Only a node whose score is the walk's own takes
  // it: a member's score is only part of the walk's.
  virtual void prune_below(const Score* floor) { (void)floor; }

  // The documents of `mask` (base + slot), in order, into `docs` and their
  // scores into `out`; returns how many. `scratch` has room for a window's
  // scores. Default: scores() into `scratch`, read back in mask order.
  // REQUIRES: as scores().
  virtual size_t gather(DocId base, const Mask& mask, Score* scratch, DocId* docs, Score* out) {
    scores(mask, scratch);
    size_t n = 0;
    for_each_slot(mask, [&](uint32_t slot) {
      docs[n] = base + slot;
      out[n] = scratch[slot];
      ++n;
    });
    return n;
  }
};

// Any scorer the walk does not open: moved by its own seeks.
class LeafNode final : public Node {
 public:
  explicit LeafNode(Scorer& scorer)
      : scorer_(scorer), scores_(std::make_unique_for_overwrite<Score[]>(kWindowLen)) {}

  void narrow(DocId base, DocId end, bool leads, Mask& mask) override {
    if (leads) {
      Mask own{};
      DocId doc = scorer_.doc();
      if (doc < base) doc = scorer_.seek(base);
      for (; doc < end; doc = scorer_.advance()) {
        const uint32_t slot = doc - base;
        own[slot / 64] |= bit_of(slot);
        scores_[slot] = scorer_.score();
      }
      for (size_t w = 0; w < kWindowWords; ++w) mask[w] &= own[w];
      return;
    }
    // Sought to the candidates only, as the intersection seeks its
    // larger members to its leader's documents.
    for_each_slot(Mask(mask), [&](uint32_t slot) {
      const DocId candidate = base + slot;
      DocId doc = scorer_.doc();
      if (doc < candidate) doc = scorer_.seek(candidate);
      if (doc == candidate) {
        scores_[slot] = scorer_.score();
      } else {
        mask[slot / 64] &= ~bit_of(slot);
      }
    });
  }

  void scores(const Mask& mask, Score* out) override {
    for_each_slot(mask, [&](uint32_t slot) { out[slot] = scores_[slot]; });
  }

  DocId next_doc() const override { return scorer_.doc(); }
  Score bound() const override { return scorer_.score_bound(); }

 private:
  Scorer& scorer_;
  std::unique_ptr<Score[]> scores_;  // slot: the score of the document kept there
};

// A range of a column's values, every document scoring one constant. It
// lists its documents by scanning the window's values when it leads, and
// otherwise reads each candidate's own value: a candidate costs one value,
// where a seek to it would scan the values from the one before.
template <class T>
class RangeNode final : public Node {
 public:
  explicit RangeNode(ConstScorer<RangeDocSet<T>>& scorer)
      : scorer_(scorer),
        score_(scorer.score()),
        candidates_(std::make_unique_for_overwrite<DocId[]>(kWindowLen)) {}

  void narrow(DocId base, DocId end, bool leads, Mask& mask) override {
    if (!leads) {
      size_t n = 0;
      for_each_slot(mask, [&](uint32_t slot) { candidates_[n++] = base + slot; });
      n = scorer_.doc_set().keep_held(std::span<DocId>(candidates_.get(), n));
      mask.fill(0);
      for (size_t i = 0; i < n; ++i) {
        const uint32_t slot = candidates_[i] - base;
        mask[slot / 64] |= bit_of(slot);
      }
      return;
    }
    Mask own{};
    DocId doc = scorer_.doc();
    if (doc < base) doc = scorer_.seek(base);
    for (; doc < end; doc = scorer_.advance()) {
      const uint32_t slot = doc - base;
      own[slot / 64] |= bit_of(slot);
    }
    for (size_t w = 0; w < kWindowWords; ++w) mask[w] &= own[w];
  }

  void scores(const Mask& mask, Score* out) override {
    for_each_slot(mask, [&](uint32_t slot) { out[slot] = score_; });
  }

  // Tested in place, the range stays where it stood: no later document of
  // it comes before that one.
  DocId next_doc() const override { return scorer_.doc(); }
  Score bound() const override { return score_; }

 private:
  ConstScorer<RangeDocSet<T>>& scorer_;
  Score score_;                          // every document's
  std::unique_ptr<DocId[]> candidates_;  // a window's candidates, as tested
};

// A union, its windows taken whole when it leads, else only where the
// candidates are (see Union::load_candidates).
template <class U>
class UnionNode final : public Node {
 public:
  UnionNode(U& u, DocId max_doc) : union_(u), max_doc_(max_doc) {}

  void narrow(DocId base, DocId, bool leads, Mask& mask) override {
    if (leads) {
      union_.load_window(base);
    } else {
      union_.load_candidates(base, mask, max_doc_);
    }
    const auto& words = union_.window_words();
    for (size_t w = 0; w < kWindowWords; ++w) mask[w] &= words[w];
  }

  // A summing union leading takes only its strong members' documents as
  // candidates (Union::load_window_above); one that does not lead reads
  // its members at the candidates strongest first, dropping those that can
  // no longer pass (Union::load_candidates_above).
  bool narrows_above() const override { return kSums; }
  void narrow_above(DocId base, DocId end, bool leads, Mask& mask, const double* known,
                    double others, double others_anywhere, double limit) override {
    if constexpr (kSums) {
      if (leads) {
        union_.load_window_above(base, max_doc_, others, others_anywhere, limit);
      } else {
        union_.load_candidates_above(base, mask, max_doc_, known, others, limit);
      }
      const auto& words = union_.window_words();
      for (size_t w = 0; w < kWindowWords; ++w) mask[w] &= words[w];
    } else {
      narrow(base, end, leads, mask);
    }
  }

  void scores(const Mask& mask, Score* out) override {
    for_each_slot(mask, [&](uint32_t slot) { out[slot] = union_.window_score(slot); });
  }

  // Straight from the window's scores, without a pass through a window of
  // them.
  size_t gather(DocId base, const Mask& mask, Score*, DocId* docs, Score* out) override {
    size_t n = 0;
    for_each_slot(mask, [&](uint32_t slot) {
      docs[n] = base + slot;
      out[n] = union_.window_score(slot);
      ++n;
    });
    return n;
  }

  DocId next_doc() const override { return union_.next_doc(); }
  Score bound() const override { return union_.score_bound(); }
  double bound_below(DocId end) const override { return union_.bound_below(end); }

 private:
  static constexpr bool kSums = requires(U& u, Mask& mask, const double* known) {
    u.load_candidates_above(DocId{}, mask, DocId{}, known, 0.0, 0.0);
  };

  U& union_;
  DocId max_doc_;  // the segment's, to weigh a seek per candidate against a drain
};

// An intersection: its members narrow in its order, rarest first, and its
// score adds theirs in that order, as Intersection::score does. A member
// whose size is unknown until it is scanned (a range of a column's values,
// which an intersection puts first with a size of 0) narrows right after
// the next member instead of leading: listing it costs a scan of every
// value of the window, testing the next member's candidates one value
// each. The order of narrowing changes no score: each member keeps its
// scores at the candidates it keeps, and they are added in the
// intersection's order.
//
// In a pruned walk (prune_below), after each member but the last the
// candidates whose scores so far and the bounds of the members still to
// narrow together cannot pass the floor are dropped: a rare word leading
// a common one then leaves the common word's fields to be read at the
// few candidates that can still enter the top, not at all of its own.
// A later summing union also takes the scores so far as it reads its
// members strongest first, and drops a candidate as soon as the members
// it has not read cannot lift it past the floor; a leading one takes as
// candidates only the documents of its members that, with the bounds of
// the others and of the later members, can pass the floor (narrow_above).
class ConjunctionNode final : public Node {
 public:
  // `members` in the intersection's order; `narrowing`, a permutation of
  // their indices, the order they narrow in.
  ConjunctionNode(std::vector<std::unique_ptr<Node>> members, std::vector<size_t> narrowing)
      : members_(std::move(members)),
        narrowing_(std::move(narrowing)),
        scratch_(std::make_unique_for_overwrite<Score[]>(kWindowLen)) {}

  void narrow(DocId base, DocId end, bool leads, Mask& mask) override {
    size_t summed = 0;  // the members, in narrowing order, whose scores known_ holds
    for (size_t i = 0; i < members_.size(); ++i) {
      if (floor_ != nullptr && (i > 0 || leads)) {
        narrow_member_above(i, summed, base, end, leads && i == 0, mask);
      } else {
        narrowing(i).narrow(base, end, leads && i == 0, mask);
      }
      if (is_empty(mask)) return;
      if (floor_ != nullptr && i + 1 < members_.size()) {
        drop_hopeless(i, summed, end, mask);
        if (is_empty(mask)) return;
      }
    }
  }

  void scores(const Mask& mask, Score* out) override {
    members_[0]->scores(mask, out);
    for (size_t i = 1; i < members_.size(); ++i) {
      members_[i]->scores(mask, scratch_.get());
      for_each_slot(mask, [&](uint32_t slot) { out[slot] += scratch_[slot]; });
    }
  }

  // A document of the intersection is one of every member's.
  DocId next_doc() const override {
    DocId next = 0;
    for (const auto& member : members_) next = std::max(next, member->next_doc());
    return next;
  }

  Score bound() const override {
    ScoreSumBound sum;
    for (const auto& member : members_) sum.add(member->bound());
    return sum.get();
  }

  void prune_below(const Score* floor) override {
    known_ = std::make_unique_for_overwrite<double[]>(kWindowLen);
    floor_ = floor;
  }

 private:
  // The i-th member to narrow.
  Node& narrowing(size_t i) const { return *members_[narrowing_[i]]; }

  // A bound on the float sum, in any order, of scores each at most its
  // part of `total` (a sum of parts at least zero, in double): wide enough
  // for the roundings of a few hundred additions.
  static double widened(double total) { return total + total * 1e-5 + 1e-30; }

  // Adds the scores of members `summed` to i at the candidates of `mask`
  // to their known sums (`summed` then counts members up to i) and clears
  // the candidates that, with the bounds of the members after i below the
  // window's `end`, cannot pass the floor. Where those bounds alone pass
  // the floor (or are unknown), no sum of parts at least zero can fall
  // below it: nothing is read then. A member's bound below zero still adds
  // nothing to such a sum.
  void drop_hopeless(size_t i, size_t& summed, DocId end, Mask& mask) {
    const double limit = static_cast<double>(*floor_);
    // A floor below zero is passed by every sum of parts at least zero.
    if (!(limit >= 0.0)) return;
    double rest = 0.0;
    for (size_t j = i + 1; j < members_.size(); ++j) rest += narrowing(j).bound_below(end);
    if (!(widened(rest) <= limit)) return;
    sum_known(i, summed, mask);
    const double* known = known_.get();
    for (size_t w = 0; w < kWindowWords; ++w) {
      for (uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) {
        const auto bit = static_cast<uint32_t>(std::countr_zero(bits));
        if (widened(known[w * 64 + bit] + rest) <= limit) mask[w] &= ~(uint64_t{1} << bit);
      }
    }
  }

  // Adds the scores of members `summed` to i - 1 at the candidates of
  // `mask` to their known sums (`summed` then counts members up to i - 1)
  // and narrows member i as a part of the walk's score (narrow_above):
  // with those sums and the bounds of the members after it below the
  // window's `end`, its candidates that cannot pass the floor are dropped
  // as it reads them. REQUIRES: i > 0 unless `leads`.
  void narrow_member_above(size_t i, size_t& summed, DocId base, DocId end, bool leads,
                           Mask& mask) {
    const double limit = static_cast<double>(*floor_);
    // A floor below zero is passed by every sum of parts at least zero.
    if (!narrowing(i).narrows_above() || !(limit >= 0.0)) {
      return narrowing(i).narrow(base, end, leads, mask);
    }
    double others = 0.0;
    double others_anywhere = 0.0;
    for (size_t j = i + 1; j < members_.size(); ++j) {
      others += narrowing(j).bound_below(end);
      others_anywhere += narrowing(j).bound_anywhere();
    }
    if (i > 0) sum_known(i - 1, summed, mask);
    narrowing(i).narrow_above(base, end, leads, mask, i > 0 ? known_.get() : nullptr, others,
                              others_anywhere, limit);
  }

  // Adds the scores of members `summed` to i at the candidates of `mask`
  // to their known sums; `summed` then counts members up to i.
  void sum_known(size_t i, size_t& summed, const Mask& mask) {
    double* known = known_.get();
    for (; summed <= i; ++summed) {
      narrowing(summed).scores(mask, scratch_.get());
      const bool first = summed == 0;
      for_each_slot(mask, [&](uint32_t slot) {
        // max keeps a NaN score, which then bounds nothing.
        const double part = static_cast<double>(std::max(scratch_[slot], 0.0f));
        known[slot] = first ? part : known[slot] + part;
      });
    }
  }

  std::vector<std::unique_ptr<Node>> members_;  // left, right, then the others
  std::vector<size_t> narrowing_;               // indices of members_, in the order they narrow
  std::unique_ptr<Score[]> scratch_;            // a later member's scores
  const Score* floor_ = nullptr;                // the pruned walk's threshold, if any
  std::unique_ptr<double[]> known_;             // slot: its members' scores so far, summed
};

// An exclusion: the excluding set sought to the candidates the underlying
// node kept, as Exclude checks each document it offers. A term whose
// documents in the window are fewer than the candidates by far (the
// Archive's folder beside a common word) is walked through the window
// instead, each of its documents clearing its bit: a step over a decoded
// block costs a fraction of a seek.
class ExcludeNode final : public Node {
 public:
  ExcludeNode(std::unique_ptr<Node> underlying, Scorer& excluding, DocId max_doc)
      : underlying_(std::move(underlying)),
        excluding_(excluding),
        excluding_term_(dynamic_cast<TermScorer*>(&excluding)),
        max_doc_(max_doc) {}

  void narrow(DocId base, DocId end, bool leads, Mask& mask) override {
    underlying_->narrow(base, end, leads, mask);
    DocId excluded = excluding_.doc();
    if (excluded >= end) return;
    if (excluding_term_ != nullptr && walks_term(end - base, mask)) {
      if (excluded < base) excluded = excluding_term_->seek(base);
      excluding_term_->postings().for_each_below(end, [&](DocId doc, uint32_t) {
        const uint32_t slot = doc - base;
        mask[slot / 64] &= ~bit_of(slot);
      });
      return;
    }
    for_each_slot(Mask(mask), [&](uint32_t slot) {
      const DocId candidate = base + slot;
      if (excluded < candidate) excluded = excluding_.seek(candidate);
      if (excluded == candidate) mask[slot / 64] &= ~bit_of(slot);
    });
  }

  void scores(const Mask& mask, Score* out) override { underlying_->scores(mask, out); }
  size_t gather(DocId base, const Mask& mask, Score* scratch, DocId* docs, Score* out) override {
    return underlying_->gather(base, mask, scratch, docs, out);
  }
  DocId next_doc() const override { return underlying_->next_doc(); }
  Score bound() const override { return underlying_->bound(); }
  double bound_below(DocId end) const override { return underlying_->bound_below(end); }
  void prune_below(const Score* floor) override { underlying_->prune_below(floor); }

 private:
  // What a seek of the term to a candidate costs against a step over one
  // of its documents.
  static constexpr uint64_t kSeekCost = 8;

  // Whether the excluding term's documents in a window of `len` (its
  // document count spread evenly over the segment) cost less to walk than
  // a seek per candidate of `mask`.
  bool walks_term(uint32_t len, const Mask& mask) const {
    uint64_t candidates = 0;
    for (const uint64_t word : mask) candidates += static_cast<uint64_t>(std::popcount(word));
    const uint64_t span = std::max<uint64_t>(max_doc_, 1);
    const uint64_t expected = uint64_t{excluding_term_->size_hint()} * std::min<uint64_t>(len, span) / span;
    return expected < candidates * kSeekCost;
  }

  std::unique_ptr<Node> underlying_;
  Scorer& excluding_;           // serves only as a doc set
  TermScorer* excluding_term_;  // the same, when it is a term's
  DocId max_doc_;               // the segment's
};

// What the tree holds that the walk gains on, and the segment's size.
struct Shape {
  DocId max_doc = 0;
  size_t intersections = 0;
  size_t unions = 0;
};

template <class U>
std::unique_ptr<Node> union_node(Scorer& scorer, Shape& shape) {
  auto* u = scorer_as<U>(scorer);
  if (u == nullptr) return nullptr;
  ++shape.unions;
  return std::make_unique<UnionNode<U>>(*u, shape.max_doc);
}

// Whether `scorer` lists its documents only by scanning a column's values
// (its size is unknown, so an intersection puts it first).
bool lists_by_scanning(const Scorer& scorer) {
  return scorer_as<ConstScorer<RangeDocSet<uint64_t>>>(scorer) != nullptr ||
         scorer_as<ConstScorer<RangeDocSet<columnar::Ipv6Address>>>(scorer) != nullptr;
}

template <class T>
std::unique_ptr<Node> range_node(Scorer& scorer) {
  auto* range = scorer_as<ConstScorer<RangeDocSet<T>>>(scorer);
  if (range == nullptr) return nullptr;
  return std::make_unique<RangeNode<T>>(*range);
}

// The order an intersection's `members` (in its order) narrow in: as
// given, except that a leading run of members listed by scanning narrows
// right after the first member that is not, which leads instead.
std::vector<size_t> narrowing_order(const std::vector<Scorer*>& members) {
  std::vector<size_t> order(members.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto leader = std::ranges::find_if(
      order, [&](size_t i) { return !lists_by_scanning(*members[i]); });
  if (leader != order.end()) std::rotate(order.begin(), leader, leader + 1);
  return order;
}

std::unique_ptr<Node> node_of(Scorer& scorer, Shape& shape) {
  if (auto* exclude = scorer_as<Exclude>(scorer)) {
    return std::make_unique<ExcludeNode>(node_of(exclude->underlying(), shape),
                                         exclude->excluding(), shape.max_doc);
  }
  if (auto* intersection = scorer_as<BoxedIntersection>(scorer)) {
    ++shape.intersections;
    std::vector<std::unique_ptr<Node>> members;
    std::vector<Scorer*> scorers{&intersection->left_member(), &intersection->right_member()};
    for (Boxed& other : intersection->other_members()) scorers.push_back(other.get());
    for (Scorer* member : scorers) members.push_back(node_of(*member, shape));
    return std::make_unique<ConjunctionNode>(std::move(members), narrowing_order(scorers));
  }
  if (auto node = union_node<Union<Boxed, SumWithCoordsCombiner>>(scorer, shape)) return node;
  if (auto node = union_node<Union<Boxed, DoNothingCombiner>>(scorer, shape)) return node;
  if (auto node = union_node<Union<TermScorer, SumWithCoordsCombiner>>(scorer, shape)) return node;
  if (auto node = union_node<Union<TermScorer, DoNothingCombiner>>(scorer, shape)) return node;
  if (auto node = range_node<uint64_t>(scorer)) return node;
  if (auto node = range_node<columnar::Ipv6Address>(scorer)) return node;
  return std::make_unique<LeafNode>(scorer);
}

// The walk's tree over `scorer`, or none when it has no intersection with
// a union to gain on (or, when `lone_union` is set, no union at all).
std::unique_ptr<Node> tree_of(Scorer& scorer, DocId max_doc, bool lone_union = false) {
  Shape shape{.max_doc = max_doc};
  std::unique_ptr<Node> root = node_of(scorer, shape);
  if (shape.unions == 0 || (shape.intersections == 0 && !lone_union)) return nullptr;
  return root;
}

// Walks `root` window by window, calling visit_window(base, mask) for
// every window holding documents: the documents base + slot of the slots
// set in `mask`, whose scores the visit may then ask of `root`. Stops when
// it returns false.
template <class VisitWindow>
void walk_windows(Node& root, VisitWindow&& visit_window) {
  Mask mask;
  DocId base = root.next_doc();
  while (base != DOC_SET_END) {
    const DocId end =
        static_cast<DocId>(std::min<uint64_t>(uint64_t{base} + kWindowLen, DOC_SET_END));
    const uint32_t len = end - base;
    for (size_t w = 0; w < kWindowWords; ++w) {
      const uint32_t first = static_cast<uint32_t>(w * 64);
      mask[w] = first + 64 <= len ? ~uint64_t{0}
                : first < len     ? (uint64_t{1} << (len - first)) - 1
                                  : 0;
    }
    root.narrow(base, end, /*leads=*/true, mask);
    if (!is_empty(mask) && !visit_window(base, mask)) return;
    const DocId next = root.next_doc();
    if (end == DOC_SET_END || next == DOC_SET_END) return;
    base = std::max(next, end);
  }
}

// Walks `root` window by window, calling visit(doc, score) for every
// document in order until it returns false.
template <class Visit>
void walk(Node& root, Visit&& visit) {
  const auto scores = std::make_unique_for_overwrite<Score[]>(kWindowLen);
  walk_windows(root, [&](DocId base, const Mask& mask) {
    root.scores(mask, scores.get());
    for (size_t w = 0; w < kWindowWords; ++w) {
      for (uint64_t bits = mask[w]; bits != 0; bits &= bits - 1) {
        const uint32_t slot =
            static_cast<uint32_t>(w * 64) + static_cast<uint32_t>(std::countr_zero(bits));
        if (!visit(base + slot, scores[slot])) return false;
      }
    }
    return true;
  });
}

}  // namespace

std::optional<SkelvanResult<void>> for_each_by_windows(Scorer& scorer, DocId max_doc,
                                                       const DocScoreCallback& callback) {
  std::unique_ptr<Node> root = tree_of(scorer, max_doc);
  if (!root) return std::nullopt;
  walk(*root, [&](DocId doc, Score score) {
    callback(doc, score);
    return true;
  });
  return scorer.status();
}

std::optional<SkelvanResult<void>> for_each_block_by_windows(
    Scorer& scorer, DocId max_doc, const DocScoreBlockCallback& callback) {
  std::unique_ptr<Node> root = tree_of(scorer, max_doc, /*lone_union=*/true);
  if (!root) return std::nullopt;
  static_assert(kWindowLen <= kScoreBlockLen);
  const auto scratch = std::make_unique_for_overwrite<Score[]>(kWindowLen);
  const auto docs = std::make_unique_for_overwrite<DocId[]>(kWindowLen);
  const auto scores = std::make_unique_for_overwrite<Score[]>(kWindowLen);
  walk_windows(*root, [&](DocId base, const Mask& mask) {
    const size_t n = root->gather(base, mask, scratch.get(), docs.get(), scores.get());
    callback(std::span<const DocId>(docs.get(), n), std::span<const Score>(scores.get(), n));
    return true;
  });
  return scorer.status();
}

std::optional<SkelvanResult<void>> for_each_batch_by_windows(Scorer& scorer, DocId max_doc,
                                                             const DocBatchCallback& callback) {
  std::unique_ptr<Node> root = tree_of(scorer, max_doc, /*lone_union=*/true);
  if (!root) return std::nullopt;
  // Batches as the scorer's fill_buffer gives them: full ones, then a last
  // one shorter, empty when the documents end on a batch boundary.
  std::array<DocId, kDocBufferLen> batch;
  size_t n = 0;
  walk_windows(*root, [&](DocId base, const Mask& mask) {
    for_each_slot(mask, [&](uint32_t slot) {
      batch[n++] = base + slot;
      if (n == kDocBufferLen) {
        callback(std::span<const DocId>(batch.data(), n));
        n = 0;
      }
    });
    return true;
  });
  callback(std::span<const DocId>(batch.data(), n));
  return scorer.status();
}

std::optional<SkelvanResult<void>> for_each_above_by_windows(Scorer& scorer, DocId max_doc,
                                                             Score threshold,
                                                             const PruningCallback& callback) {
  std::unique_ptr<Node> root = tree_of(scorer, max_doc);
  if (!root) return std::nullopt;
  // Once the threshold reaches what any document can score, no later one
  // can be offered.
  const Score reachable = scorer.score_bound();
  if (threshold >= reachable) return scorer.status();
  root->prune_below(&threshold);
  walk(*root, [&](DocId doc, Score score) {
    if (!(score > threshold)) return true;  // a NaN score is never above it
    threshold = callback(doc, score);
    return threshold < reachable;
  });
  return scorer.status();
}

}  // namespace skelvan::query
