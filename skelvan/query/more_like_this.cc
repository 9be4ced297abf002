/*
 * Turns a sample document, stored or supplied as field values, into a boolean query for similar
 * ones. Both entry points bring the values into one borrowed form, from which TermCounter fills a
 * single map of term counts, its handling chosen by field type. The map is then filtered against
 * the settings and the index, scored, and cut down through a heap to the strongest candidates.
 * create_query sorts those and makes one optional clause of each. Errors come back as results and
 * end the work at the first one, so no partial query is returned.
 */
#include "skelvan/query/more_like_this.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <functional>
#include <queue>
#include <unordered_map>

#include "skelvan/common/debug_text.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/scoring/bm25_weight.h"
#include "skelvan/tokenizer/facet_tokenizer.h"

namespace skelvan::query {
namespace {

using document::OwnedValue;
using schema::FieldType;

// How often each term occurs in the target, over all its fields.
using TermCounts = std::unordered_map<schema::Term, uint64_t>;

SkelvanError invalid_value() { return SkelvanError::invalid_argument("invalid value"); }

// The shortest decimal text that reads back as `value`, never with an
// exponent: 3.0 is "3", 1e20 is "100000000000000000000".
std::string decimal_text(double value) {
  // The longest fixed text of a double is well under 400 characters: about 309 digits for the
  // largest values, and a little over 320 places after the point for the smallest. The buffer
  // therefore holds any value, which is why the error code of to_chars is not looked at.
  char buffer[512];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, written.ptr);
}

// A 32-bit float in its debug form: the shortest text, ".0" on whole numbers.
std::string debug_f32(float value) {
  std::string text = fmt::format("{}", value);
  // The letters catch the texts that must stay as they are: "e" an exponent, "n" and "i" the words
  // nan and inf. So 3 becomes "3.0", while 0.5, 1e+20 and inf are left alone.
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

template <class T>
std::string debug_option(const std::optional<T>& value) {
  if (!value) return "None";
  // Floats need their own branch because plain formatting may print 2.0 as "2"; the integer
  // settings have no such difference.
  if constexpr (std::is_same_v<T, float>) {
    return "Some(" + debug_f32(*value) + ")";
  } else {
    return fmt::format("Some({})", *value);
  }
}

// Counts the terms of one field's values into `counts`.
class TermCounter {
 public:
  // All three references are kept, not copied, so the settings, the searcher and the map must
  // outlive the counter.
  TermCounter(const MoreLikeThis& settings, const core::Searcher& searcher, TermCounts& counts)
      : settings_(settings), searcher_(searcher), counts_(counts) {}

  // Unindexed numeric and date fields return before their values are looked at, so a value of the
  // wrong kind is an error there only if the field is indexed. Kinds that reach the break add no
  // terms and raise no error.
  SkelvanResult<void> add(schema::Field field, std::span<const OwnedValue* const> values) {
    const schema::FieldEntry& entry = searcher_.schema().entry(field);
    switch (entry.field_type().kind()) {
      case FieldType::Kind::kStr:
        add_texts(field, entry, values);
        return {};
      case FieldType::Kind::kU64:
      case FieldType::Kind::kI64:
      case FieldType::Kind::kF64:
        if (!entry.is_indexed()) return {};
        return add_numbers(field, entry.field_type().kind(), values);
      case FieldType::Kind::kDate:
        if (!entry.is_indexed()) return {};
        return add_dates(field, values);
      case FieldType::Kind::kFacet:
        return add_facets(field, values);
      case FieldType::Kind::kBool:
      case FieldType::Kind::kBytes:
      case FieldType::Kind::kJsonObject:
      case FieldType::Kind::kIpAddr:
        break;
    }
    return {};
  }

 private:
  void count_word(schema::Field field, std::string_view word) {
    // The noise test runs on the bare word, before the term is built. The field is part of the
    // key, and a term met for the first time starts from zero.
    if (!settings_.is_noise_word(word)) ++counts_[schema::Term::from_field_text(field, word)];
  }

  void add_texts(schema::Field field, const schema::FieldEntry& entry,
                 std::span<const OwnedValue* const> values) {
    const schema::TextOptions* options = entry.field_type().text_options();
    if (options == nullptr || !options->indexing) return;
    // Fetched once per call and used for all the field's values. An unregistered name leaves it
    // empty, which is not an error.
    std::optional<tokenizer::TextAnalyzer> analyzer =
        searcher_.index().tokenizers().get(options->indexing->tokenizer.name());
    for (const OwnedValue* value : values) {
      if (value->kind() == OwnedValue::Kind::kStr) {
        // Without a registered analyzer the field's texts cannot be cut the
        // way the index cut them: they are left out.
        if (!analyzer) continue;
        analyzer->token_stream(value->as_str()).process([&](const tokenizer::Token& token) {
          count_word(field, token.text);
        });
      } else if (value->kind() == OwnedValue::Kind::kPreTokStr) {
        // These tokens were cut beforehand, so they are counted even when the analyzer is missing.
        // A value of any other kind in a text field is passed over, unlike in the numeric, date
        // and facet fields.
        for (const tokenizer::Token& token : value->as_pre_tok_str().tokens) {
          count_word(field, token.text);
        }
      }
    }
  }

  SkelvanResult<void> add_numbers(schema::Field field, FieldType::Kind kind,
                                  std::span<const OwnedValue* const> values) {
    for (const OwnedValue* value : values) {
      std::string text;
      // Empty at first because each branch below builds the term differently; every branch that
      // does not set it returns, so it holds a term when it is dereferenced.
      std::optional<schema::Term> term;
      // The value's kind must match the field's exactly, with no conversion: an I64 value of 5 in
      // a U64 field ends in the error, although it would fit.
      if (kind == FieldType::Kind::kU64 && value->kind() == OwnedValue::Kind::kU64) {
        text = std::to_string(value->as_u64());
        term = schema::Term::from_field_u64(field, value->as_u64());
      } else if (kind == FieldType::Kind::kI64 && value->kind() == OwnedValue::Kind::kI64) {
        text = std::to_string(value->as_i64());
        term = schema::Term::from_field_i64(field, value->as_i64());
      } else if (kind == FieldType::Kind::kF64 && value->kind() == OwnedValue::Kind::kF64) {
        text = decimal_text(value->as_f64());
        term = schema::Term::from_field_f64(field, value->as_f64());
      } else {
        return std::unexpected(invalid_value());
      }
      // Length limits and stop words apply to the decimal text, sign and point included: with
      // min_word_length 3, 42 and -5 are dropped and 100 is kept.
      if (!settings_.is_noise_word(text)) ++counts_[*term];
    }
    return {};
  }

  SkelvanResult<void> add_dates(schema::Field field, std::span<const OwnedValue* const> values) {
    for (const OwnedValue* value : values) {
      if (value->kind() != OwnedValue::Kind::kDate) return std::unexpected(invalid_value());
      // Dates skip the noise test, so neither length limits nor stop words affect them.
      ++counts_[schema::Term::from_field_date(field, value->as_date())];
    }
    return {};
  }

  SkelvanResult<void> add_facets(schema::Field field, std::span<const OwnedValue* const> values) {
    tokenizer::FacetTokenizer facets;
    for (const OwnedValue* value : values) {
      if (value->kind() != OwnedValue::Kind::kFacet) {
        return std::unexpected(SkelvanError::invalid_argument("invalid field value"));
      }
      // The tokens come from the facet's encoded form, so length limits and stop words are
      // compared with that form and not with a display path.
      auto stream = facets.token_stream(value->as_facet().encoded_str());
      stream.process([&](const tokenizer::Token& token) { count_word(field, token.text); });
    }
    return {};
  }

  const MoreLikeThis& settings_;
  const core::Searcher& searcher_;
  TermCounts& counts_;
};

// The comparison is reversed on purpose: priority_queue puts on top the element that orders last,
// so "greater" here brings the lowest score to the top.
bool lower_score(const ScoreTerm& a, const ScoreTerm& b) { return a.score > b.score; }

}  // namespace

bool MoreLikeThis::is_noise_word(std::string_view word) const {
  // Length is in bytes, so a two-byte UTF-8 letter counts as two. Both limits are inclusive: with
  // 3 and 5, words of three to five bytes pass. Stop words are compared byte for byte, so case
  // matters.
  const size_t length = word.size();
  if (length == 0) return true;
  if (min_word_length && length < *min_word_length) return true;
  if (max_word_length && length > *max_word_length) return true;
  return std::find(stop_words.begin(), stop_words.end(), word) != stop_words.end();
}

SkelvanResult<BooleanQuery> MoreLikeThis::query_with_document(const core::Searcher& searcher,
                                                              DocAddress address) const {
  const std::span<const store::StoreReader> stores = searcher.store_readers();
  // Must come before the indexing below, since a span does not check its index.
  if (address.segment_ord >= stores.size()) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("No segment of ordinal {} in the searcher", address.segment_ord)));
  }
  auto doc = stores[address.segment_ord].get(address.doc_id);
  if (!doc) return std::unexpected(std::move(doc.error()));
  // The groups hold pointers to values owned by the document, so doc has to stay alive until the
  // terms have been retrieved. The candidates own their terms and no longer need it.
  std::vector<BorrowedFieldValues> fields;
  for (document::SortedFieldValues& group : doc->get_sorted_field_values()) {
    fields.emplace_back(group.field, std::move(group.values));
  }
  auto candidates = retrieve_terms_from_doc_fields(searcher, fields);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  return create_query(std::move(*candidates));
}

