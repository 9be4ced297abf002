/*
 * Turns a fuzzy text search into a Weight that walks one field's dictionary. weight() refuses a
 * distance that is too large, takes the text out of the term, then picks the walk: a plain key
 * range for an exact prefix, else a Levenshtein automaton, passed in at construction or built by
 * automaton_for(). A JSON term's walk stays under its path, and a query that matches its shared
 * gatherer's field and word can join it. The distance check must come first, since automaton_for()
 * does not check its argument.
 */
#include "skelvan/query/fuzzy_term_query.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "skelvan/common/utf8.h"
#include "skelvan/levenshtein/builder.h"
#include "skelvan/query/automaton_weight.h"
#include "skelvan/query/dfa_wrapper.h"
#include "skelvan/query/prefix_one_edit_docs.h"
#include "skelvan/schema/field_type.h"

namespace skelvan::query {
namespace {

// The largest distance is one below this.
constexpr uint8_t kDistanceLimit = levenshtein::kMaxDistance + 1;

SkelvanError not_a_string_term() {
  return SkelvanError::invalid_argument("The fuzzy term query requires a string term.");
}

// The view borrows the term's bytes, so it must not outlive the term.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The text a term's automaton is built from: a Str term's value, a JSON
// term's whole value part (path, end-of-path byte, type code and text).
SkelvanResult<std::string_view> fuzzy_text(const schema::Term& term) {
  // An unknown code yields nullopt, which equals neither kStr nor kJson and so ends in the error
  // for a term that is no text.
  const std::optional<schema::Type> type = schema::type_from_code(term.type_code());
  const std::span<const uint8_t> value = term.serialized_value_bytes();
  if (type == schema::Type::kStr) {
    if (!common::is_valid_utf8(value)) return std::unexpected(not_a_string_term());
    return as_text(value);
  }
  if (type != schema::Type::kJson) return std::unexpected(not_a_string_term());
  const auto end_of_path = std::find(value.begin(), value.end(), uint8_t{0});
  // The inner type is read only when a byte follows the zero: in "a\0snote" the zero is at index 1
  // and the code 's' at index 2. A value without that byte goes on to the UTF-8 check alone.
  if (end_of_path != value.end() && end_of_path + 1 != value.end()) {
    const std::optional<schema::Type> inner = schema::type_from_code(*(end_of_path + 1));
    if (!inner) return std::unexpected(not_a_string_term());
    if (*inner != schema::Type::kStr) {
      return std::unexpected(SkelvanError::invalid_argument(
          fmt::format("The fuzzy term query requires a string path type for a json term. Found {}",
                      schema::debug_name(*inner))));
    }
  }
  if (!common::is_valid_utf8(value)) {
    return std::unexpected(
        SkelvanError::invalid_argument("Failed to convert json term value bytes to utf8 string."));
  }
  return as_text(value);
}

}  // namespace

std::shared_ptr<const DfaWrapper> FuzzyTermQuery::automaton_for(std::string_view text,
                                                                uint8_t distance,
                                                                bool transposition_cost_one,
                                                                bool prefix) {
  if (distance == 0 && prefix) return nullptr;
  const levenshtein::LevenshteinAutomatonBuilder& builder =
      levenshtein::shared_builder(distance, transposition_cost_one);
  // Prefix mode is settled first, so a one-edit prefix query gets a built automaton and not the
  // deferred one below.
  if (prefix) return std::make_shared<const DfaWrapper>(builder.build_prefix_dfa(text));
  // The one-edit automaton keeps its text: its walks follow the text
  // itself, and it is built only if a walk steps it.
  if (distance == 1 && transposition_cost_one) {
    return std::make_shared<const DfaWrapper>(DfaWrapper::one_edit_of(std::string(text)));
  }
  return std::make_shared<const DfaWrapper>(builder.build_dfa(text));
}

std::string FuzzyTermQuery::debug_string() const {
  return fmt::format(
      "FuzzyTermQuery {{ term: {}, distance: {}, transposition_cost_one: {}, prefix: {} }}",
      term_.debug_string(), distance_, transposition_cost_one_, prefix_);
}

SkelvanResult<std::unique_ptr<Weight>> FuzzyTermQuery::weight(const ScoringContext& context) const {
  (void)context;
  if (distance_ >= kDistanceLimit) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("Levenshtein distance of {} is not allowed. Choose a value less than {}",
                    distance_, kDistanceLimit)));
  }
  auto text = fuzzy_text(term_);
  if (!text) return std::unexpected(std::move(text.error()));
  const schema::Field field = term_.field();
  // Without shared_ this is false, so gather_with() below gets a non-null pointer. The type code
  // check keeps a JSON term out even if its bytes equal the shared word.
  const bool shares = shared_ && shared_->field() == field && shared_->word() == *text &&
                      term_.type_code() == schema::type_code(schema::Type::kStr);
  if (distance_ == 0 && prefix_) {
    // No edit allowed: the matching keys are exactly those that start with
    // the text's bytes (a JSON term's path included), one contiguous range
    // of the dictionary. Walking that range reads no key outside it and
    // spends no automaton step on the keys inside.
    auto weight = std::make_unique<AutomatonWeight<fst::AlwaysMatch>>(
        AutomatonWeight<fst::AlwaysMatch>::new_for_key_prefix(
            field, std::make_shared<const fst::AlwaysMatch>(), term_.serialized_value_bytes()));
    if (shares) weight->gather_with(shared_, PrefixOneEditDocs::Variant::kPrefix);
    return weight;
  }
  // automaton_for() cannot return null here: the exact prefix, its one null case, has returned
  // above.
  std::shared_ptr<const DfaWrapper> automaton =
      automaton_ ? automaton_ : automaton_for(*text, distance_, transposition_cost_one_, prefix_);
  if (shares && distance_ == 1 && transposition_cost_one_ && !prefix_) {
    auto weight = std::make_unique<AutomatonWeight<DfaWrapper>>(field, std::move(automaton));
    weight->gather_with(shared_, PrefixOneEditDocs::Variant::kOneEdit);
    return weight;
  }
  if (term_.type_code() == schema::type_code(schema::Type::kJson)) {
    const std::span<const uint8_t> value = term_.serialized_value_bytes();
    const auto end_of_path = std::find(value.begin(), value.end(), uint8_t{0});
    if (end_of_path != value.end()) {
      // The zero is counted in: "a\0snote" gives 2, so the walk is held to "a\0" and a key of path
      // "ab" stays out.
      const auto path_length = static_cast<size_t>(end_of_path - value.begin()) + 1;
      return std::make_unique<AutomatonWeight<DfaWrapper>>(
          AutomatonWeight<DfaWrapper>::new_for_json_path(field, std::move(automaton),
                                                         value.first(path_length)));
    }
  }
  // Reached by Str terms and by a JSON value that has no zero byte.
  return std::make_unique<AutomatonWeight<DfaWrapper>>(field, std::move(automaton));
}

}  // namespace skelvan::query
