/*
 * Turns a list of terms into one automaton clause per field. The constructor groups, sorts and
 * deduplicates the terms once, and the other methods only read the resulting map. weight() checks
 * the fields against the schema, then hands each list to value_set(), which relies on that order,
 * and wraps the transducer it gets back as a clause.
 */
#include "skelvan/query/term_set_query.h"

#include <fmt/format.h>

#include <algorithm>

#include "skelvan/common/debug_text.h"
#include "skelvan/common/write.h"
#include "skelvan/fst/builder.h"
#include "skelvan/fst/set_dfa_wrapper.h"
#include "skelvan/query/automaton_weight.h"
#include "skelvan/query/boolean_weight.h"
#include "skelvan/termdict/term_dictionary_builder.h"

namespace skelvan::query {
namespace {

// Room for the transducer of a typical set without growing.
constexpr size_t kSetBufferReserve = 10240;

// The transducer of `terms`' value bytes, each with output 0.
// REQUIRES: `terms` sorted without duplicates.
SkelvanResult<fst::Fst> value_set(const std::vector<schema::Term>& terms) {
  std::vector<uint8_t> buffer;
  buffer.reserve(kSetBufferReserve);
  auto builder = fst::MapBuilder<common::VecWriter>::create(common::VecWriter(std::move(buffer)));
  if (!builder)
    return std::unexpected(SkelvanError::io_error(termdict::fst_build_error(builder.error())));
  for (const schema::Term& term : terms) {
    // Terms of one type sort like their value bytes; two types in one field
    // may repeat or reorder them, which the builder refuses.
    if (auto inserted = builder->insert(term.serialized_value_bytes(), 0); !inserted) {
      return std::unexpected(SkelvanError::io_error(termdict::fst_build_error(inserted.error())));
    }
  }
  // Consumes the builder to get its writer back, so no term can be inserted past this point; the
  // bytes it wrote are then opened as the transducer.
  auto writer = std::move(*builder).into_inner();
  if (!writer)
    return std::unexpected(SkelvanError::io_error(termdict::fst_build_error(writer.error())));
  auto set = fst::Fst::open(writer->take());
  if (!set) return std::unexpected(SkelvanError::io_error(termdict::fst_build_error(set.error())));
  return std::move(*set);
}

}  // namespace

TermSetQuery::TermSetQuery(std::vector<schema::Term> terms) {
  // std::move is only a cast here: field() is read before push_back takes the term's contents.
  for (schema::Term& term : terms) terms_map_[term.field()].push_back(std::move(term));
  for (auto& [field, list] : terms_map_) {
    // std::unique drops only neighbouring repeats, so the sort must come first: pear, apple, pear
    // becomes apple, pear, pear and then apple, pear.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

std::string TermSetQuery::debug_string() const {
  std::string out = "TermSetQuery { terms_map: {";
  bool first_field = true;
  for (const auto& [field, list] : terms_map_) {
    if (!first_field) out += ", ";
    first_field = false;
    out += field.debug_string();
    out += ": [";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ", ";
      out += list[i].debug_string();
    }
    out += ']';
  }
  out += "} }";
  return out;
}

SkelvanResult<std::unique_ptr<Weight>> TermSetQuery::weight(const ScoringContext& context) const {
  // A separate pass before any building, so an unindexed field is reported even when an earlier
  // field's terms would fail in value_set().
  for (const auto& [field, list] : terms_map_) {
    const schema::FieldEntry& entry = context.schema().entry(field);
    if (!entry.is_indexed()) {
      return std::unexpected(SkelvanError::schema_error(
          fmt::format("Field {} is not indexed.", debug_quoted(entry.name()))));
    }
  }
  using Clauses = std::vector<BooleanWeight<DoNothingCombiner>::ClauseWeight>;
  Clauses clauses;
  for (const auto& [field, list] : terms_map_) {
    // A failure in one field abandons the whole weight, along with the clauses already built.
    auto set = value_set(list);
    if (!set) return std::unexpected(std::move(set.error()));
    clauses.emplace_back(query_grammar::Occur::kShould,
                         std::make_unique<AutomatonWeight<fst::SetDfaWrapper>>(
                             field, std::make_shared<const fst::SetDfaWrapper>(std::move(*set))));
  }
  return std::make_unique<BooleanWeight<DoNothingCombiner>>(std::move(clauses), false);
}

void TermSetQuery::query_terms(const TermVisitor& visitor) const {
  // Visits in map order, not the caller's: body terms pear, apple, pear give apple, then pear.
  for (const auto& [field, list] : terms_map_) {
    for (const schema::Term& term : list) visitor(term, false);
  }
}

}  // namespace skelvan::query
