/*
 * Defers all work on the index until a weight is asked for. The builder's setters fill one
 * MoreLikeThis value, and its two final calls copy that value into a query beside the target, so
 * nothing about the target is checked there. weight() then refuses a context without scoring or
 * searcher, lets the settings turn the target into a query of terms, and returns that query's
 * weight under the same context. An error on the way goes back to the caller as it is.
 */
#include "skelvan/query/more_like_this_query.h"

#include <fmt/format.h>

namespace skelvan::query {
namespace {

std::string target_debug(const TargetDocument& target) {
  if (const auto* address = std::get_if<DocAddress>(&target)) {
    return "DocumentAddress(" + address->debug_string() + ")";
  }
  std::string out = "DocumentFields([";
  // The variant has two alternatives, so a target that is no address must hold field values and
  // this get cannot throw.
  const auto& fields = std::get<std::vector<FieldValues>>(target);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ", ";
    out += "(" + fields[i].first.debug_string() + ", [";
    const auto& values = fields[i].second;
    for (size_t j = 0; j < values.size(); ++j) {
      if (j > 0) out += ", ";
      out += values[j].debug_string();
    }
    out += "])";
  }
  out += "])";
  return out;
}

}  // namespace

std::string MoreLikeThisQuery::debug_string() const {
  return fmt::format("MoreLikeThisQuery {{ mlt: {}, target: {} }}", mlt_.debug_string(),
                     target_debug(target_));
}

SkelvanResult<std::unique_ptr<Weight>> MoreLikeThisQuery::weight(
    const ScoringContext& context) const {
  // The terms are chosen by their scores in a scoring search; an excluded
  // clause of one takes the same terms, only its scores go unread.
  if (!context.within_scored_search() || context.searcher() == nullptr) {
    return std::unexpected(
        SkelvanError::invalid_argument("MoreLikeThisQuery requires to enable scoring."));
  }
  const core::Searcher& searcher = *context.searcher();
  // Both branches give the same result type, and the target is only read, so one query can make
  // weights for several searchers.
  auto query =
      std::holds_alternative<DocAddress>(target_)
          ? mlt_.query_with_document(searcher, std::get<DocAddress>(target_))
          : mlt_.query_with_document_fields(searcher, std::get<std::vector<FieldValues>>(target_));
  if (!query) return std::unexpected(std::move(query.error()));
  return query->weight(context);
}

// Like the setters below, overwrites an earlier value and returns the builder for chaining.
MoreLikeThisQueryBuilder& MoreLikeThisQueryBuilder::with_min_doc_frequency(uint64_t value) {
  mlt_.min_doc_frequency = value;
  return *this;
}
MoreLikeThisQueryBuilder& MoreLikeThisQueryBuilder::with_max_doc_frequency(uint64_t value) {
  mlt_.max_doc_frequency = value;
  return *this;
}
MoreLikeThisQueryBuilder& MoreLikeThisQueryBuilder::with_min_term_frequency(size_t value) {
  mlt_.min_term_frequency = value;
  return *this;
}
MoreLikeThisQueryBuilder& MoreLikeThisQueryBuilder::with_max_query_terms(size_t value) {
  mlt_.max_query_terms = value;
  return *this;
}
MoreLikeThisQueryBuilder& MoreLikeThisQueryBuilder::with_min_word_length(size_t value) {
  mlt_.min_word_length = value;
  return *this;
}
MoreLikeThisQueryBuilder& MoreLikeThisQueryBuilder::with_max_word_length(size_t value) {
  mlt_.max_word_length = value;
  return *this;
}
MoreLikeThisQueryBuilder& MoreLikeThisQueryBuilder::with_boost_factor(scoring::Score value) {
  mlt_.boost_factor = value;
  return *this;
}
MoreLikeThisQueryBuilder& MoreLikeThisQueryBuilder::with_stop_words(
    std::vector<std::string> words) {
  // Replaces the whole list: a second call does not add to the first.
  mlt_.stop_words = std::move(words);
  return *this;
}

// Copies the settings, so the builder can go on to make further queries.
MoreLikeThisQuery MoreLikeThisQueryBuilder::with_document(DocAddress address) const {
  return MoreLikeThisQuery(mlt_, address);
}

MoreLikeThisQuery MoreLikeThisQueryBuilder::with_document_fields(
    std::vector<FieldValues> fields) const {
  return MoreLikeThisQuery(mlt_, std::move(fields));
}

}  // namespace skelvan::query
