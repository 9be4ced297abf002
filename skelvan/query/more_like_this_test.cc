// The more-like-this query over written segments: which target terms are
// kept (noise words, stop words, fields by type, the max_query_terms + 1
// heap), their idf over live documents (clamped after deletes), the clause
// boosts, the errors, and a search end to end.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/query/all_query.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/more_like_this_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/query/test_top_k.h"
#include "skelvan/scoring/bm25_weight.h"

namespace skelvan::query {
namespace {

using core::testing::kBody;
using core::testing::kSize;
using core::testing::kTitle;
using core::testing::ModelDoc;
using core::testing::ModelSegment;
using core::testing::ModelVault;
using core::testing::write_vault;
using directory::testing::TempFolder;
using document::OwnedValue;
using schema::Term;

// These ids follow from the order in which mlt_schema() adds its fields: the notes schema must
// bring exactly five, ids 0 to 4, before them. A field added to it would shift all three.
constexpr schema::Field kFlag{5};    // bool, indexed
constexpr schema::Field kCount{6};   // u64, indexed
constexpr schema::Field kLabels{7};  // facet

// The notes schema of the reader tests with a field of each kind the
// counting treats apart.
schema::Schema mlt_schema() {
  // Kept in a local so that the schema outlives the loop over its fields.
  const schema::Schema notes = core::testing::notes_schema();
  auto builder = schema::Schema::builder();
  for (const auto& [field, entry] : notes.fields()) builder.add_field(entry);
  builder.add_field(schema::FieldEntry::new_bool("flag", schema::NumericOptions{.indexed = true}));
  builder.add_field(schema::FieldEntry::new_u64("count", schema::NumericOptions{.indexed = true}));
  builder.add_field(schema::FieldEntry::new_facet("labels", schema::FacetOptions{}));
  return std::move(builder).build();
}

// Splits at runs of white space, so the trailing blanks some tests leave in a body give no empty
// word, and an empty text gives no words.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Makes one document per body, its id being the body's position in the list. The words are split
// here and not changed, so a test must write them in the form the analyser would give, such as
// "cat" for "Cat".
ModelSegment segment_of(const std::vector<std::string>& bodies) {
  ModelSegment model;
  for (const std::string& body : bodies) model.docs.push_back(ModelDoc{{kBody, words(body)}});
  return model;
}

// An index of the given segments under the schema above.
struct MltIndex {
  explicit MltIndex(std::vector<ModelSegment> segments)
      : index(core::testing::open_index(folder.path(), mlt_schema())),
        vault(write_vault(index, std::move(segments))) {}

  const core::Searcher& searcher() const { return vault.searcher; }