SkelvanResult<BooleanQuery> MoreLikeThis::query_with_document_fields(
    const core::Searcher& searcher, std::span<const FieldValues> fields) const {
  auto candidates = retrieve_terms_from_doc_fields(searcher, fields);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  return create_query(std::move(*candidates));
}

SkelvanResult<std::vector<ScoreTerm>> MoreLikeThis::retrieve_terms_from_doc_fields(
    const core::Searcher& searcher, std::span<const FieldValues> fields) const {
  std::vector<BorrowedFieldValues> borrowed;
  borrowed.reserve(fields.size());
  for (const auto& [field, values] : fields) {
    std::vector<const OwnedValue*> pointers;
    pointers.reserve(values.size());
    // Points at the caller's values instead of copying them; the pointers are used only during
    // this call.
    for (const OwnedValue& value : values) pointers.push_back(&value);
    borrowed.emplace_back(field, std::move(pointers));
  }
  return retrieve_terms_from_doc_fields(searcher, borrowed);
}

SkelvanResult<std::vector<ScoreTerm>> MoreLikeThis::retrieve_terms_from_doc_fields(
    const core::Searcher& searcher, std::span<const BorrowedFieldValues> fields) const {
  if (fields.empty()) {
    return std::unexpected(SkelvanError::invalid_argument(
        "Cannot create more like this query on empty field values. The document may not have "
        "stored fields"));
  }
  // One map serves all fields, so a field listed twice adds to the same counts.
  TermCounts counts;
  TermCounter counter(*this, searcher, counts);
  for (const auto& [field, values] : fields) {
    if (auto added = counter.add(field, values); !added) return std::unexpected(added.error());
  }

  const uint64_t num_docs = searcher.num_docs();
  // A min-heap on score: its top is the weakest candidate kept.
  std::priority_queue<ScoreTerm, std::vector<ScoreTerm>, decltype(&lower_score)> heap(lower_score);
  for (const auto& [term, count] : counts) {
    // The target's own count is tested first, which spares a lookup in the index for terms that
    // fail it.
    if (min_term_frequency && count < *min_term_frequency) continue;
    auto doc_freq = searcher.doc_freq(term);
    if (!doc_freq) return std::unexpected(std::move(doc_freq.error()));
    uint64_t df = *doc_freq;
    // Both limits see the raw frequency, before it is capped below: with 10 live documents, a
    // frequency of 12 and a maximum of 10, the term is dropped.
    if (min_doc_frequency && df < *min_doc_frequency) continue;
    if (max_doc_frequency && df > *max_doc_frequency) continue;
    if (df == 0) continue;
    // Deleted documents still count in the postings until a merge drops
    // them, so an edited note's words can be found in more documents than
    // are alive; the idf needs df <= N, and dropping those words would lose
    // exactly the words of recently edited notes.
    df = std::min(df, num_docs);
    const scoring::Score score = static_cast<scoring::Score>(count) * scoring::idf(df, num_docs);
    // The test is made before the push, hence the one extra term: with a limit of 2, terms are
    // pushed at sizes 0, 1 and 2, and three stay. It also means the heap is not empty when top()
    // is read below, even with a limit of 0. A later term that merely ties with the weakest does
    // not replace it, so map order decides between equals.
    if (!max_query_terms || heap.size() <= *max_query_terms) {
      heap.push(ScoreTerm{term, score});
    } else if (score > heap.top().score) {
      heap.pop();
      heap.push(ScoreTerm{term, score});
    }
  }
  std::vector<ScoreTerm> kept;
  kept.reserve(heap.size());
  // Draining yields the weakest first, so callers that need the best first must sort, as
  // create_query does.
  while (!heap.empty()) {
    kept.push_back(heap.top());
    heap.pop();
  }
  return kept;
}

