// The phrase-prefix query on written segments: which documents a phrase
// with a prefix finds, the prefix alone as a range, the expansion cap per
// segment, scores and explanations, and brute force over random notes.
#include "skelvan/query/phrase_prefix_query.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/empty_scorer.h"
#include "skelvan/query/phrase_prefix_weight.h"
#include "skelvan/query/phrase_weight.h"
#include "skelvan/query/range_query.h"
#include "skelvan/query/range_weight.h"

namespace skelvan::query {
namespace {

using core::testing::kBody;
using core::testing::kTitle;
using core::testing::ModelDoc;
using core::testing::ModelSegment;
using core::testing::ModelVault;
using core::testing::write_vault;
using directory::testing::TempFolder;
using schema::Term;

// Splits on whitespace, so repeated or trailing spaces never give an empty word.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// Each string becomes one document whose id is the string's index, with words in the body field
// only. The ids the tests expect are these indexes.
ModelSegment segment_of(const std::vector<std::string>& bodies) {
  ModelSegment model;
  for (const std::string& body : bodies) model.docs.push_back(ModelDoc{{kBody, words(body)}});
  return model;
}

// The body phrase of `text`'s words at offsets 0, 1, 2..., the last word
// being the prefix.
PhrasePrefixQuery prefix_phrase(const std::string& text) {
  std::vector<PhraseTerm> terms;
  for (const std::string& word : words(text)) {
    // The list's size before the append is the word's offset: for "big old ca" the three terms get
    // 0, 1 and 2, and ca, having the largest, ends up as the prefix.
    terms.emplace_back(terms.size(), Term::from_field_text(kBody, word));
  }
  return PhrasePrefixQuery::new_with_offset(std::move(terms));
}

// The documents of segment `segment` that `query` finds, scoring or not.
std::vector<DocId> found_docs(const Query& query, const core::Searcher& searcher, uint32_t segment,
                              bool scoring = true) {
  // Scoring is settled when the weight is built, so trying both modes means building two weights.
  // The documents found must be the same in either.
  auto weight = scoring ? query.weight(ScoringContext::enabled(searcher, searcher))
                        : query.weight(ScoringContext::disabled_from_searcher(searcher));
  // An ASSERT needs a function that returns void, so EXPECT is used here. The error text is only
  // worked out when the check fails.
  EXPECT_TRUE(weight.has_value()) << weight.error().to_string();
  std::vector<DocId> docs;
  // This walk does not leave out deleted documents, so a caller whose segment has deletions must
  // expect them in the result.
  auto walked = (*weight)->for_each(searcher.segment_reader(segment),
                                    [&](DocId doc, Score) { docs.push_back(doc); });
  EXPECT_TRUE(walked.has_value());
  return docs;
}

TEST(PhrasePrefixQueryTest, PrefixMustFollowThePlainTerm) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // Only 0 and 3 have a word in ca right after big. Document 1 has old in between, 2 has no big, 4
  // has the two in the wrong order, and in 5 the word c is shorter than the prefix.
  const ModelVault v = write_vault(
      index, {segment_of({"big cat", "big old cat", "cat", "a big car ride", "ca big", "big c"})});
  for (const bool scoring : {true, false}) {
    EXPECT_EQ(found_docs(prefix_phrase("big ca"), v.searcher, 0, scoring),
              (std::vector<DocId>{0, 3}));
  }
  EXPECT_EQ(prefix_phrase("big ca").count(v.searcher).value(), 2u);
  // A prefix two places after its single plain term skips one word.
  const PhrasePrefixQuery gapped = PhrasePrefixQuery::new_with_offset(
      {{0, Term::from_field_text(kBody, "big")}, {2, Term::from_field_text(kBody, "ca")}});
  // In document 1 cat stands two places after big. Document 3 drops out although car follows big
  // directly, since the word two places on is ride.
  EXPECT_EQ(found_docs(gapped, v.searcher, 0), (std::vector<DocId>{1}));
  // A whole word is a prefix of itself.
  EXPECT_EQ(found_docs(prefix_phrase("big cat"), v.searcher, 0), (std::vector<DocId>{0}));
}

TEST(PhrasePrefixQueryTest, SeveralPlainTermsNeedTheExactPhraseThenTheExpansion) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // Document 4 matches only through its second big old, as dog follows the first; a check that
  // gave up after the first occurrence would miss it. Documents 2 and 3 hold big, old and cat, but
  // apart or in the wrong order.
  const ModelVault v = write_vault(index, {segment_of({
                                              "the big old cat",
                                              "big old dog",
                                              "big x old cat",
                                              "old big cat",
                                              "big old dog big old car",
                                          })});
  for (const bool scoring : {true, false}) {
    EXPECT_EQ(found_docs(prefix_phrase("big old ca"), v.searcher, 0, scoring),
              (std::vector<DocId>{0, 4}));
  }
}

