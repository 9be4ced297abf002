// Snippets over an index written by the segment writer: the term scores of
// a query (other fields, other value types and unknown terms left out), the
// fragment cut and choice on crafted texts, case, multi-byte text, the
// joined values of a document, the errors of create, and invariants over
// random texts.
#include "skelvan/snippet/snippet_generator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/utf8.h"
#include "skelvan/core/test_written_index.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/schema/facet.h"
#include "skelvan/tokenizer/simple_tokenizer.h"

namespace skelvan::snippet {
namespace {

using core::testing::WrittenIndex;
using core::testing::WrittenSegment;
using query::BooleanQuery;
using query::Occur;
using query::TermQuery;
using schema::Field;
using schema::Term;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr Field kBody{0};         // words, lower-cased
constexpr Field kTitle{1};        // words, lower-cased
constexpr Field kCased{2};        // words, case kept
constexpr Field kStoredOnly{3};   // text, not indexed
constexpr Field kCount{4};        // u64
constexpr Field kOddAnalyzer{5};  // indexed by an analyzer nobody registered, when asked

// The segment writer refuses a field whose analyzer is missing, so only an
// index without segments has the odd field.
schema::Schema snippet_schema(bool odd_field = false) {
  const auto indexed = [](std::string_view analyzer) {
    return schema::TextOptions{}.set_indexing_options(
        schema::TextFieldIndexing{}.set_tokenizer(analyzer));
  };
  schema::SchemaBuilder builder;
  builder.add_field(schema::FieldEntry::new_text("body", indexed("default")));
  builder.add_field(schema::FieldEntry::new_text("title", indexed("default")));
  builder.add_field(schema::FieldEntry::new_text("cased", indexed("keep_case")));
  builder.add_field(
      schema::FieldEntry::new_text("stored", schema::TextOptions{} | schema::kStored));
  builder.add_field(schema::FieldEntry::new_u64("count", schema::NumericOptions{.indexed = true}));
  if (odd_field) builder.add_field(schema::FieldEntry::new_text("odd", indexed("unregistered")));
  return std::move(builder).build();
}

document::SkelvanDocument doc_with(Field field, std::string text) {
  document::SkelvanDocument doc;
  doc.add_text(field, std::move(text));
  return doc;
}

// "rare" in one body, "common" in nine (over two segments), a word longer
// than small limits and an accented one once each; the cased field holds
// "rare" and "Rare".
std::unique_ptr<WrittenIndex> notes_index() {
  WrittenSegment first;
  WrittenSegment second;
  first.docs.push_back(doc_with(kBody, "rare common"));
  for (int i = 0; i < 4; ++i) first.docs.push_back(doc_with(kBody, "common"));
  for (int i = 0; i < 4; ++i) second.docs.push_back(doc_with(kBody, "common words"));
  second.docs.push_back(doc_with(kBody, "extraordinarily café"));
  second.docs.push_back(doc_with(kTitle, "rare title"));
  second.docs.push_back(doc_with(kCased, "rare Rare"));
  tokenizer::TokenizerManager tokenizers = tokenizer::TokenizerManager::with_defaults();
  tokenizers.register_analyzer("keep_case", tokenizer::SimpleTokenizer());
  return WrittenIndex::of(snippet_schema(), {first, second}, std::move(tokenizers));
}

std::unique_ptr<query::Query> term(Field field, std::string_view text) {
  return std::make_unique<TermQuery>(Term::from_field_text(field, text),
                                     schema::IndexRecordOption::kBasic);
}

// The optional clauses of `queries`.
BooleanQuery any_of(std::vector<std::unique_ptr<query::Query>> queries) {
  std::vector<BooleanQuery::Clause> clauses;
  for (auto& q : queries) clauses.emplace_back(Occur::kShould, std::move(q));
  return BooleanQuery(std::move(clauses));
}

SnippetGenerator generator_of(const WrittenIndex& index, const query::Query& query,
                              Field field = kBody) {
  auto generator = SnippetGenerator::create(index.searcher(), query, field);
  EXPECT_TRUE(generator.has_value()) << generator.error().to_string();
  return std::move(*generator);
}

// The body generator of "rare" (0.5), "common" (0.1), "extraordinarily"
// (0.5) and "café" (0.5).
SnippetGenerator body_generator(const WrittenIndex& index) {
  std::vector<std::unique_ptr<query::Query>> terms;
  for (const char* word : {"rare", "common", "extraordinarily", "café"}) {
    terms.push_back(term(kBody, word));
  }
  return generator_of(index, any_of(std::move(terms)));
}

TEST(SnippetGeneratorTest, TermScoresAreOneOverDocFreqPlusOneOfTheFieldsTextTerms) {
  const auto index = notes_index();
  std::vector<std::unique_ptr<query::Query>> terms;
  terms.push_back(term(kBody, "rare"));
  terms.push_back(term(kBody, "common"));
  terms.push_back(term(kBody, "rare"));    // a repeated term is one
  terms.push_back(term(kBody, "absent"));  // in no document
  terms.push_back(term(kTitle, "title"));  // another field
  terms.push_back(std::make_unique<TermQuery>(Term::from_field_u64(kBody, 7),
                                              schema::IndexRecordOption::kBasic));
  terms.push_back(
      std::make_unique<TermQuery>(Term::from_facet(kBody, *schema::Facet::from_text("/rare")),
                                  schema::IndexRecordOption::kBasic));
  terms.push_back(std::make_unique<TermQuery>(Term::from_field_text(kBody, "\xff\xfe"),
                                              schema::IndexRecordOption::kBasic));
  // Phrase terms count too.
  terms.push_back(std::make_unique<query::PhraseQuery>(query::PhraseQuery::new_with_offset_and_slop(
      {{0, Term::from_field_text(kBody, "common")}, {1, Term::from_field_text(kBody, "words")}},
      0)));
  const SnippetGenerator generator = generator_of(*index, any_of(std::move(terms)));
  EXPECT_THAT(generator.term_scores(),
              ElementsAre(std::pair<const std::string, Score>("common", 1.0f / (9.0f + 1.0f)),
                          std::pair<const std::string, Score>("rare", 0.5f),
                          std::pair<const std::string, Score>("words", 0.2f)));
  EXPECT_EQ(generator.fragment_limit(), 150u);
}

TEST(SnippetGeneratorTest, AQueryWithoutTermsOfTheFieldGivesOnlyEmptySnippets) {
  const auto index = notes_index();
  SnippetGenerator generator = generator_of(*index, *term(kTitle, "rare"));
  EXPECT_THAT(generator.term_scores(), IsEmpty());
  for (const char* text : {"rare", "", "rare title"}) {
    const Snippet snippet = generator.snippet(text);
    EXPECT_TRUE(snippet.is_empty());
    EXPECT_THAT(snippet.match_ranges(), IsEmpty());
    EXPECT_EQ(snippet.highlight_prefix(), "");
    EXPECT_EQ(snippet.highlight_postfix(), "");
  }
}

struct Cut {
  const char* name;
  std::string text;
  size_t fragment_limit;
  std::string passage;
  std::vector<ByteRange> ranges;
};

// Words of five bytes with their separator: word i spans [5i, 5i + 4).
std::string filler(int words) {
  std::string text;
  for (int i = 0; i < words; ++i) text += "fill ";
  return text;
}

TEST(SnippetGeneratorTest, FragmentsAreCutAtTheLimitAndTheBestEarliestIsKept) {
  const std::vector<Cut> cases = {
      {"no match", "nothing to see", 150, "", {}},
      {"empty text", "", 150, "", {}},
      {"one match", "a rare find", 150, "a rare find", {{2, 6}}},
      // Fragments restart at word 30 (ending at 154) and word 60: the match,
      // word 80, lies in the third, which starts at byte 300.
      {"a match near the end of 400 bytes",
       filler(80) + "rare",
       150,
       filler(20) + "rare",
       {{100, 104}}},
      {"equal scores: the earlier wins",
       "rare " + filler(40) + "rare",
       150,
       "rare " + filler(28) + "fill",
       {{0, 4}}},
      {"a rarer word outweighs three frequent ones",
       "common common common " + filler(40) + "rare",
       50,
       filler(4) + "rare",
       {{20, 24}}},
      {"six frequent ones outweigh it",
       "common common common common common common " + filler(40) + "rare",
       50,
       "common common common common common common fill",
       {{0, 6}, {7, 13}, {14, 20}, {21, 27}, {28, 34}, {35, 41}}},
      {"a token longer than the limit is a fragment of its own",
       "x extraordinarily y",
       10,
       "extraordinarily",
       {{0, 15}}},
      {"a token that would cross the limit opens a fragment, even after one token",
       "rare common",
       8,
       "rare",
       {{0, 4}}},
      {"capitals in the text match", "RARE Common", 150, "RARE Common", {{0, 4}, {5, 11}}},
      {"multi-byte text is cut between characters",
       "\u00e9\u00e9\u00e9\u00e9\u00e9 caf\u00e9 \u00e9\u00e9\u00e9",
       12,
       "caf\u00e9 \u00e9\u00e9\u00e9",
       {{0, 5}}},
      {"a limit of zero keeps single tokens", "common rare common", 0, "rare", {{0, 4}}},
  };
  const auto index = notes_index();
  SnippetGenerator generator = body_generator(*index);
  for (const Cut& c : cases) {
    SCOPED_TRACE(c.name);
    generator.set_fragment_limit(c.fragment_limit);
    const Snippet snippet = generator.snippet(c.text);
    EXPECT_EQ(snippet.passage(), c.passage);
    EXPECT_THAT(snippet.match_ranges(), ::testing::ElementsAreArray(c.ranges));
    EXPECT_EQ(snippet.highlight_prefix(), c.passage.empty() ? "" : "<b>");
    EXPECT_EQ(snippet.highlight_postfix(), c.passage.empty() ? "" : "</b>");
  }
}

TEST(SnippetGeneratorTest, TokensAreLowerCasedBeforeTheLookup) {
  const auto index = notes_index();
  // The cased field keeps "Rare" as a term; it never matches, since the
  // text's tokens are lower-cased first.
  std::vector<std::unique_ptr<query::Query>> terms;
  terms.push_back(term(kCased, "rare"));
  terms.push_back(term(kCased, "Rare"));
  SnippetGenerator generator = generator_of(*index, any_of(std::move(terms)), kCased);
  EXPECT_EQ(generator.term_scores().size(), 2u);
  const Snippet snippet = generator.snippet("Rare RARE rare");
  EXPECT_EQ(snippet.passage(), "Rare RARE rare");
  EXPECT_THAT(snippet.match_ranges(),
              ElementsAre(ByteRange{0, 4}, ByteRange{5, 9}, ByteRange{10, 14}));
  SnippetGenerator capitals_only = generator_of(*index, *term(kCased, "Rare"), kCased);
  EXPECT_TRUE(capitals_only.snippet("Rare").is_empty());
}

TEST(SnippetGeneratorTest, ADocumentIsSnippetedOverItsFieldsTextsJoinedAndTrimmed) {
  const auto index = notes_index();
  SnippetGenerator generator = body_generator(*index);
  document::SkelvanDocument doc;
  doc.add_text(kTitle, "rare title");
  doc.add_text(kBody, " \u3000 first rare");
  doc.add_u64(kCount, 3);
  doc.add_text(kBody, "then common\n ");
  const Snippet snippet = generator.snippet_from_doc(doc);
  EXPECT_EQ(snippet.passage(), "first rare then common");
  EXPECT_THAT(snippet.match_ranges(), ElementsAre(ByteRange{6, 10}, ByteRange{16, 22}));
  EXPECT_TRUE(generator.snippet_from_doc(doc_with(kTitle, "rare")).is_empty());
  EXPECT_TRUE(generator.snippet_from_doc(document::SkelvanDocument()).is_empty());
}

TEST(SnippetGeneratorTest, AFieldWithoutAnAnalyzerCannotHaveSnippets) {
  const auto index = notes_index();
  auto stored = SnippetGenerator::create(index->searcher(), *term(kStoredOnly, "x"), kStoredOnly);
  ASSERT_FALSE(stored.has_value());
  EXPECT_THAT(stored.error().to_string(),
              ::testing::HasSubstr("No indexing options set for field"));
  const auto empty = WrittenIndex::of(snippet_schema(/*odd_field=*/true), {});
  auto odd = SnippetGenerator::create(empty->searcher(), *term(kOddAnalyzer, "x"), kOddAnalyzer);
  ASSERT_FALSE(odd.has_value());
  EXPECT_THAT(odd.error().to_string(), ::testing::HasSubstr("No Tokenizer found for field"));
}

// A query that reports a term without a type, which no query of the engine
// makes.
class UntypedTermQuery final : public query::Query {
 public:
  std::unique_ptr<Query> box_clone() const override { return std::make_unique<UntypedTermQuery>(); }
  std::string debug_string() const override { return "UntypedTermQuery"; }
  SkelvanResult<std::unique_ptr<query::Weight>> weight(
      const query::ScoringContext& /*context*/) const override {
    return std::unexpected(SkelvanError::internal_error("not searchable"));
  }
  void query_terms(const query::TermVisitor& visitor) const override {
    visitor(Term::with_capacity(0), false);  // field 0, type code 0
  }
};

TEST(SnippetGeneratorDeathTest, ATermOfAnInvalidTypeCodeStopsTheProgram) {
  const auto index = WrittenIndex::of(snippet_schema(), {});
  EXPECT_DEATH((void)SnippetGenerator::create(index->searcher(), UntypedTermQuery(), kBody),
               "The term has an invalid type code");
}

// Random texts of short ASCII and multi-byte words, some of them query
// terms in varied case: every snippet is a slice of the text that starts
// and ends on token boundaries, holds no more than the limit unless it is
// one token, and marks exactly the query's words inside it.
TEST(SnippetGeneratorTest, RandomTextsGiveWellFormedSnippets) {
  const auto index = notes_index();
  SnippetGenerator generator = body_generator(*index);
  const std::vector<std::string> words = {"rare",        "Common", "caf\u00c9", "\u00e9t\u00e9",
                                          "\U0001F600x", "a",      "bb",        "extraordinarily",
                                          "zz"};
  const std::vector<std::string> separators = {" ", ", ", "\n", " \u2014 "};
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    for (int n = static_cast<int>(rng() % 60); n > 0; --n) {
      text += words[rng() % words.size()] + separators[rng() % separators.size()];
    }
    const size_t limit = rng() % 40;
    generator.set_fragment_limit(limit);
    const Snippet snippet = generator.snippet(text);
    SCOPED_TRACE(text);
    if (snippet.is_empty()) {
      EXPECT_THAT(snippet.match_ranges(), IsEmpty());
      continue;
    }
    const std::string& passage = snippet.passage();
    EXPECT_NE(text.find(passage), std::string::npos);
    EXPECT_TRUE(common::is_valid_utf8(passage));
    EXPECT_TRUE(passage.size() <= limit || passage.find_first_of(" ,\n") == std::string::npos)
        << passage;
    size_t previous_end = 0;
    ASSERT_FALSE(snippet.match_ranges().empty());
    for (const ByteRange& range : snippet.match_ranges()) {
      ASSERT_LE(previous_end, range.start);
      ASSERT_LT(range.start, range.end);
      ASSERT_LE(range.end, passage.size());
      const std::string word = passage.substr(range.start, range.end - range.start);
      EXPECT_TRUE(word == "rare" || word == "Common" || word == "caf\u00c9" ||
                  word == "extraordinarily")
          << word;
      previous_end = range.end;
    }
  }
}

}  // namespace
}  // namespace skelvan::snippet
