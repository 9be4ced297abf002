// MoreLikeThisQuery: the documents similar to a target, either a stored
// document of the index or field values a caller supplies. Its weight first
// picks the target's most telling terms (see more_like_this.h) and then
// searches for them as a boolean query of SHOULD term clauses, so it needs
// the searcher's statistics: without scoring (and so for count) it fails.
//
// Usage:
//   MoreLikeThisQuery query = MoreLikeThisQueryBuilder()
//                                 .with_min_word_length(3)
//                                 .with_max_query_terms(25)
//                                 .with_document_fields({{title, {...}}, {body, {...}}});
#ifndef SKELVAN_QUERY_MORE_LIKE_THIS_QUERY_H_
#define SKELVAN_QUERY_MORE_LIKE_THIS_QUERY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "skelvan/error/doc_address.h"
#include "skelvan/query/more_like_this.h"
#include "skelvan/query/query.h"

namespace skelvan::query {

// What the documents found should be similar to: a stored document, or
// field values given by the caller.
using TargetDocument = std::variant<DocAddress, std::vector<FieldValues>>;

class MoreLikeThisQuery final : public Query {
 public:
  MoreLikeThisQuery(MoreLikeThis mlt, TargetDocument target)
      : mlt_(std::move(mlt)), target_(std::move(target)) {}

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<MoreLikeThisQuery>(*this);
  }
  // "MoreLikeThisQuery { mlt: MoreLikeThis { ... }, target: DocumentFields([...]) }".
  std::string debug_string() const override;
  // The weight of the similar-terms query. Errors: scoring disabled outside
  // a search that scores (ScoringContext::within_scored_search; InvalidArgument
  // "MoreLikeThisQuery requires to enable scoring."), and
  // those of reading the target and choosing its terms (more_like_this.h).
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;

  const MoreLikeThis& mlt() const { return mlt_; }
  const TargetDocument& target() const { return target_; }

 private:
  MoreLikeThis mlt_;       // which terms to keep
  TargetDocument target_;  // where they come from
};

// Collects the settings of a MoreLikeThisQuery, then its target. Settings
// not given stay absent (no stop words).
class MoreLikeThisQueryBuilder {
 public:
  MoreLikeThisQueryBuilder& with_min_doc_frequency(uint64_t value);
  MoreLikeThisQueryBuilder& with_max_doc_frequency(uint64_t value);
  MoreLikeThisQueryBuilder& with_min_term_frequency(size_t value);
  MoreLikeThisQueryBuilder& with_max_query_terms(size_t value);
  MoreLikeThisQueryBuilder& with_min_word_length(size_t value);
  MoreLikeThisQueryBuilder& with_max_word_length(size_t value);
  MoreLikeThisQueryBuilder& with_boost_factor(scoring::Score value);
  MoreLikeThisQueryBuilder& with_stop_words(std::vector<std::string> words);

  // The query of the stored document at `address`.
  MoreLikeThisQuery with_document(DocAddress address) const;
  // The query of the caller's values.
  MoreLikeThisQuery with_document_fields(std::vector<FieldValues> fields) const;

 private:
  MoreLikeThis mlt_;  // the settings so far
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_MORE_LIKE_THIS_QUERY_H_