  // The order of these members matters: they are built from the top, and the index opens in the
  // folder while the vault is written through the index. They are destroyed in reverse, so the
  // folder goes last.
  TempFolder folder;
  index::Index index;
  ModelVault vault;
};

// The text is passed as one whole value, unlike the split words of segment_of(), so the code under
// test has to analyse it itself.
std::vector<FieldValues> body(const std::string& text) {
  return {{kBody, {OwnedValue::str(text)}}};
}

// The kept candidates' words, sorted.
std::vector<std::string> kept_words(const MoreLikeThis& mlt, const core::Searcher& searcher,
                                    const std::vector<FieldValues>& fields) {
  auto kept = mlt.retrieve_terms_from_doc_fields(searcher, fields);
  // The streamed message is evaluated only when the check fails, which is the only time there is
  // an error to read.
  EXPECT_TRUE(kept.has_value()) << kept.error().to_string();
  std::vector<std::string> out;
  // After a failure the loop runs over an empty list instead of reading a value that is not there,
  // so the test reports the error and goes on.
  for (const ScoreTerm& candidate : kept.value_or(std::vector<ScoreTerm>{})) {
    out.emplace_back(candidate.term.as_str().value_or("?"));
  }
  // Sorting gives up the order by score: callers learn which words were kept, not how they ranked.
  std::sort(out.begin(), out.end());
  return out;
}

// The settings the filing suggestions use.
MoreLikeThis filing_settings() {
  MoreLikeThis mlt;
  mlt.min_doc_frequency = 1;
  mlt.min_term_frequency = 1;
  mlt.max_query_terms = 25;
  mlt.min_word_length = 3;
  mlt.boost_factor = 1.0f;
  return mlt;
}

TEST(MoreLikeThisTest, NoiseWords) {
  // Both length bounds are inclusive: with 3 and 4, "abc" and "abcd" pass while "ab" and "abcde"
  // are noise. The empty word is noise even with no settings, and "Cat" passes because the stop
  // word "cat" differs in case.
  MoreLikeThis fresh;
  MoreLikeThis bounded;
  bounded.min_word_length = 3;
  bounded.max_word_length = 4;
  bounded.stop_words = {"cat"};
  const std::vector<std::tuple<const MoreLikeThis*, std::string, bool>> cases = {
      {&fresh, "", true},        {&fresh, "a", false},     {&fresh, "ab", false},
      {&bounded, "ab", true},    {&bounded, "abc", false}, {&bounded, "abcd", false},
      {&bounded, "abcde", true}, {&bounded, "cat", true},  {&bounded, "Cat", false},
  };
  for (const auto& [mlt, word, noise] : cases) EXPECT_EQ(mlt->is_noise_word(word), noise) << word;
}

TEST(MoreLikeThisTest, FilingSettingsKeepThreeByteWordsOnly) {
  // Of the five words asked for, "an" and "ox" are indexed but have only two bytes. "dogs" is long
  // enough but stands in no document, since the index has "dog", so it falls below the minimum
  // document frequency of 1. That leaves "cat" and "owl".
  MltIndex index({segment_of({"an cat dog", "ox owl"})});
  EXPECT_EQ(kept_words(filing_settings(), index.searcher(), body("an ox cat owl dogs")),
            (std::vector<std::string>{"cat", "owl"}));
}

// Stop words are compared with the analysed tokens, byte for byte.
TEST(MoreLikeThisTest, StopWordsMeetTokensAfterAnalysis) {
  // Analysis turns "Cat DOG" into "cat" and "dog" before the stop words are looked up. The stop
  // word "cat" therefore removes a token, while "Cat" can match none and both words stay.
  MltIndex index({segment_of({"cat dog"})});
  MoreLikeThis mlt;
  mlt.stop_words = {"cat"};
  EXPECT_EQ(kept_words(mlt, index.searcher(), body("Cat DOG")), (std::vector<std::string>{"dog"}));
  mlt.stop_words = {"Cat"};
  EXPECT_EQ(kept_words(mlt, index.searcher(), body("Cat DOG")),
            (std::vector<std::string>{"cat", "dog"}));
}

// 40 words found in 1, 2, ... 40 documents: the rarer, the higher the
// score, and the 26 rarest make the query.
TEST(MoreLikeThisTest, KeepsMaxQueryTermsPlusOneBestTerms) {
  std::vector<std::string> bodies(40);
  std::string all;
  for (int word = 0; word < 40; ++word) {
    // Two digits with a leading zero make the alphabetical order equal to the numeric one, so the
    // sorted result of kept_words() can be compared with a list built by counting.
    const std::string text = fmt::format("w{:02}", word);
    // Word n goes into documents 0 to n, which is n + 1 documents: w00 is in the first alone, w39
    // in all 40.
    for (int doc = 0; doc <= word; ++doc) bodies[doc] += text + " ";
    // Each word comes once in the target, so the term frequencies are equal and rarity alone
    // decides the ranking.
    all += text + " ";
  }
  MltIndex index({segment_of(bodies)});
  const MoreLikeThis mlt = filing_settings();
  std::vector<std::string> expected;
  // A limit of 25 keeps 26 terms, w00 to w25, found in 1 to 26 documents.
  for (int word = 0; word < 26; ++word) expected.push_back(fmt::format("w{:02}", word));
  EXPECT_EQ(kept_words(mlt, index.searcher(), body(all)), expected);

  auto query = mlt.query_with_document_fields(index.searcher(), body(all));
  ASSERT_TRUE(query.has_value());
  ASSERT_EQ(query->subqueries().size(), 26u);
  // Best first, each a SHOULD clause.
  const auto* first = downcast_query<BoostQuery>(*query->subqueries().front().second);
  ASSERT_NE(first, nullptr);
  // w00 is in a single document of the 40, so it has the highest idf and must lead the clauses.
  EXPECT_EQ(downcast_query<TermQuery>(first->query())->term(), Term::from_field_text(kBody, "w00"));
  for (const auto& [occur, clause] : query->subqueries()) EXPECT_EQ(occur, Occur::kShould);

  // With no limit set even w39 is kept, though every document has it.
  MoreLikeThis unbounded;
  EXPECT_EQ(kept_words(unbounded, index.searcher(), body(all)).size(), 40u);
}

TEST(MoreLikeThisTest, ClausesAreBoostedRelativeToTheBest) {
  // "cat" and "dog" are each in two of the three documents, so their idf is the same. The target
  // has "cat" twice and "dog" once, which makes the scores exactly 2 to 1 and the boosts 1.0 and
  // 0.5.
  MltIndex index({segment_of({"cat dog", "cat dog", "fish"})});
  MoreLikeThis mlt = filing_settings();
  auto query = mlt.query_with_document_fields(index.searcher(), body("dog cat cat"));
  ASSERT_TRUE(query.has_value());
  ASSERT_EQ(query->subqueries().size(), 2u);
  const auto* best = downcast_query<BoostQuery>(*query->subqueries()[0].second);
  const auto* half = downcast_query<BoostQuery>(*query->subqueries()[1].second);
  ASSERT_TRUE(best && half);
  EXPECT_EQ(downcast_query<TermQuery>(best->query())->term(), Term::from_field_text(kBody, "cat"));
  EXPECT_EQ(best->boost(), 1.0f);
  EXPECT_EQ(half->boost(), 0.5f);
  EXPECT_EQ(downcast_query<TermQuery>(half->query())->record_option(),
            schema::IndexRecordOption::kBasic);

  // The factor scales the relative boosts: 4 times 1.0 for "cat" and 4 times 0.5 for "dog".
  mlt.boost_factor = 4.0f;
  query = mlt.query_with_document_fields(index.searcher(), body("dog cat cat"));
  EXPECT_EQ(downcast_query<BoostQuery>(*query->subqueries()[0].second)->boost(), 4.0f);
  EXPECT_EQ(downcast_query<BoostQuery>(*query->subqueries()[1].second)->boost(), 2.0f);

  // Without a factor the clauses are bare term queries with no boost query around them, so the
  // cast has to go straight to TermQuery.
  mlt.boost_factor.reset();
  query = mlt.query_with_document_fields(index.searcher(), body("dog cat cat"));
  for (const auto& [occur, clause] : query->subqueries()) {
    EXPECT_NE(downcast_query<TermQuery>(*clause), nullptr);
  }
}

TEST(MoreLikeThisTest, IdfIsOverLiveDocumentsAndClampedAfterDeletes) {
  {
    MltIndex index({segment_of({"cat", "cat dog"})});
    auto kept = MoreLikeThis{}.retrieve_terms_from_doc_fields(index.searcher(), body("cat"));
    ASSERT_TRUE(kept.has_value());
    ASSERT_EQ(kept->size(), 1u);
    // Both documents hold "cat", so with N = 2 and n = 2 the idf is ln(1 + (2 - 2 + 0.5) / (2 +
    // 0.5)). The word comes once in the target, so the score is the idf itself.
    EXPECT_EQ((*kept)[0].score, std::log(1.0f + 0.5f / 2.5f));
  }
  // Two copies of cat deleted (an edited note's old versions): cat is in
  // more documents than are alive, and gets the live count instead.
  ModelSegment edited = segment_of({"cat", "cat", "cat dog"});
  // Deleting marks the documents and leaves their postings, so "cat" still counts three documents
  // while one is alive. Unclamped, N - n would be 1 - 3, below zero.
  edited.deleted = {0, 1};
  MltIndex index({edited});
  ASSERT_EQ(index.searcher().num_docs(), 1u);
  auto kept = MoreLikeThis{}.retrieve_terms_from_doc_fields(index.searcher(), body("cat cat"));
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 1u);
  // The count is clamped to 1, giving ln(1 + (1 - 1 + 0.5) / (1 + 0.5)), about 0.288. "cat" comes
  // twice in the target, which doubles it.
  EXPECT_EQ((*kept)[0].score, 2.0f * std::log(1.0f + 0.5f / 1.5f));
  EXPECT_TRUE(std::isfinite((*kept)[0].score));
}

TEST(MoreLikeThisTest, FieldsCountByTheirType) {
  const std::string seven = [] {
    // The model segment takes a term's value bytes, so the number is serialized through a real
    // term instead of being spelled out. The bytes are copied into a string before the term goes
    // out of scope.
    const Term term = Term::from_field_u64(kCount, 7);
    const auto bytes = term.serialized_value_bytes();
    return std::string(bytes.begin(), bytes.end());
  }();
  ModelSegment model = segment_of({"cat"});
  model.docs[0][kTitle] = {"cat"};
  model.docs[0][kCount] = {seven};
  // The flag field gets a term as well, so that its empty result below comes from the field's type
  // and not from an index without terms.
  model.docs[0][kFlag] = {std::string(8, '\0')};
  MltIndex index({model});
  const core::Searcher& searcher = index.searcher();
  MoreLikeThis mlt;
  // Returns whole terms, because kept_words() would show "cat" in the title and in the body as the
  // same word. It captures mlt by reference, so the minimum length set further down applies to
  // later calls.
  const auto kept = [&](const std::vector<FieldValues>& fields) {
    auto terms = mlt.retrieve_terms_from_doc_fields(searcher, fields);
    EXPECT_TRUE(terms.has_value()) << terms.error().to_string();
    std::vector<Term> out;
    for (const ScoreTerm& t : terms.value_or(std::vector<ScoreTerm>{})) out.push_back(t.term);
    std::sort(out.begin(), out.end());
    return out;
  };
  // The same word in the title and the body is two terms.
  EXPECT_EQ(kept({{kTitle, {OwnedValue::str("cat")}}, {kBody, {OwnedValue::str("cat")}}}),
            (std::vector<Term>{Term::from_field_text(kBody, "cat"),
                               Term::from_field_text(kTitle, "cat")}));
  EXPECT_EQ(kept({{kCount, {OwnedValue::u64(7)}}}),
            (std::vector<Term>{Term::from_field_u64(kCount, 7)}));
  // A number's decimal text is a word like any other: "7" is too short.
  mlt.min_word_length = 2;
  EXPECT_EQ(kept({{kCount, {OwnedValue::u64(7)}}}), std::vector<Term>{});
  // A Bool field, a field that is not indexed and a field without values
  // give nothing.
  EXPECT_EQ(
      kept({{kFlag, {OwnedValue::boolean(false)}}, {kSize, {OwnedValue::u64(0)}}, {kBody, {}}}),
      std::vector<Term>{});
}

TEST(MoreLikeThisTest, ErrorTexts) {
  MltIndex index({segment_of({"cat"})});
  const core::Searcher& searcher = index.searcher();
  const auto error_of = [&](const std::vector<FieldValues>& fields) {
    auto kept = MoreLikeThis{}.retrieve_terms_from_doc_fields(searcher, fields);
    EXPECT_FALSE(kept.has_value());
    // Both returns must have the same type for the lambda's result to be deduced, hence the
    // explicit string.
    if (kept) return std::string("ok");
    EXPECT_EQ(kept.error().kind(), SkelvanError::Kind::kInvalidArgument);
    return kept.error().text();
  };
  // Only a list without fields is this error. Fields that are listed but have no values are
  // accepted and simply give no terms.
  EXPECT_EQ(error_of({}),
            "Cannot create more like this query on empty field values. The document may not have "
            "stored fields");
  // One value of the wrong type fails the whole call, although the 1 before it is valid.
  EXPECT_EQ(error_of({{kCount, {OwnedValue::u64(1), OwnedValue::str("1")}}}), "invalid value");
  // The value 1 would fit a u64, but a signed value is not converted for an unsigned field.
  EXPECT_EQ(error_of({{kCount, {OwnedValue::i64(1)}}}), "invalid value");
  EXPECT_EQ(error_of({{kLabels, {OwnedValue::str("/a")}}}), "invalid field value");

  const MoreLikeThisQuery query = MoreLikeThisQueryBuilder().with_document_fields(body("cat"));
  auto count = query.count(searcher);
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().kind(), SkelvanError::Kind::kInvalidArgument);
  EXPECT_EQ(count.error().text(), "MoreLikeThisQuery requires to enable scoring.");
  // This context is made from a searcher and is still refused: having the statistics at hand is
  // not enough without scoring.
  auto unscored = query.weight(ScoringContext::disabled_from_searcher(searcher));
  ASSERT_FALSE(unscored.has_value());
  EXPECT_EQ(unscored.error().text(), "MoreLikeThisQuery requires to enable scoring.");
}

