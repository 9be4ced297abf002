#include "skelvan/query/phrase_prefix_query.h"

#include <fmt/format.h>

#include "skelvan/common/debug_text.h"
#include "skelvan/query/phrase_prefix_weight.h"
#include "skelvan/schema/index_record_option.h"

namespace skelvan::query {

PhrasePrefixQuery PhrasePrefixQuery::new_with_offset(std::vector<PhraseTerm> terms) {
  terms = sorted_phrase_terms(std::move(terms), 1,
                              "A phrase prefix query is required to have at least one term.");
  const schema::Field field = terms.front().second.field();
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

  const schema::FieldEntry& entry = context.schema().entry(field_);
  const auto option = entry.field_type().index_record_option();
  const auto kind = entry.field_type().kind();
  const bool text_or_json =
      kind == schema::FieldType::Kind::kStr || kind == schema::FieldType::Kind::kJsonObject;
  if (!text_or_json || !option || !schema::has_positions(*option)) {
    return std::unexpected(SkelvanError::schema_error(
        fmt::format("Applied phrase query on field {}, which does not have positions indexed",
                    debug_quoted(entry.name()))));
  }
  std::optional<scoring::Bm25Weight> bm25;
  if (context.is_scoring_enabled()) {
    std::vector<schema::Term> terms;
    terms.reserve(phrase_terms_.size());
    for (const auto& [offset, term] : phrase_terms_) terms.push_back(term);
    auto found = scoring::Bm25Weight::for_terms(*context.statistics(), terms);
    if (!found) return std::unexpected(std::move(found.error()));
    bm25 = std::move(*found);
  }
  return std::make_unique<PhrasePrefixWeight>(phrase_terms_, prefix_, std::move(bm25),
                                              max_expansions_);
}

RangeQuery PhrasePrefixQuery::prefix_range(const schema::Schema& schema) const {
  const schema::Term& prefix = prefix_.second;
  // Stops the program on a type code no term of an index can carry.
  const schema::Type type = prefix.typ();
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
