/*
 * Turns one leaf of a parsed user query into a logical query tree, by looking its field up in the
 * schema and building index terms of that field's type. A word or phrase goes through
 * field_literals once per target field and the results are joined into one tree, while range ends
 * and set elements go through boundary_term. Both routes share value_term for types that need no
 * analyzer and one analyzer cache for text. Errors are gathered in errors_ rather than ending the
 * work at once, so a returned tree may cover just the parts that could be read.
 */
#include "skelvan/query/leaf_resolution.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "skelvan/common/base64.h"
#include "skelvan/common/date_time.h"
#include "skelvan/common/debug_text.h"
#include "skelvan/common/number_text.h"
#include "skelvan/document/json_term_writer.h"
#include "skelvan/document/json_utils.h"
#include "skelvan/schema/facet.h"
#include "skelvan/schema/ip_address.h"

namespace skelvan::query {

using query_grammar::UserInputBound;
using query_grammar::UserInputLeaf;
using query_grammar::UserInputLiteral;
using schema::Field;
using schema::FieldEntry;
using schema::FieldType;
using schema::Term;

namespace {

constexpr const char* kRangeNeedsField = "Range query need to target a specific field.";

// The term of `text` read as a value of `field`'s type, for the types whose
// reading needs no analyzer: numbers, bool, date, IP address, facet, bytes.
// Nothing for text and JSON fields.
std::optional<std::expected<Term, QueryParserError>> value_term(Field field, FieldType::Kind kind,
                                                                std::string_view text) {
  using Kind = FieldType::Kind;
  using Result = std::expected<Term, QueryParserError>;
  // The outer optional says whether this reading applies to the kind at all, the inner expected
  // whether the text could be read. Callers deal with text and JSON fields before they call, and
  // then dereference the optional unchecked.
  switch (kind) {
    case Kind::kU64: {
      const auto value = common::parse_u64(text);
      if (!value) return Result(std::unexpected(QueryParserError::expected_int(value.error())));
      return Term::from_field_u64(field, *value);
    }
    case Kind::kI64: {
      const auto value = common::parse_i64(text);
      if (!value) return Result(std::unexpected(QueryParserError::expected_int(value.error())));
      return Term::from_field_i64(field, *value);
    }
    case Kind::kF64: {
      const auto value = common::parse_f64(text);
      if (!value) return Result(std::unexpected(QueryParserError::expected_float(value.error())));
      return Term::from_field_f64(field, *value);
    }
    case Kind::kBool:
      // The match is exact: "True" or "1" gives the expected_bool error.
      if (text == "true") return Term::from_field_bool(field, true);
      if (text == "false") return Term::from_field_bool(field, false);
      return Result(std::unexpected(QueryParserError::expected_bool()));
    case Kind::kDate: {
      // A date can fail in two ways, reported apart: the text is not in RFC 3339 form, or it is
      // well formed but names an instant that DateTime cannot hold.
      const auto written = common::parse_rfc3339(text);
      if (!written) {
        return Result(
            std::unexpected(QueryParserError::date_format_error(DateErrorKind::kInvalidFormat)));
      }
      const auto instant = common::DateTime::from_utc(*written);
      if (!instant) {
        return Result(
            std::unexpected(QueryParserError::date_format_error(DateErrorKind::kOutOfRange)));
      }
      return Term::from_field_date(field, *instant);
    }
    case Kind::kIpAddr: {
      const auto address = schema::parse_ip_address(text);
      if (!address) return Result(std::unexpected(QueryParserError::ip_format_error()));
      return Term::from_field_ip_addr(field, *address);
    }
    case Kind::kFacet: {
      auto facet = schema::Facet::from_text(text);
      if (!facet) {
        return Result(
            std::unexpected(QueryParserError::facet_format_error(std::move(facet.error()))));
      }
      return Term::from_facet(field, *facet);
    }
    case Kind::kBytes: {
      // The term holds the decoded bytes, so the query text must be base64 and not the raw value.
      const auto bytes = common::decode_base64(text);
      if (!bytes) {
        return Result(std::unexpected(QueryParserError::expected_base64(bytes.error())));
      }
      return Term::with_bytes_and_field_and_payload(schema::Type::kBytes, field, *bytes);
    }
    case Kind::kStr:
    case Kind::kJsonObject:
      break;
  }
  return std::nullopt;
}

// Whether a range may be searched on the field: it is indexed, or keeps a
// fast column of a type ranges can scan.
bool searchable_for_ranges(const FieldEntry& entry) {
  // An indexed field passes whatever its kind, text and JSON included; boundary_term turns JSON
  // away afterwards. The kinds listed below matter just for a field that is fast but not indexed,
  // so a text field with a fast column alone is not searchable here.
  if (entry.is_indexed()) return true;
  if (!entry.is_fast()) return false;
  using Kind = FieldType::Kind;
  switch (entry.field_type().kind()) {
    case Kind::kU64:
    case Kind::kI64:
    case Kind::kF64:
    case Kind::kBool:
    case Kind::kDate:
    case Kind::kIpAddr:
      return true;
    default:
      return false;
  }
}

LogicalLiteral term_literal(Term term) {
  return LogicalLiteral{LogicalLiteral::TermLiteral{std::move(term)}};
}

// Each literal under `boost`, unless the boost is 1 to within a float's
// precision; several become optional children of one clause, none the empty
// clause.
LogicalAst join_literals(std::vector<std::pair<LogicalLiteral, float>> literals) {
  // Leaving out a unit boost keeps the tree free of nodes that change nothing. With a title field
  // boosted by 2 and a body field by 1, the result is a clause of two optional children: a boost
  // node of 2 over the title leaf, and the bare body leaf.
  const auto boosted = [](LogicalLiteral literal, float boost) {
    LogicalAst leaf = LogicalAst::leaf(std::move(literal));
    if (is_unit_boost(boost)) return leaf;
    return LogicalAst::boost(std::move(leaf), boost);
  };
  // A single literal is returned without a clause around it.
  if (literals.size() == 1) return boosted(std::move(literals[0].first), literals[0].second);
  LogicalAst::Clause clause;
  clause.children.reserve(literals.size());
  for (auto& [literal, boost] : literals) {
    clause.children.push_back(
        LogicalClauseChild{query_grammar::Occur::kShould, boosted(std::move(literal), boost)});
  }
  return LogicalAst{std::move(clause)};
}

}  // namespace

// Dispatches on the kind of leaf. Nothing is returned when the leaf gives no query, which is not
// always an error: a range open at both ends also ends this way with no error added. A word that
// finds nothing to search gives the empty clause instead.
std::optional<LogicalAst> LeafResolver::resolve(const UserInputLeaf& leaf) {
  if (const auto* literal = std::get_if<UserInputLiteral>(&leaf.value)) {
    return resolve_literal(*literal);
  }
  if (std::holds_alternative<UserInputLeaf::All>(leaf.value)) {
    return LogicalAst::leaf(LogicalLiteral{LogicalLiteral::All{}});
  }
  if (const auto* range = std::get_if<UserInputLeaf::Range>(&leaf.value)) {
    return resolve_range(*range);
  }
  if (const auto* set = std::get_if<UserInputLeaf::Set>(&leaf.value)) return resolve_set(*set);
  // An existence test has no query to become yet.
  errors_.push_back(QueryParserError::unsupported_query(kRangeNeedsField));
  return std::nullopt;
}

std::optional<LogicalAst> LeafResolver::resolve_literal(const UserInputLiteral& literal) {
  const schema::Schema& schema = parser_.schema();
  // The (field, JSON path) pairs the word searches.
  std::vector<std::pair<Field, std::string_view>> targets;
  // Without a field name the word is searched in each default field, with an empty path. With no
  // default field there is nowhere to search, which is an error.
  if (!literal.field_name) {
    if (parser_.default_fields().empty()) {
      errors_.push_back(QueryParserError::no_default_field_declared());
      return LogicalAst::empty_clause();
    }
    for (const Field field : parser_.default_fields()) targets.emplace_back(field, "");
  } else if (const auto found = schema.find_field(*literal.field_name)) {
    // A field the schema can find takes precedence over the fallback below. The targets hold views
    // and not copies, so they must not outlive the literal and schema they were taken from.
    targets.push_back(*found);
  } else {
    // A name no field starts: a path inside each default JSON field.
    for (const Field field : parser_.default_fields()) {
      const FieldEntry& entry = schema.entry(field);
      // The whole name becomes the path: "color.main" with a default JSON field attrs targets
      // attrs at the path "color.main". JSON fields that are not indexed are passed over silently,
      // so the error below means that no indexed one was left.
      if (entry.field_type().kind() == FieldType::Kind::kJsonObject && entry.is_indexed()) {
        targets.emplace_back(field, *literal.field_name);
      }
    }
    if (targets.empty()) {
      errors_.push_back(QueryParserError::field_does_not_exist(*literal.field_name));
      return LogicalAst::empty_clause();
    }
  }

  std::vector<std::pair<LogicalLiteral, float>> literals;
  for (const auto& [field, json_path] : targets) {
    auto found = field_literals(field, json_path, literal);
    if (!found) {
      // One field's failure does not spoil the others. Searching "abc" in a text and a u64 default
      // field records an expected_int error and still searches the text field.
      errors_.push_back(std::move(found.error()));
      continue;
    }
    const float boost = parser_.field_boost(field);
    // One field may give several literals, as a JSON field does for a word that is also a typed
    // value; each carries the field's boost.
    for (LogicalLiteral& each : *found) literals.emplace_back(std::move(each), boost);
  }
  // Reached when every target failed, or when the analyzer left no token of the word.
  if (literals.empty()) return LogicalAst::empty_clause();
  return join_literals(std::move(literals));
}

std::expected<std::vector<LogicalLiteral>, QueryParserError> LeafResolver::field_literals(
    Field field, std::string_view json_path, const UserInputLiteral& literal) {
  const FieldEntry& entry = parser_.schema().entry(field);
  if (!entry.is_indexed()) {
    return std::unexpected(QueryParserError::field_not_indexed(entry.name()));
  }
  const FieldType::Kind kind = entry.field_type().kind();
  // Just JSON fields have paths inside them, so a path after another kind of field is reported as
  // a field that does not exist, under its full dotted name.
  if (!json_path.empty() && kind != FieldType::Kind::kJsonObject) {
    return std::unexpected(
        QueryParserError::field_does_not_exist(fmt::format("{}.{}", entry.name(), json_path)));
  }
  // Byte 0 ends a path inside a JSON term: a path holding one names nothing.
  if (json_path.find('\0') != std::string_view::npos) {
    return std::unexpected(
        QueryParserError::field_does_not_exist(fmt::format("{}.{}", entry.name(), json_path)));
  }
  if (kind == FieldType::Kind::kStr) return text_literals(field, literal);
  if (kind == FieldType::Kind::kJsonObject) return json_literals(field, json_path, literal);
  // Text and JSON fields have returned above, so value_term has an answer for this kind and the
  // dereference holds.
  auto term = *value_term(field, kind, literal.phrase);
  if (!term) return std::unexpected(std::move(term.error()));
  std::vector<LogicalLiteral> literals;
  literals.push_back(term_literal(std::move(*term)));
  return literals;
}

std::expected<std::vector<LogicalLiteral>, QueryParserError> LeafResolver::text_literals(
    Field field, const UserInputLiteral& literal) {
  const FieldEntry& entry = parser_.schema().entry(field);
  // Present: the field is indexed.
  const schema::TextFieldIndexing& indexing = *entry.field_type().text_options()->indexing;
  const std::string_view analyzer_name = indexing.tokenizer.name();
  auto text_analyzer = analyzer(analyzer_name, entry.name());
  if (!text_analyzer) return std::unexpected(std::move(text_analyzer.error()));

  std::vector<PhraseTerm> terms;
  (*text_analyzer)->token_stream(literal.phrase).process([&](const tokenizer::Token& token) {
    // The analyzer's positions are kept with the terms, so a gap it leaves between tokens stays in
    // the phrase.
    terms.emplace_back(token.position, Term::from_field_text(field, token.text));
  });

  std::vector<LogicalLiteral> literals;
  // No token gives an empty list and no error; one token gives a plain term, for which slop has no
  // meaning. A prefix phrase needs a term before the one it completes, so with fewer than two it
  // is an error.
  if (terms.size() <= 1) {
    if (literal.prefix) {
      return std::unexpected(QueryParserError::phrase_prefix_requires_at_least_two_terms(
          literal.phrase, std::string(analyzer_name)));
    }
    if (!terms.empty()) literals.push_back(term_literal(std::move(terms[0].second)));
    return literals;
  }
  // Checked after the single-term case, so that plain words still work on a field indexed without
  // positions; a phrase cannot be matched without them.
  if (!schema::has_positions(indexing.record)) {
    return std::unexpected(QueryParserError::field_does_not_have_positions_indexed(entry.name()));
  }
  std::vector<bool> implied;
  // The rule is asked just for exact phrases, and before the terms are moved into the literal
  // below. Otherwise the list stays empty and marks no term as implied.
  if (literal.slop == 0 && !literal.prefix) {
    if (const ImpliedTermsRule* rule = parser_.field_implied_terms(field)) implied = (*rule)(terms);
  }
  literals.push_back(LogicalLiteral{
      LogicalLiteral::Phrase{std::move(terms), literal.slop, literal.prefix, std::move(implied)}});
  return literals;
}

std::expected<std::vector<LogicalLiteral>, QueryParserError> LeafResolver::json_literals(
    Field field, std::string_view json_path, const UserInputLiteral& literal) {
  const FieldEntry& entry = parser_.schema().entry(field);
  const schema::JsonObjectOptions& options = *entry.field_type().json_object_options();
  // Present: the field is indexed.
  const schema::TextFieldIndexing& indexing = *options.indexing;
  auto text_analyzer = analyzer(indexing.tokenizer.name(), entry.name());
  if (!text_analyzer) return std::unexpected(std::move(text_analyzer.error()));

  // The writer is built on this term, which is declared first so that it outlives the writer.
  Term term = Term::with_capacity(json_path.size() + literal.phrase.size() + 16);
  document::JsonTermWriter writer = document::JsonTermWriter::from_field_and_json_path(
      field, json_path, options.expand_dots_enabled, term);
  std::vector<LogicalLiteral> literals;
  // A JSON value's type is not fixed by the schema, so text that reads as a typed value is
  // searched as that value and as text as well. The result is at most two literals: the typed
  // term, and one text term or phrase.
  if (auto typed = document::convert_to_fast_value_and_get_term(writer, literal.phrase)) {
    literals.push_back(term_literal(std::move(*typed)));
  }
  std::vector<PhraseTerm> terms =
      document::set_string_and_get_terms(writer, literal.phrase, **text_analyzer);
  if (terms.size() <= 1) {
    for (PhraseTerm& each : terms) literals.push_back(term_literal(std::move(each.second)));
    return literals;
  }
  // This error drops the typed literal too, since the whole field's result is replaced by it.
  if (!schema::has_positions(indexing.record)) {
    return std::unexpected(QueryParserError::field_does_not_have_positions_indexed(entry.name()));
  }
  literals.push_back(LogicalLiteral{LogicalLiteral::Phrase{std::move(terms), 0, false, {}}});
  return literals;
}

std::optional<LogicalAst> LeafResolver::resolve_range(const UserInputLeaf::Range& range) {
  if (!range.field) {
    errors_.push_back(QueryParserError::unsupported_query(kRangeNeedsField));
    return std::nullopt;
  }
  const auto found = parser_.schema().find_field(*range.field);
  if (!found) {
    errors_.push_back(QueryParserError::field_does_not_exist(*range.field));
    return std::nullopt;
  }
  const auto [field, json_path] = *found;
  // An end that cannot be read records its error and counts as open, so the other end still limits
  // the range. A value of "*" is open whatever the bound's kind: an inclusive 5 with an upper "*"
  // becomes included(5) and unbounded.
  const auto resolve_bound = [&](const UserInputBound& bound) {
    if (bound.kind == UserInputBound::Kind::kUnbounded || bound.value == "*") {
      return Bound<Term>::unbounded();
    }
    auto term = boundary_term(field, json_path, bound.value);
    if (!term) {
      errors_.push_back(std::move(term.error()));
      return Bound<Term>::unbounded();
    }
    return bound.kind == UserInputBound::Kind::kInclusive ? Bound<Term>::included(std::move(*term))
                                                          : Bound<Term>::excluded(std::move(*term));
  };
  Bound<Term> lower = resolve_bound(range.lower);
  Bound<Term> upper = resolve_bound(range.upper);
  // With no limit left, whether both ends were written open or failed to resolve, there is no
  // range to search.
  if (lower.is_unbounded() && upper.is_unbounded()) return std::nullopt;
  const FieldEntry& entry = parser_.schema().entry(field);
  return LogicalAst::leaf(LogicalLiteral{LogicalLiteral::Range{
      entry.name(), entry.field_type().value_type(), std::move(lower), std::move(upper)}});
}

std::optional<LogicalAst> LeafResolver::resolve_set(const UserInputLeaf::Set& set) {
  if (!set.field) {
    errors_.push_back(QueryParserError::unsupported_query(kRangeNeedsField));
    return std::nullopt;
  }
  const auto found = parser_.schema().find_field(*set.field);
  if (!found) {
    errors_.push_back(QueryParserError::field_does_not_exist(*set.field));
    return std::nullopt;
  }
  const auto [field, json_path] = *found;
  std::vector<Term> elements;
  for (const std::string& element : set.elements) {
    auto term = boundary_term(field, json_path, element);
    if (!term) {
      // A bad element is recorded and left out, and the rest still form the set. If all of them
      // fail, the leaf is built with no elements, unlike a range, which then gives nothing.
      errors_.push_back(std::move(term.error()));
      continue;
    }
    elements.push_back(std::move(*term));
  }
  const schema::Type value_type = parser_.schema().entry(field).field_type().value_type();
  return LogicalAst::leaf(
      LogicalLiteral{LogicalLiteral::Set{std::move(elements), field, value_type}});
}

// Builds the one term that a range end or set element stands for. Unlike field_literals, it
// accepts a field that is fast but not indexed where the kind allows it, and it needs text to come
// down to exactly one token.
std::expected<Term, QueryParserError> LeafResolver::boundary_term(Field field,
                                                                  std::string_view json_path,
                                                                  std::string_view text) {
  const FieldEntry& entry = parser_.schema().entry(field);
  if (!searchable_for_ranges(entry)) {
    return std::unexpected(QueryParserError::field_not_indexed(entry.name()));
  }
  const FieldType::Kind kind = entry.field_type().kind();
  if (!json_path.empty() && kind != FieldType::Kind::kJsonObject) {
    return std::unexpected(QueryParserError::unsupported_query(
        fmt::format("Json path is not supported for field {}", debug_quoted(entry.name()))));
  }
  if (kind == FieldType::Kind::kJsonObject) {
    return std::unexpected(
        QueryParserError::unsupported_query("Range query are not supported on json field."));
  }
  // JSON was turned away above and text is handled below, so value_term has an answer for each
  // kind that gets here.
  if (kind != FieldType::Kind::kStr) return *value_term(field, kind, text);

  const auto& indexing = entry.field_type().text_options()->indexing;
  if (!indexing) return std::unexpected(QueryParserError::field_not_indexed(entry.name()));
  auto text_analyzer = analyzer(indexing->tokenizer.name(), entry.name());
  if (!text_analyzer) return std::unexpected(std::move(text_analyzer.error()));
  std::optional<Term> term;
  size_t tokens = 0;
  (*text_analyzer)->token_stream(text).process([&](const tokenizer::Token& token) {
    // All tokens are counted but just the first is kept. Text goes through the field's analyzer so
    // that the term has the form of the indexed ones.
    if (++tokens == 1) term = Term::from_field_text(field, token.text);
  });
  // No token is refused as well as several, which also ensures that the term is set when it is
  // moved out below.
  if (tokens != 1) {
    return std::unexpected(QueryParserError::unsupported_query(
        fmt::format("Range query boundary cannot have multiple tokens: {}.", debug_quoted(text))));
  }
  return std::move(*term);
}

std::expected<tokenizer::TextAnalyzer*, QueryParserError> LeafResolver::analyzer(
    std::string_view name, const std::string& field_name) {
  auto cached = std::find_if(analyzers_.begin(), analyzers_.end(),
                             [&](const auto& entry) { return entry.first == name; });
  if (cached == analyzers_.end()) {
    // A failed lookup is cached too, as an empty entry, so an unknown name is asked for once and
    // still gives its error on each call.
    analyzers_.emplace_back(std::string(name), parser_.tokenizers().get(name));
    cached = std::prev(analyzers_.end());
  }
  if (!cached->second) {
    return std::unexpected(QueryParserError::unknown_tokenizer(std::string(name), field_name));
  }
  // The pointer leads into the cache entry. Each caller here finishes with it before the next
  // lookup, which may add an entry; keep to that order when changing them.
  return &*cached->second;
}

}  // namespace skelvan::query