TEST(MoreLikeThisTest, SearchFindsSimilarDocuments) {
  // The words are spread over two segments so that terms chosen once, from the whole index, are
  // searched in each. One shared word is enough for a match: document 1 of segment 0 has only
  // "cat", while "fish" and "eel" share nothing with the target.
  MltIndex index({segment_of({"cat dog bird", "cat", "fish"}), segment_of({"dog bird", "eel"})});
  const core::Searcher& searcher = index.searcher();
  const MoreLikeThisQuery query = MoreLikeThisQueryBuilder()
                                      .with_min_doc_frequency(1)
                                      .with_min_term_frequency(1)
                                      .with_max_query_terms(25)
                                      .with_min_word_length(3)
                                      .with_boost_factor(1.0f)
                                      .with_document_fields(body("cat dog bird"));
  auto weight = query.weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(weight.has_value()) << weight.error().to_string();
  std::vector<std::pair<uint32_t, DocId>> found;
  for (uint32_t segment = 0; segment < 2; ++segment) {
    // Ten is more than either segment holds, so no match is cut off.
    auto top = testing::segment_top(**weight, searcher.segment_reader(segment), 10);
    ASSERT_TRUE(top.has_value());
    for (const testing::Hit& hit : *top) found.emplace_back(segment, hit.doc);
  }
  EXPECT_EQ(found, (std::vector<std::pair<uint32_t, DocId>>{{0, 0}, {0, 1}, {1, 0}}));
  EXPECT_TRUE(query.explain(searcher, DocAddress{0, 0}).has_value());

  // Values that give no term: a query without clauses, matching nothing.
  const MoreLikeThisQuery empty =
      MoreLikeThisQueryBuilder().with_document_fields({{kBody, {}}, {kTitle, {}}});
  auto nothing = empty.weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(nothing.has_value());
  // Counting through a weight works, because the terms were already chosen when a scoring context
  // made it.
  EXPECT_EQ((*nothing)->count(searcher.segment_reader(0)).value(), 0u);
}