TEST(PhrasePrefixQueryTest, PrefixEndDropsTrailingMaximalBytes) {
  using Bytes = std::vector<uint8_t>;
  // Once the trailing 255 bytes are gone, the last byte left goes up by one: [a, 255] ends at [b],
  // and [255, a] keeps its leading 255 and ends at [255, b]. When nothing is left to raise there
  // is no end, shown as nullopt.
  const std::vector<std::pair<Bytes, std::optional<Bytes>>> cases = {
      {{'c', 'a'}, Bytes{'c', 'b'}},   {{'a', 255}, Bytes{'b'}}, {{'a', 255, 255}, Bytes{'b'}},
      {{255, 'a'}, Bytes{255, 'b'}},   {{}, std::nullopt},       {{255}, std::nullopt},
      {{255, 255, 255}, std::nullopt},
  };
  for (const auto& [prefix, end] : cases) EXPECT_EQ(prefix_end(prefix), end);
}

// The query of a prefix alone is the range from the prefix to its end,
// limited like an expansion; with no end, it has no upper bound.
TEST(PhrasePrefixQueryTest, PrefixAloneIsALimitedRange) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // The last document's word is two 255 bytes, which is not valid UTF-8. It gives the dictionary a
  // term under a prefix that has no end.
  const ModelVault v =
      write_vault(index, {segment_of({"cat", "car", "cb", "dog", "c", "\xff\xff"})});
  const auto expect_range = [&](const std::string& prefix, const Bound<std::string>& upper,
                                const std::vector<DocId>& expected) {
    SCOPED_TRACE(prefix);
    const PhrasePrefixQuery query =
        PhrasePrefixQuery::new_with_offset({{0, Term::from_field_text(kBody, prefix)}});
    auto weight = query.weight(ScoringContext::enabled(v.searcher, v.searcher));
    ASSERT_TRUE(weight.has_value());
    // The documents found would not show which way the weight was built, so its type is checked as
    // well.
    EXPECT_NE(dynamic_cast<const RangeWeight*>(weight->get()), nullptr);
    // The expected range is written by hand from the field's name and plain strings, so it does
    // not lean on prefix_end for its upper bound.
    RangeQuery range =
        RangeQuery::new_str_bounds("body", Bound<std::string>::included(prefix), upper);
    // The six terms of this segment stay well below the limit, so it cuts nothing here; the
    // fifty-term test below is the one that reaches it.
    range.set_limit(50);
    EXPECT_EQ(found_docs(query, v.searcher, 0), expected);
    EXPECT_EQ(found_docs(range, v.searcher, 0), expected);
  };
  // The word cb of document 2 equals the upper bound, and must stay out because that bound is
  // excluded.
  expect_range("ca", Bound<std::string>::excluded("cb"), {0, 1});
  // Document 4 holds just c, the lower bound itself, and is found because that bound is included.
  expect_range("c", Bound<std::string>::excluded("d"), {0, 1, 2, 4});
  expect_range("", Bound<std::string>::unbounded(), {0, 1, 2, 3, 4, 5});
  expect_range("\xff", Bound<std::string>::unbounded(), {5});
}