BooleanQuery MoreLikeThis::create_query(std::vector<ScoreTerm> candidates) const {
  // Sorting comes first because the next line takes the front as the best score. Equal scores keep
  // the order they arrived in.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const ScoreTerm& a, const ScoreTerm& b) { return a.score > b.score; });
  // The 1.0 merely avoids reading the front of an empty list; with no candidates the loop that
  // divides by it does not run.
  const scoring::Score best = candidates.empty() ? 1.0f : candidates.front().score;
  std::vector<BooleanQuery::Clause> clauses;
  clauses.reserve(candidates.size());
  for (ScoreTerm& candidate : candidates) {
    std::unique_ptr<Query> query =
        std::make_unique<TermQuery>(std::move(candidate.term), schema::IndexRecordOption::kBasic);
    if (boost_factor) {
      // With a factor of 2, scores 6 and 3 give boosts 2 and 1. The score is still readable here
      // because only the candidate's term was moved out.
      query =
          std::make_unique<BoostQuery>(std::move(query), *boost_factor * candidate.score / best);
    }
    clauses.emplace_back(Occur::kShould, std::move(query));
  }
  return BooleanQuery(std::move(clauses));
}

std::string MoreLikeThis::debug_string() const {
  std::string words = "[";
  for (size_t i = 0; i < stop_words.size(); ++i) {
    if (i > 0) words += ", ";
    append_debug_quoted(words, stop_words[i]);
  }
  words += ']';
  return fmt::format(
      "MoreLikeThis {{ min_doc_frequency: {}, max_doc_frequency: {}, min_term_frequency: {}, "
      "max_query_terms: {}, min_word_length: {}, max_word_length: {}, boost_factor: {}, "
      "stop_words: {} }}",
      debug_option(min_doc_frequency), debug_option(max_doc_frequency),
      debug_option(min_term_frequency), debug_option(max_query_terms),
      debug_option(min_word_length), debug_option(max_word_length), debug_option(boost_factor),
      words);
}

}  // namespace skelvan::query