// Excluded from a search that scores, the query takes the terms it would
// take alone, though its own scores go unread.
TEST(MoreLikeThisTest, ExcludedClauseOfAScoringSearch) {
  MltIndex index({segment_of({"cat dog bird", "cat", "fish"}), segment_of({"dog bird", "eel"})});
  const core::Searcher& searcher = index.searcher();
  std::vector<BooleanQuery::Clause> clauses;
  // The excluded clause only takes documents away, so this clause supplies all of them first.
  clauses.emplace_back(Occur::kMust, std::make_unique<AllQuery>());
  clauses.emplace_back(Occur::kMustNot, std::make_unique<MoreLikeThisQuery>(
                                            MoreLikeThisQueryBuilder()
                                                .with_min_doc_frequency(1)
                                                .with_min_term_frequency(1)
                                                .with_min_word_length(3)
                                                .with_document_fields(body("cat dog bird"))));
  const BooleanQuery query(std::move(clauses));
  auto weight = query.weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(weight.has_value()) << weight.error().to_string();
  // Of the three documents in segment 0, the two with "cat" are excluded and one is left. The
  // streamed word names the expected survivor if the check fails.
  EXPECT_EQ((*weight)->count(searcher.segment_reader(0)).value(), 1u) << "fish";
  EXPECT_EQ((*weight)->count(searcher.segment_reader(1)).value(), 1u) << "eel";
  // Counting scores nothing anywhere: the query cannot choose its terms.
  EXPECT_FALSE(query.count(searcher).has_value());
}