// Each segment expands the prefix into its own first 50 terms in byte
// order; later terms never match there.
TEST(PhrasePrefixQueryTest, ExpansionStopsAtFiftyTermsPerSegment) {
  const auto numbered = [](int from, int to) {
    std::vector<std::string> bodies;
    // The two-digit padding makes byte order the same as number order. Without it ca10 would sort
    // before ca2, and the first fifty terms would not be the first fifty documents.
    for (int i = from; i < to; ++i) bodies.push_back(fmt::format("big ca{:02}", i));
    return segment_of(bodies);
  };
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // Segment 0 holds ca00..ca59, segment 1 ca10..ca69.
  const ModelVault v = write_vault(index, {numbered(0, 60), numbered(10, 70)});
  std::vector<DocId> first_fifty(50);
  // Document i holds the i-th term of its segment, so the same ids are expected in both: ca00 to
  // ca49 in segment 0, ca10 to ca59 in segment 1. One expansion shared by the whole index would
  // stop at ca49 and leave segment 1 only forty documents.
  for (DocId doc = 0; doc < 50; ++doc) first_fifty[doc] = doc;
  // This one takes the range path, which must stop at the same term as the phrase path.
  const PhrasePrefixQuery alone =
      PhrasePrefixQuery::new_with_offset({{0, Term::from_field_text(kBody, "ca")}});
  for (uint32_t segment : {0u, 1u}) {
    EXPECT_EQ(found_docs(prefix_phrase("big ca"), v.searcher, segment), first_fifty);
    EXPECT_EQ(found_docs(alone, v.searcher, segment), first_fifty);
  }
  // Fifty from each segment, out of 120 documents that hold big and a word in ca.
  EXPECT_EQ(prefix_phrase("big ca").count(v.searcher).value(), 100u);
}

TEST(PhrasePrefixQueryTest, SegmentWithoutExpansionGivesNothing) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // Segment 0 holds both big and the phrase big old, so the expansion is the only part its queries
  // lack.
  const ModelVault v =
      write_vault(index, {segment_of({"big dog", "big old dog"}), segment_of({"big cat"})});
  for (const char* text : {"big ca", "big old ca"}) {
    SCOPED_TRACE(text);
    auto weight =
        prefix_phrase(text).weight(ScoringContext::enabled(v.searcher, v.searcher)).value();
    auto scorer = weight->scorer(v.searcher.segment_reader(0), 1.0f);
    ASSERT_TRUE(scorer.has_value());
    // A scorer that walked the plain phrase and refused each document would also count 0, so the
    // type shows that the empty case is settled when the scorer is made.
    EXPECT_NE(dynamic_cast<EmptyScorer*>(scorer->get()), nullptr);
    EXPECT_EQ(weight->count(v.searcher.segment_reader(0)).value(), 0u);
  }
  // A plain term the segment lacks gives nothing either.
  auto weight =
      prefix_phrase("big ca").weight(ScoringContext::enabled(v.searcher, v.searcher)).value();
  // The same query matches in segment 1, so having no expansion is a matter of one segment and not
  // of the whole query.
  EXPECT_EQ(weight->count(v.searcher.segment_reader(1)).value(), 1u);
  auto absent = prefix_phrase("old ca").weight(ScoringContext::enabled(v.searcher, v.searcher));
  // Here the prefix does expand, to cat, so the 0 comes from old, which only segment 0 holds.
  EXPECT_EQ((*absent)->count(v.searcher.segment_reader(1)).value(), 0u);
}

