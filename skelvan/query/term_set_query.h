// TermSetQuery: the documents holding at least one of a set of terms,
// possibly of several fields, every match scoring alike. The query parser
// builds one for a set literal (`field: IN [a b c]`).
//
// Each field's terms become a small transducer of their value bytes, walked
// in step with the field's term dictionary by an AutomatonWeight, so the
// cost follows the size of the set and not of the dictionary.
#ifndef SKELVAN_QUERY_TERM_SET_QUERY_H_
#define SKELVAN_QUERY_TERM_SET_QUERY_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "skelvan/query/query.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/term.h"

namespace skelvan::query {

class TermSetQuery final : public Query {
 public:
  // The terms grouped by field, each group sorted by the terms' bytes
  // without duplicates. No term gives a query matching nothing.
  explicit TermSetQuery(std::vector<schema::Term> terms);

  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<TermSetQuery>(*this);
  }
  // "TermSetQuery { terms_map: {Field(0): [Term(...), ...]} }", fields
  // ascending.
  std::string debug_string() const override;
  // One AutomatonWeight per field as the optional clauses of a boolean
  // weight without scoring: no field matches nothing, one field scores its
  // matches with the boost, several score 1.0. The same whatever the
  // context. Errors: SchemaError "Field {:?} is not indexed." for a field
  // without an index (no weight is built); IoError when one field's value
  // bytes collide or fall out of order (terms of several types in a field).
  // REQUIRES: every term's field belongs to the context's schema.
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override;
  // Every term of every field, positions not needed.
  void query_terms(const TermVisitor& visitor) const override;

  const std::map<schema::Field, std::vector<schema::Term>>& terms_map() const { return terms_map_; }

 private:
  std::map<schema::Field, std::vector<schema::Term>> terms_map_;  // sorted, unique per field
};

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_TERM_SET_QUERY_H_
