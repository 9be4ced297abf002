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

#include <memory>

#include "skelvan/query/doc_set.h"
#include "skelvan/scoring/score.h"

namespace skelvan::query {

using scoring::Score;

class Scorer : public DocSet {
 public:
  // The score of the current document. It does not move the scorer and may
  // be asked more than once per document. REQUIRES: doc() != DOC_SET_END.
  virtual Score score() = 0;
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