// With plain terms big old: the score is the plain phrase's (its count of
// big old), while the explanation counts phrase-and-expansion pairs.
TEST(PhrasePrefixQueryTest, ScoreIsThePlainPhrasesAndExplanationCountsPairs) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v =
      write_vault(index, {segment_of({"big old dog", "big old cat big old dog", "old cat"})});
  const core::Searcher& searcher = v.searcher;
  const PhrasePrefixQuery query = prefix_phrase("big old ca");
  // Slop 0 matches the exact phrase that the prefix query makes of its plain terms, so this
  // query's BM25 weight can serve as the measure for the score and the explanation below.
  const PhraseQuery plain = PhraseQuery::new_with_offset_and_slop(
      {{0, Term::from_field_text(kBody, "big")}, {1, Term::from_field_text(kBody, "old")}}, 0);
  const auto bm25 = *plain.phrase_weight(ScoringContext::enabled(searcher, searcher))->bm25();
  // Document 1 has six words, and the BM25 weight takes the length as its field-norm id.
  const uint8_t id = fieldnorm::token_count_to_id(6);

  auto weight = query.weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(weight.has_value());
  std::vector<std::pair<DocId, Score>> scored;
  ASSERT_TRUE((*weight)->for_each(searcher.segment_reader(0), [&](DocId doc, Score score) {
    scored.emplace_back(doc, score);
  }));
  // Document 1 holds big old twice, which gives the count of 2 although only the first is followed
  // by a word in ca. Document 0 has the phrase without an expansion, and 2 has no big.
  EXPECT_EQ(scored, (std::vector<std::pair<DocId, Score>>{{1, bm25.score(id, 2)}}));

  auto explanation = query.explain(searcher, DocAddress{0, 1});
  ASSERT_TRUE(explanation.has_value()) << explanation.error().to_string();
  EXPECT_EQ(explanation->description(), "Phrase Prefix Scorer");
  EXPECT_EQ(explanation->value(), bm25.score(id, 2));
  ASSERT_EQ(explanation->details().size(), 1u);
  // The detail is explained with a count of 1, since big old followed by cat is the only pair,
  // while the value checked above is the score for a count of 2.
  EXPECT_EQ(explanation->details()[0].to_pretty_string(), bm25.explain(id, 1).to_pretty_string());

  // Explaining a document that does not match is an error naming that document, not an explanation
  // with the value 0.
  for (const DocId doc : {0u, 2u}) {
    auto refused = query.explain(searcher, DocAddress{0, doc});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kInvalidArgument);
    EXPECT_EQ(refused.error().text(), "Document #(" + std::to_string(doc) + ") does not match");
  }

  // A single plain term scores every match 1 times the boost, as a
  // constant-scoring query does.
  auto single = prefix_phrase("old ca").weight(ScoringContext::enabled(searcher, searcher));
  // Documents 1 and 2 have six words and two, yet both must score 3.0: neither length nor
  // frequency counts here. The boost belongs to the scorer, so the same weight gives 1.0 when
  // asked again below.
  auto scorer = (*single)->scorer(searcher.segment_reader(0), 3.0f).value();
  // A new scorer already stands on its first match, before any advance. Document 0 is passed over
  // because dog follows its old.
  ASSERT_EQ(scorer->doc(), 1u);
  EXPECT_EQ(scorer->score(), 3.0f);
  ASSERT_EQ(scorer->advance(), 2u);
  EXPECT_EQ(scorer->score(), 3.0f);
  scorer = (*single)->scorer(searcher.segment_reader(0), 1.0f).value();
  EXPECT_EQ(scorer->score(), 1.0f);
}

// Boosted, a phrase prefix scores what its explanation says, with one
// plain term or several.
TEST(PhrasePrefixQueryTest, BoostedScoreIsTheExplainedOne) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v =
      write_vault(index, {segment_of({"big old dog", "big old cat big old dog", "old cat"})});
  const core::Searcher& searcher = v.searcher;
  // The first text scores a constant and the second goes through BM25, so the boost is checked on
  // both ways of scoring.
  for (const char* text : {"old ca", "big old ca"}) {
    SCOPED_TRACE(text);
    const BoostQuery boosted(std::make_unique<PhrasePrefixQuery>(prefix_phrase(text)), 2.5f);
    auto weight = boosted.weight(ScoringContext::enabled(searcher, searcher));
    ASSERT_TRUE(weight.has_value());
    std::vector<std::pair<DocId, Score>> scored;
    ASSERT_TRUE((*weight)->for_each(searcher.segment_reader(0), [&](DocId doc, Score score) {
      scored.emplace_back(doc, score);
    }));
    // Without this, a query that found nothing would pass, as the loop below would have nothing to
    // compare.
    ASSERT_FALSE(scored.empty());
    for (const auto& [doc, score] : scored) {
      auto explanation = boosted.explain(searcher, DocAddress{0, doc});
      ASSERT_TRUE(explanation.has_value()) << explanation.error().to_string();
      // The comparison allows a few units in the last place, since the score and the explanation
      // may multiply the boost in at different points and round differently.
      EXPECT_FLOAT_EQ(score, explanation->value()) << "document " << doc;
      auto unboosted = prefix_phrase(text).explain(searcher, DocAddress{0, doc});
      ASSERT_TRUE(unboosted.has_value());
      // Tied to the unboosted value as well, because a boost lost from both the score and the
      // explanation would still pass the check above.
      EXPECT_FLOAT_EQ(score, 2.5f * unboosted->value()) << "document " << doc;
    }
  }
}

