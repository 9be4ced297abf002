// PhrasePrefixQuery: a phrase whose last word is only a prefix: the plain
// terms as an exact phrase (no slop) and, right after them, some term of the
// field that begins with the prefix. The query parser builds one for a
// quoted run of two or more tokens marked with "*".
//
// The prefix is expanded per segment into at most max_expansions dictionary
// terms, the first in byte order (see phrase_prefix_weight.h). A prefix
// alone is the range of terms from the prefix to its end, with the same
// limit.
#ifndef SKELVAN_QUERY_PHRASE_PREFIX_QUERY_H_
#define SKELVAN_QUERY_PHRASE_PREFIX_QUERY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "skelvan/query/phrase_query.h"
#include "skelvan/query/query.h"
#include "skelvan/query/range_query.h"

namespace skelvan::query {

class PhrasePrefixQuery final : public Query {
 public:
  // How many dictionary terms the prefix expands to at most.
  static constexpr uint32_t kMaxExpansions = 50;

  // The terms sorted by offset (stable); the last becomes the prefix, the
  // others the plain phrase. REQUIRES: at least one term, all of one field;
  // otherwise the program stops.
  static PhrasePrefixQuery new_with_offset(std::vector<PhraseTerm> terms);

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<PhrasePrefixQuery>(*this);
  }
  // "PhrasePrefixQuery { field: Field(0), phrase_terms: [...], prefix: (1,
  // Term(...)), max_expansions: 50 }".
  std::string debug_string() const override;
  // A prefix alone: the weight of the range query from the prefix
  // (included) to its end (excluded; unbounded without one), limited to
  // max_expansions terms. Otherwise a PhrasePrefixWeight: a field that is
  // not a text or JSON field indexed with positions is the SchemaError
  // "Applied phrase query on field {name}, which does not have positions
  // indexed"; with scoring, the BM25 weight of the plain terms only, whose
  // statistics' errors are returned.
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;
  // The plain terms in order, positions needed; the prefix is not visited.
  void query_terms(const TermVisitor& visitor) const override;

  schema::Field field() const { return field_; }
  const std::vector<PhraseTerm>& phrase_terms() const { return phrase_terms_; }
  const PhraseTerm& prefix() const { return prefix_; }
  uint32_t max_expansions() const { return max_expansions_; }

 private:
  // The range of dictionary terms that begin with the prefix, limited to
  // max_expansions: what the query is when it has no plain term.
  RangeQuery prefix_range(const schema::Schema& schema) const;

  PhrasePrefixQuery(schema::Field field, std::vector<PhraseTerm> phrase_terms, PhraseTerm prefix)
      : field_(field), phrase_terms_(std::move(phrase_terms)), prefix_(std::move(prefix)) {}

  schema::Field field_;                   // the field of every term
  std::vector<PhraseTerm> phrase_terms_;  // the plain terms, by offset
  PhraseTerm prefix_;                     // the last term by offset: its bytes are the prefix
  uint32_t max_expansions_ = kMaxExpansions;
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_PHRASE_PREFIX_QUERY_H_
