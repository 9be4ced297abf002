// Scorer: a doc set that can also score the document it stands on.
//
// A weight makes one scorer per segment for one search; the scorer is owned
// by whoever drives it (a collector's run over the segment, a boolean scorer
// combining it with others) and dropped when that run ends. Scorers travel
// boxed (std::unique_ptr<Scorer>); a caller that needs the concrete type
// back (the boolean query turns boxed term scorers into TermScorer values
// to skip blocks by their maxima) takes it with downcast_scorer.
#ifndef SKELVAN_QUERY_SCORER_H_
#define SKELVAN_QUERY_SCORER_H_

#include <cmath>
#include <limits>
#include <memory>
#include <type_traits>

#include "skelvan/query/doc_set.h"
#include "skelvan/scoring/score.h"

namespace skelvan::query {

using scoring::Score;

class Scorer : public DocSet {
 public:
  // The score of the current document. It does not move the scorer and may
  // be asked more than once per document. REQUIRES: doc() != DOC_SET_END.
  virtual Score score() = 0;

  // No document from the current one on scores above this; +infinity when
  // the scorer cannot tell. A walk that wants only scores above a rising
  // threshold (a top-k collection) stops once the threshold reaches it.
  virtual Score score_bound() const { return std::numeric_limits<Score>::infinity(); }

  // The tag of the scorer's concrete type (see scorer_as) when the joins
  // specialise on that type; null for every other.
  virtual const void* type_tag() const { return nullptr; }
};

// One address per scorer type: a type the joins specialise on returns
// &kScorerTypeTag<itself> from type_tag(). Asking for the tag and comparing
// costs a virtual call, where a run-time cast walks the type information
// of the class hierarchy; scorers are built and joined per segment, so the
// difference adds up over many small segments.
template <class T>
inline constexpr char kScorerTypeTag = 0;

// `scorer` as a T when that is its concrete type; otherwise null.
// REQUIRES: T is final and its type_tag() returns &kScorerTypeTag<T>.
template <class T>
T* scorer_as(Scorer& scorer) {
  static_assert(std::is_final_v<T>, "a tagged scorer type has no subclasses");
  return scorer.type_tag() == &kScorerTypeTag<T> ? static_cast<T*>(&scorer) : nullptr;
}
template <class T>
const T* scorer_as(const Scorer& scorer) {
  static_assert(std::is_final_v<T>, "a tagged scorer type has no subclasses");
  return scorer.type_tag() == &kScorerTypeTag<T> ? static_cast<const T*>(&scorer) : nullptr;
}

// A bound on a sum of scores each at most the bound added: the bounds are
// added in double and widened past the roundings of the scores' own sum in
// single precision, whatever order that sum is taken in. An unbounded part
// (or a NaN) leaves the sum unbounded.
class ScoreSumBound {
 public:
  void add(Score bound) { total_ += static_cast<double>(bound); }
  Score get() const { return widened(total_); }

  // The bound of a sum whose bounds, added in double, come to `total`.
  static Score widened(double total) {
    if (!std::isfinite(total)) return std::numeric_limits<Score>::infinity();
    // A float sum of n terms strays by under n units in the last place of
    // its magnitude: 1e-5 covers sums of hundreds of clauses.
    const double widened = total + std::abs(total) * 1e-5 + 1e-30;
    return std::nextafter(static_cast<Score>(widened), std::numeric_limits<Score>::infinity());
  }

 private:
  double total_ = 0.0;  // the bounds so far
};

// `scorer` as a T when it is one, its ownership moving to the result;
// otherwise null, and `scorer` keeps it.
template <class T>
std::unique_ptr<T> downcast_scorer(std::unique_ptr<Scorer>& scorer) {
  T* concrete = dynamic_cast<T*>(scorer.get());
  if (concrete == nullptr) return nullptr;
  scorer.release();
  return std::unique_ptr<T>(concrete);
}

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_SCORER_H_
