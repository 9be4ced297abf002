// Query: an immutable description of what to find, turned into a Weight for
// each search.
//
// Queries travel boxed (std::unique_ptr<Query>) and are copied deeply with
// box_clone; a caller that needs the concrete type back (the query parser
// merging boolean clauses) takes it with downcast_query. explain, count and
// query_terms have bodies every query may keep.
#ifndef SKELVAN_QUERY_QUERY_H_
#define SKELVAN_QUERY_QUERY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "skelvan/core/searcher.h"
#include "skelvan/error/doc_address.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/query/scoring_context.h"
#include "skelvan/query/weight.h"
#include "skelvan/schema/term.h"

namespace skelvan::query {

// Called with each term a query looks up, and whether it needs the term's
// positions.
using TermVisitor = std::function<void(const schema::Term&, bool needs_positions)>;

class Query {
 public:
  virtual ~Query() = default;

  // A deep copy.
  virtual std::unique_ptr<Query> box_clone() const = 0;

  // The query's debug text, e.g. "TermQuery(Term(field=0, type=Str, \"a\"))".
  virtual std::string debug_string() const = 0;

  // The weight of this query bound to `context`; the query's own checks
  // fail here (a term of a field that is not indexed).
  virtual SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const = 0;

  // How the document at `address` scores. Default: the weight with scoring
  // from `searcher`, asked about the address's segment.
  // REQUIRES: the address comes from a search on `searcher`.
  virtual SkelvanResult<Explanation> explain(const core::Searcher& searcher,
                                             DocAddress address) const;

  // The live matching documents over every segment. Default: the weight
  // without scoring, counted segment by segment; the first error is returned.
  virtual SkelvanResult<uint64_t> count(const core::Searcher& searcher) const;

  // Calls `visitor` for each term the query looks up. Default: none.
  virtual void query_terms(const TermVisitor& visitor) const { (void)visitor; }
};

// `query` as a T when it is one (borrowed), otherwise null.
template <class T>
const T* downcast_query(const Query& query) {
  return dynamic_cast<const T*>(&query);
}

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_QUERY_H_