TEST(PhrasePrefixQueryTest, FieldWithoutPositionsIsASchemaError) {
  const schema::Schema schema = core::testing::notes_schema();
  const PhrasePrefixQuery query = PhrasePrefixQuery::new_with_offset(
      {{0, Term::from_field_text(kTitle, "a")}, {1, Term::from_field_text(kTitle, "b")}});
  // The context holds a schema and no searcher, so the error has to come from the field's
  // definition before any segment or statistic is read.
  auto weight = query.weight(ScoringContext::disabled_from_schema(schema));
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().kind(), SkelvanError::Kind::kSchemaError);
  EXPECT_EQ(weight.error().text(),
            "Applied phrase query on field \"title\", which does not have positions indexed");
  // The prefix alone needs no positions.
  const PhrasePrefixQuery alone =
      PhrasePrefixQuery::new_with_offset({{0, Term::from_field_text(kTitle, "a")}});
  EXPECT_TRUE(alone.weight(ScoringContext::disabled_from_schema(schema)).has_value());
}

// Random notes over words that prefix one another, searched for every
// word followed by every prefix, against a scan of the notes.
TEST(PhrasePrefixQueryTest, MatchesEqualBruteForce) {
  const std::vector<std::string> vocabulary = {"a", "ab", "abc", "b", "ba", "bab", "c"};
  // The fixed seed gives the same notes on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  const auto random_segment = [&](uint32_t num_docs) {
    ModelSegment model;
    for (uint32_t doc = 0; doc < num_docs; ++doc) {
      ModelDoc note;
      // Each note gets one to eight words, so some are too short to hold the phrase and the word
      // after it.
      for (int i = 1 + static_cast<int>(rng() % 8); i > 0; --i)
        note[kBody].push_back(vocabulary[rng() % vocabulary.size()]);
      model.docs.push_back(std::move(note));
    }
    for (uint32_t doc = 0; doc < num_docs; ++doc) {
      // About one document in five is deleted, which makes the walk and the count differ.
      if (rng() % 5 == 0) model.deleted.push_back(doc);
    }
    return model;
  };
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // Braced lists are evaluated from left to right, so the segment of 400 draws from the shared
  // generator first and the notes do not depend on the compiler.
  const ModelVault v = write_vault(index, {random_segment(400), random_segment(150)});
  for (const std::string& first : vocabulary) {
    // No word of the vocabulary begins with x, so those queries must find nothing, while ba covers
    // both itself and bab.
    for (const std::string second : {"a", "ab", "b", "ba", "c", "x"}) {
      // With c in front there are two plain terms, so the exact phrase is checked as well as the
      // word after it.
      for (const std::string lead : {"", "c "}) {
        const std::string text = lead + first + " " + second;
        SCOPED_TRACE(text);
        const std::vector<std::string> plain = words(lead + first);
        uint64_t live = 0;
        for (uint32_t s = 0; s < v.models.size(); ++s) {
          const ModelSegment& model = v.models[s];
          std::vector<DocId> expected;
          for (DocId doc = 0; doc < model.docs.size(); ++doc) {
            const std::vector<std::string>& tokens = model.docs[doc].at(kBody);
            bool match = false;
            // The strict bound keeps a word free for the prefix after the plain ones: with two
            // plain words and three tokens only i = 0 is tried, and tokens[2] is the word tested.
            // Adding on the left, rather than subtracting from the size, avoids wrapping below
            // zero in short notes.
            for (size_t i = 0; i + plain.size() < tokens.size() && !match; ++i) {
              match = std::equal(plain.begin(), plain.end(),
                                 tokens.begin() + static_cast<std::ptrdiff_t>(i)) &&
                      tokens[i + plain.size()].starts_with(second);
            }
            if (!match) continue;
            expected.push_back(doc);
            // A deleted match stays in expected, which the walk is compared with, but is not added
            // to live, the number that count must give over both segments.
            if (std::find(model.deleted.begin(), model.deleted.end(), doc) == model.deleted.end())
              ++live;
          }
          for (const bool scoring : {true, false}) {
            EXPECT_EQ(found_docs(prefix_phrase(text), v.searcher, s, scoring), expected);
          }
        }
        EXPECT_EQ(prefix_phrase(text).count(v.searcher).value(), live);
      }
    }
  }
}

}  // namespace
}  // namespace skelvan::query