// A stored document as the target: its stored values are read (here only
// the size, which is not indexed and gives no term).
TEST(MoreLikeThisTest, StoredDocumentTarget) {
  MltIndex index({segment_of({"cat"})});
  auto query = MoreLikeThis{}.query_with_document(index.searcher(), DocAddress{0, 0});
  ASSERT_TRUE(query.has_value()) << query.error().to_string();
  EXPECT_TRUE(query->subqueries().empty());
  // The index has one segment, so segment 3 does not exist. The address must come back as an
  // error, not be used to reach a reader.
  auto outside = MoreLikeThis{}.query_with_document(index.searcher(), DocAddress{3, 0});
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind(), SkelvanError::Kind::kInvalidArgument);
}

TEST(MoreLikeThisTest, DebugForms) {
  // A setting that was not given prints None, which keeps it apart from one set to zero.
  EXPECT_EQ(MoreLikeThis{}.debug_string(),
            "MoreLikeThis { min_doc_frequency: None, max_doc_frequency: None, min_term_frequency: "
            "None, max_query_terms: None, min_word_length: None, max_word_length: None, "
            "boost_factor: None, stop_words: [] }");
  MoreLikeThis mlt = filing_settings();
  mlt.stop_words = {"a"};
  // Given settings print inside Some(...), the boost keeps its decimal point as 1.0, and stop
  // words are quoted.
  EXPECT_EQ(mlt.debug_string(),
            "MoreLikeThis { min_doc_frequency: Some(1), max_doc_frequency: None, "
            "min_term_frequency: Some(1), max_query_terms: Some(25), min_word_length: Some(3), "
            "max_word_length: None, boost_factor: Some(1.0), stop_words: [\"a\"] }");
  const MoreLikeThisQuery query = MoreLikeThisQueryBuilder().with_document(DocAddress{1, 2});
  EXPECT_EQ(query.debug_string(),
            "MoreLikeThisQuery { mlt: " + MoreLikeThis{}.debug_string() +
                ", target: DocumentAddress(DocAddress { segment_ord: 1, doc_id: 2 }) }");
  // The clone is a copy of the query behind the base type. Equal text shows that both the settings
  // and the target came along.
  EXPECT_EQ(query.box_clone()->debug_string(), query.debug_string());
}

}  // namespace
}  // namespace skelvan::query
