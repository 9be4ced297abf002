/*
 * Sorts the offset terms, splits off the last as the prefix and builds a weight in one of two
 * ways. With plain terms left, phrase_bm25 supplies the BM25 weight and the term infos, or an
 * error that is passed on. Without any, the prefix becomes a range query, chosen before
 * phrase_bm25 is reached, so no positions are needed. Both ways carry max_expansions.
 */
#include "skelvan/query/phrase_prefix_query.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/query/phrase_prefix_weight.h"
#include "skelvan/query/phrase_weight.h"

namespace skelvan::query {

PhrasePrefixQuery PhrasePrefixQuery::new_with_offset(std::vector<PhraseTerm> terms) {
  terms = sorted_phrase_terms(std::move(terms), 1,
                              "A phrase prefix query is required to have at least one term.");
  const schema::Field field = terms.front().second.field();
  // The field is read before this move because a lone term is both front and back, and would be
  // moved from by then.
  PhraseTerm prefix = std::move(terms.back());
  terms.pop_back();
  return PhrasePrefixQuery(field, std::move(terms), std::move(prefix));
}

std::string PhrasePrefixQuery::debug_string() const {
  return fmt::format(
      "PhrasePrefixQuery {{ field: {}, phrase_terms: {}, prefix: ({}, {}), max_expansions: {} }}",
      field_.debug_string(), phrase_terms_debug(phrase_terms_), prefix_.first,
      prefix_.second.debug_string(), max_expansions_);
}

SkelvanResult<std::unique_ptr<Weight>> PhrasePrefixQuery::weight(
    const ScoringContext& context) const {
  if (phrase_terms_.empty()) return prefix_range(context.schema()).weight(context);

  auto bm25 = phrase_bm25(context, field_, phrase_terms_);
  if (!bm25) return std::unexpected(std::move(bm25.error()));
  return std::make_unique<PhrasePrefixWeight>(phrase_terms_, prefix_, std::move(bm25->weight),
                                              max_expansions_, std::move(bm25->term_infos));
}

RangeQuery PhrasePrefixQuery::prefix_range(const schema::Schema& schema) const {
  const schema::Term& prefix = prefix_.second;
  // Stops the program on a type code no term of an index can carry.
  const schema::Type type = prefix.typ();
  // For "ca" the end is "cb", giving the range from ca included to cb excluded. A prefix made only
  // of 255 bytes has no end, so the range stays open above.
  const std::optional<std::vector<uint8_t>> end = prefix_end(prefix.serialized_value_bytes());
  const auto upper =
      end ? Bound<schema::Term>::excluded(
                schema::Term::with_bytes_and_field_and_payload(type, prefix.field(), *end))
          : Bound<schema::Term>::unbounded();
  RangeQuery range = RangeQuery::new_term_bounds(schema.name_of(field_), type,
                                                 Bound<schema::Term>::included(prefix), upper);
  range.set_limit(max_expansions_);
  return range;
}

void PhrasePrefixQuery::query_terms(const TermVisitor& visitor) const {
  for (const auto& [offset, term] : phrase_terms_) visitor(term, true);
}

}  // namespace skelvan::query
