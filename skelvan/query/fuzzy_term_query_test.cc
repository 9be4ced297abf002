// The fuzzy term query over written segments: the terms it matches against
// a brute-force edit distance, the cases people meet, JSON paths, and its
// errors.
#include "skelvan/query/fuzzy_term_query.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/levenshtein/builder.h"
#include "skelvan/levenshtein/test_util.h"
#include "skelvan/query/automaton_weight.h"
#include "skelvan/query/dfa_wrapper.h"

namespace skelvan::query {
namespace {

using core::testing::kBody;
using core::testing::ModelDoc;
using core::testing::ModelSegment;
using core::testing::ModelVault;
using core::testing::write_vault;
using directory::testing::TempFolder;
using schema::Term;

// One document per word, in the body.
ModelSegment one_doc_per_word(const std::vector<std::string>& words) {
  // Documents are added in the order of `words`, so document i holds words[i]; matched_words()
  // relies on this to turn a document number back into its word.
  ModelSegment model;
  for (const std::string& word : words) model.docs.push_back(ModelDoc{{kBody, {word}}});
  return model;
}

// The words of the documents `weight` matches in a one-segment vault of
// `words` (one document per word).
std::set<std::string> matched_words(const Weight& weight, const ModelVault& vault,
                                    const std::vector<std::string>& words) {
  // `words` must be the list the vault was written from, in the same order, since it is indexed by
  // document number. Being a set, the result shows neither the order of the walk nor a document
  // offered twice.
  std::set<std::string> out;
  const auto status =
      weight.for_each(vault.searcher.segment_reader(0), [&](DocId doc, Score score) {
        // Edits do not lower the score: a word one edit away scores the same 1 as an exact match.
        EXPECT_EQ(score, 1.0f);
        out.insert(words[doc]);
      });
  EXPECT_TRUE(status.has_value()) << status.error().to_string();
  return out;
}

// A failed weight() is recorded as a test failure and comes back as null, so that a caller can
// stop with ASSERT_NE before it dereferences the result.
std::unique_ptr<Weight> fuzzy_weight(const FuzzyTermQuery& query, const core::Searcher& searcher) {
  auto weight = query.weight(ScoringContext::enabled(searcher, searcher));
  EXPECT_TRUE(weight.has_value()) << weight.error().to_string();
  return weight ? std::move(*weight) : nullptr;
}

// Each case runs twice, once with the query building what it needs and once through a clone of a
// query given its automaton beforehand. Both must match the same words.
TEST(FuzzyTermQueryTest, MatchesWordsPeopleMistype) {
  const std::vector<std::string> words = {"from", "form", "note",        "notes", "notebook",
                                          "not",  "cafe", "caf\xc3\xa9", "knot",  "nothing"};
  // Declared before the index and the vault, so it is destroyed after them; they are opened on its
  // path.
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = write_vault(index, {one_doc_per_word(words)});
  struct Case {
    std::string text;
    uint8_t distance;
    bool transposition;
    bool prefix;
    std::set<std::string> expected;
  };
  // "form" reaches "from" by one swap, which costs two edits when transposition is false and so
  // drops out of the second row. In the "nte" row "not" stays out, because no prefix of it lies
  // within one edit: "not" itself is two away.
  const std::vector<Case> cases = {
      {"form", 1, true, false, {"form", "from"}},
      {"form", 1, false, false, {"form"}},
      {"note", 0, false, true, {"note", "notes", "notebook"}},
      {"note", 0, false, false, {"note"}},
      {"nte", 1, false, true, {"note", "notes", "notebook"}},     // "note": one insertion
      {"caf\xc3\xa9", 1, false, false, {"cafe", "caf\xc3\xa9"}},  // é: one edit, two bytes
      {"caf\xc3\xa9", 0, false, false, {"caf\xc3\xa9"}},
      {"caf", 0, false, true, {"cafe", "caf\xc3\xa9"}},
      // The empty prefix: every key.
      {"", 0, false, true, std::set<std::string>(words.begin(), words.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.distance) + (c.prefix ? " prefix" : ""));
    const FuzzyTermQuery query(Term::from_field_text(kBody, c.text), c.distance, c.transposition,
                               c.prefix);
    const auto weight = fuzzy_weight(query, vault.searcher);
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(matched_words(*weight, vault, words), c.expected);
    // With one document per word, the document count equals the number of expected words.
    EXPECT_EQ(query.count(vault.searcher).value(), c.expected.size());
    // The same query over an automaton built beforehand, as the queries of
    // one word on several fields share it.
    const FuzzyTermQuery shared(
        Term::from_field_text(kBody, c.text), c.distance, c.transposition, c.prefix,
        FuzzyTermQuery::automaton_for(c.text, c.distance, c.transposition, c.prefix));
    // The copy shares the automaton pointer, so the clone must walk the same automaton as its
    // source. In the rows with distance 0 and prefix, automaton_for() gave null and weight() takes
    // the key range instead.
    const std::unique_ptr<Query> clone = shared.box_clone();
    const auto shared_weight =
        fuzzy_weight(*downcast_query<FuzzyTermQuery>(*clone), vault.searcher);
    ASSERT_NE(shared_weight, nullptr);
    EXPECT_EQ(matched_words(*shared_weight, vault, words), c.expected);
  }
}

// "nute" becomes "note" by one replacement, so document 0 is explained. "stone" has no "u" and is
// one letter longer, so a single edit cannot reach it.
TEST(FuzzyTermQueryTest, ExplainsMatchesAndRefusesOthers) {
  const std::vector<std::string> words = {"note", "stone"};
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = write_vault(index, {one_doc_per_word(words)});
  const FuzzyTermQuery query(Term::from_field_text(kBody, "nute"), 1, false, false);
  auto hit = query.explain(vault.searcher, DocAddress{0, 0});
  ASSERT_TRUE(hit.has_value()) << hit.error().to_string();
  EXPECT_EQ(hit->value(), 1.0f);
  EXPECT_EQ(hit->description(), "AutomatonScorer");
  // A document that does not match is reported as an error, not as an explanation with score 0.
  auto miss = query.explain(vault.searcher, DocAddress{0, 1});
  ASSERT_FALSE(miss.has_value());
  EXPECT_EQ(miss.error().kind(), SkelvanError::Kind::kInvalidArgument);
  EXPECT_EQ(miss.error().text(), "Document does not exist");
}

// Twelve texts, three distances and both values of each flag make 144 queries, each compared with
// an edit distance computed word by word.
TEST(FuzzyTermQueryTest, MatchesEqualBruteForceOnRandomUnicodeWords) {
  // These letters take 1, 1, 1, 2, 3 and 4 bytes in UTF-8, so an automaton that counted edits in
  // bytes would disagree with the model on the longer ones.
  const std::vector<std::string> letters = {
      "a", "b", "o", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
  // A fixed seed gives the same words and texts on each run, so a failing case can be repeated.
  std::mt19937 rng(122);
  auto random_word = [&](size_t max_length) {
    std::string word;
    // The length is drawn once, in characters from 1 to max_length; the byte length can be up to
    // four times that.
    for (size_t n = 1 + rng() % max_length; n > 0; --n) word += letters[rng() % letters.size()];
    return word;
  };
  // The set drops repeated words, keeping one document per distinct word. Six letters and up to
  // six characters allow 55,986 words, so the loop has ample room to reach 400.
  std::set<std::string> unique;
  while (unique.size() < 400) unique.insert(random_word(6));
  const std::vector<std::string> words(unique.begin(), unique.end());
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = write_vault(index, {one_doc_per_word(words)});
  for (int t = 0; t < 12; ++t) {
    const std::string text = random_word(5);
    for (uint8_t distance = 0; distance <= 2; ++distance) {
      for (const bool transposition : {false, true}) {
        for (const bool prefix : {false, true}) {
          SCOPED_TRACE(text + " " + std::to_string(distance) + (transposition ? " swap" : "") +
                       (prefix ? " prefix" : ""));
          std::set<std::string> expected;
          for (const std::string& word : words) {
            if (levenshtein::testing::within_distance(word, text, distance, transposition,
                                                      prefix)) {
              expected.insert(word);
            }
          }
          const FuzzyTermQuery query(Term::from_field_text(kBody, text), distance, transposition,
                                     prefix);
          const auto weight = fuzzy_weight(query, vault.searcher);
          ASSERT_NE(weight, nullptr);
          EXPECT_EQ(matched_words(*weight, vault, words), expected);
        }
      }
    }
  }
}

// Every byte a state names as live leads out of the sink and every other
// byte into it; states that name none have more live bytes than that. Past
// its edit, a one-edit automaton names the text's next byte or two.
TEST(DfaWrapperTest, LiveBytesAreExactlyThoseThatLeaveTheSink) {
  // Guards against an empty check: without it the test would pass even if no state ever named one
  // or two live bytes.
  size_t named_one_or_two = 0;
  for (const char* text :
       {"meeting", "form", "caf\xc3\xa9", "\xe2\x82\xac\xf0\x9f\x98\x80o", "a"}) {
    for (uint8_t distance = 0; distance <= 2; ++distance) {
      for (const bool prefix : {false, true}) {
        const auto& builder = levenshtein::shared_builder(distance, true);
        const DfaWrapper wrapper(prefix ? builder.build_prefix_dfa(text) : builder.build_dfa(text));
        for (uint32_t state = 0; state < wrapper.dfa().num_states(); ++state) {
          std::vector<uint8_t> live;
          for (int byte = 0; byte < 256; ++byte) {
            if (wrapper.accept(state, static_cast<uint8_t>(byte)) != levenshtein::kSinkState) {
              live.push_back(static_cast<uint8_t>(byte));
            }
          }
          const auto named = wrapper.live_bytes(state);
          SCOPED_TRACE(std::string(text) + " " + std::to_string(distance) + " state " +
                       std::to_string(state));
          if (!named) {
            // A state may decline to name its bytes only when it has at least two. One with no
            // live byte at all must therefore return an empty list, not nullopt.
            EXPECT_GT(live.size(), 1u);
            continue;
          }
          // `live` was filled from byte 0 up to 255, so the named bytes must be in ascending order
          // too.
          EXPECT_EQ(std::vector<uint8_t>(named->begin(), named->end()), live);
          named_one_or_two += live.size() == 1 || live.size() == 2 ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(named_one_or_two, 0u);
}

// A one-edit wrapper builds its automaton on its first start() alone: the
// automaton the shared builder makes of its text, built once however many
// walks start together.
TEST(DfaWrapperTest, OneEditAutomatonIsBuiltByItsFirstStart) {
  const std::string text = "caf\xc3\xa9s";
  // The reference: the same text and settings, built at once by the shared builder. The deferred
  // wrapper has to agree with it state by state.
  const DfaWrapper eager(levenshtein::shared_builder(1, true).build_dfa(text));
  const DfaWrapper deferred = DfaWrapper::one_edit_of(text);
  EXPECT_FALSE(deferred.is_built());
  EXPECT_EQ(deferred.one_edit_text(), text);
  // Preset to the sink, so a walk that failed to store its start state would show up in the
  // comparison below.
  std::vector<DfaWrapper::State> starts(4, levenshtein::kSinkState);
  {
    // The threads are joined when this block ends, which makes it safe to read `starts`
    // afterwards. Each lambda refers to its own element of the vector, so no two threads write the
    // same one.
    std::vector<std::jthread> walks;
    for (DfaWrapper::State& start : starts) walks.emplace_back([&] { start = deferred.start(); });
  }
  EXPECT_TRUE(deferred.is_built());
  for (const DfaWrapper::State start : starts) EXPECT_EQ(start, eager.start());
  // The state counts must agree before the loop, which uses the eager automaton's state numbers to
  // index both.
  ASSERT_EQ(deferred.dfa().num_states(), eager.dfa().num_states());
  for (uint32_t state = 0; state < eager.dfa().num_states(); ++state) {
    ASSERT_EQ(deferred.is_match(state), eager.is_match(state));
    for (int byte = 0; byte < 256; ++byte) {
      ASSERT_EQ(deferred.accept(state, static_cast<uint8_t>(byte)),
                eager.accept(state, static_cast<uint8_t>(byte)));
    }
    const auto live = deferred.live_bytes(state);
    const auto eager_live = eager.live_bytes(state);
    // Both must name bytes or both must decline, so that eager_live can be dereferenced whenever
    // live holds a value.
    ASSERT_EQ(live.has_value(), eager_live.has_value());
    if (live) {
      EXPECT_EQ(std::vector<uint8_t>(live->begin(), live->end()),
                std::vector<uint8_t>(eager_live->begin(), eager_live->end()));
    }
  }
}

// A JSON term of `path` holding `inner_code` and `value`.
Term json_term(std::string_view path, char inner_code, std::string_view value) {
  Term term = Term::with_type_and_field(schema::Type::kJson, kBody);
  term.append_bytes(path);
  // The explicit length is needed: a view made from the literal alone would stop at the zero and
  // append nothing.
  term.append_bytes(std::string_view("\0", 1));
  term.append_bytes(std::string_view(&inner_code, 1));
  term.append_bytes(value);
  return term;
}

TEST(FuzzyTermQueryTest, JsonTermsWalkOnlyTheirPath) {
  // The body's keys stand in for a JSON field's: path, 0, type code, text.
  using namespace std::string_literals;
  // The s suffix makes std::string objects that keep the embedded zero; a plain literal converted
  // to a string would end at the path.
  const std::vector<std::string> keys = {"a\0snote"s,  "a\0snotes"s, "a\0snute"s,
                                         "ab\0snote"s, "b\0snote"s,  "a\0snotebook"s};
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = write_vault(index, {one_doc_per_word(keys)});
  // "ab" and "b" lie one edit away from path "a", but outside its walk.
  const FuzzyTermQuery whole(json_term("a", 's', "note"), 1, true, false);
  // "notes" is one insertion and "nute" one replacement away from "note", while "notebook" needs
  // four insertions.
  EXPECT_EQ(matched_words(*fuzzy_weight(whole, vault.searcher), vault, keys),
            (std::set<std::string>{"a\0snote"s, "a\0snotes"s, "a\0snute"s}));
  const FuzzyTermQuery prefix(json_term("a", 's', "note"), 0, false, true);
  // With no edit allowed "nute" drops out and "notebook" comes in. The key range starts with the
  // whole value, path included, so the other paths fall outside it by themselves.
  EXPECT_EQ(matched_words(*fuzzy_weight(prefix, vault.searcher), vault, keys),
            (std::set<std::string>{"a\0snote"s, "a\0snotes"s, "a\0snotebook"s}));
}

// A whole-term search follows the text and never builds the one-edit
// automaton it is given; a search bounded to a JSON path steps it.
TEST(FuzzyTermQueryTest, OnlyAWalkThatStepsTheOneEditAutomatonBuildsIt) {
  using namespace std::string_literals;
  const std::vector<std::string> keys = {"note"s,     "nute"s,     "notes"s,   "nose"s,
                                         "a\0snote"s, "a\0snute"s, "b\0snote"s};
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = write_vault(index, {one_doc_per_word(keys)});
  struct Case {
    Term term;
    std::string text;  // the automaton's: a JSON term's whole value
    bool built;
    std::set<std::string> matched;
  };
  // For the Str term the JSON-like keys are too many edits away. For the JSON term "b\0snote" is
  // only one replacement away, but it lies outside path "a".
  const Case cases[] = {
      {Term::from_field_text(kBody, "note"), "note", false, {"note", "nute", "notes", "nose"}},
      {json_term("a", 's', "note"), "a\0snote"s, true, {"a\0snote"s, "a\0snute"s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The test keeps its own pointer to the automaton, so it can ask after the walk whether that
    // very object was built.
    std::shared_ptr<const DfaWrapper> automaton =
        FuzzyTermQuery::automaton_for(c.text, 1, true, /*prefix=*/false);
    ASSERT_NE(automaton, nullptr);
    EXPECT_FALSE(automaton->is_built());
    const FuzzyTermQuery query(c.term, 1, true, /*prefix=*/false, automaton);
    EXPECT_EQ(matched_words(*fuzzy_weight(query, vault.searcher), vault, keys), c.matched);
    // This must follow matched_words(): making the weight steps nothing, and only the walk can
    // trigger the build.
    EXPECT_EQ(automaton->is_built(), c.built);
  }
}

TEST(FuzzyTermQueryTest, KeyPrefixWalksExactlyTheKeysThatStartWithIt) {
  // Keys on both sides of each range end, 0xFF bytes included: a prefix
  // ending in them has its successor further up, or none at all.
  using namespace std::string_literals;
  const std::vector<std::string> keys = {
      "a"s,         "a\xfe\xff"s,    "a\xff"s,         "a\xff\x00"s,
      "a\xff\xff"s, "a\xff\xffz"s,   "a\xff\xff\xff"s, "b"s,
      "\xff"s,      "\xff\xff\x01"s, "\xff\xff\xff"s};
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = write_vault(index, {one_doc_per_word(keys)});
  const auto always = std::make_shared<const fst::AlwaysMatch>();
  // The empty prefix takes in every key and "c" falls between "b" and "\xff", matching none. Four
  // 0xFF bytes are longer than any key made of them, so that range is empty as well. For
  // "a\xff\xff" the range ends at "b", which is itself a key and must stay out.
  for (const std::string& prefix :
       {""s, "a"s, "a\xff"s, "a\xff\xff"s, "\xff"s, "\xff\xff"s, "\xff\xff\xff\xff"s, "c"s}) {
    SCOPED_TRACE(::testing::PrintToString(prefix));
    std::set<std::string> expected;
    for (const std::string& key : keys) {
      if (key.starts_with(prefix)) expected.insert(key);
    }
    // The weight is made directly because a FuzzyTermQuery would refuse these prefixes: a 0xFF
    // byte is not valid UTF-8.
    const auto weight = AutomatonWeight<fst::AlwaysMatch>::new_for_key_prefix(
        kBody, always, std::span(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()));
    EXPECT_EQ(matched_words(weight, vault, keys), expected);
  }
}

// Documents spread so that the prefix "pa" covers terms of several blocks
// (pax, pay), a term whose only block ends late (pat), single documents
// (pan) and a neighbour outside the prefix (pb, in every document).
ModelSegment spread_pa_terms() {
  ModelSegment model;
  // "pax" falls in 234 documents, "pay" in 140, "pat" in 100 and "pan" in 2. Together they cover
  // 381 different documents: 281 below 600 and all 100 from there on.
  for (DocId doc = 0; doc < 700; ++doc) {
    std::vector<std::string> words = {"pb"};
    if (doc % 3 == 0) words.push_back("pax");
    if (doc % 5 == 1) words.push_back("pay");
    if (doc >= 600) words.push_back("pat");
    if (doc == 2 || doc == 650) words.push_back("pan");
    model.docs.push_back(ModelDoc{{kBody, words}});
  }
  return model;
}

// The documents a pruning walk offers when the callback raises the
// threshold to `score` after `wanted` of them (never, when wanted is 0).
std::vector<DocId> offered_until(
    size_t wanted, Score start,
    const std::function<SkelvanResult<void>(const PruningCallback&)>& walk) {
  std::vector<DocId> offered;
  const auto status = walk([&](DocId doc, Score score) {
    offered.push_back(doc);
    // Each match here scores 1, so returning `score` lifts the threshold to 1 and no later match
    // can rise above it. Returning `start` leaves the threshold where it was.
    return wanted != 0 && offered.size() >= wanted ? score : start;
  });
  EXPECT_TRUE(status.has_value()) << status.error().to_string();
  return offered;
}

TEST(FuzzyTermQueryTest, PruningWalkOffersWhatTheScorerWalkOffers) {
  // The lazy walk reads first blocks only until the callback wants more:
  // whatever the callback wants, it must see what a walk over the whole
  // scorer shows it.
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault vault = write_vault(index, {spread_pa_terms()});
  const core::SegmentReader& reader = vault.searcher.segment_reader(0);
  const std::string pa = "pa";
  const auto prefix_weight = AutomatonWeight<fst::AlwaysMatch>::new_for_key_prefix(
      kBody, std::make_shared<const fst::AlwaysMatch>(),
      std::span(reinterpret_cast<const uint8_t*>(pa.data()), pa.size()));
  // One replacement turns "pay" into "pax", "pat" or "pan", while "pb" is two edits away. The typo
  // query thus matches the same 381 documents as the prefix, by way of an automaton instead of a
  // key range.
  const FuzzyTermQuery typo(Term::from_field_text(kBody, "pay"), 1, true, false);
  const std::unique_ptr<Weight> typo_weight = fuzzy_weight(typo, vault.searcher);
  ASSERT_NE(typo_weight, nullptr);
  // lowest() is the most negative float; min() would be the smallest positive one.
  constexpr Score kLowest = std::numeric_limits<Score>::lowest();
  const std::vector<const Weight*> weights = {&prefix_weight, typo_weight.get()};
  for (const Weight* weight : weights) {
    // Each count is below the 381 matching documents, so the callback does reach it and raise the
    // threshold; 0 lets the walk run to its end.
    for (const size_t wanted : {1, 10, 21, 128, 150, 300, 0}) {
      for (const Score start : {kLowest, 0.5f, 1.0f}) {
        SCOPED_TRACE(::testing::Message() << "wanted " << wanted << ", start " << start);
        const std::vector<DocId> lazy =
            offered_until(wanted, start, [&](const PruningCallback& callback) {
              return weight->for_each_pruning(start, reader, callback);
            });
        const std::vector<DocId> whole =
            offered_until(wanted, start, [&](const PruningCallback& callback) {
              // The comparison side builds the full scorer with boost 1 and filters it by the same
              // threshold, so both sides show the callback equal scores.
              auto scorer = weight->scorer(reader, 1.0f);
              if (!scorer) return SkelvanResult<void>(std::unexpected(scorer.error()));
              return for_each_above(**scorer, start, callback);
            });
        EXPECT_EQ(lazy, whole);
        // A start of 1 is left out because no match scores above it. Below 1 the walk must stop
        // offering right at the wanted count: with wanted 10 and start 0.5, exactly ten documents.
        if (start < 1.0f) {
          EXPECT_EQ(lazy.size(), wanted == 0 ? whole.size() : wanted);
        }
      }
    }
  }
}

TEST(FuzzyTermQueryTest, PrefixSuccessorBoundsExactlyThePrefix) {
  using Bytes = std::vector<uint8_t>;
  // The successor is the smallest key above all keys with the prefix, which makes it the excluded
  // upper end of the range. Here raising the last byte from 0 to 1 is enough.
  EXPECT_EQ(prefix_successor(Bytes{'a', 0}), (Bytes{'a', 1}));
  // A 0xFF byte cannot be raised, so the trailing ones are dropped and the byte before them goes
  // up: 'a' becomes 'b'.
  EXPECT_EQ(prefix_successor(Bytes{'a', 0xFF, 0xFF}), (Bytes{'b'}));
  // With no byte left to raise there is no upper end, and the range runs to the last key. The
  // empty prefix below is the same case.
  EXPECT_EQ(prefix_successor(Bytes{0xFF, 0xFF}), std::nullopt);
  EXPECT_EQ(prefix_successor(Bytes{}), std::nullopt);
}

TEST(FuzzyTermQueryTest, RefusesWhatItCannotMatch) {
  // A schema is enough for the context, since weight() ignores it; no index has to be written.
  const schema::Schema schema = core::testing::notes_schema();
  struct Case {
    Term term;
    uint8_t distance;
    std::string error;  // empty: accepted
  };
  // A Str term with a bad byte gets the same message as a number, while a JSON term with one gets
  // a message of its own. The 'u' term is refused on its type code, before its UTF-8 is looked at.
  const std::vector<Case> cases = {
      {Term::from_field_text(kBody, "note"), 3,
       "Levenshtein distance of 3 is not allowed. Choose a value less than 3"},
      // The distance is checked before the term.
      {Term::from_field_u64(kBody, 7), 3,
       "Levenshtein distance of 3 is not allowed. Choose a value less than 3"},
      {Term::from_field_text(kBody, "note"), 2, ""},
      {Term::from_field_u64(kBody, 7), 1, "The fuzzy term query requires a string term."},
      {Term::from_field_bool(kBody, true), 1, "The fuzzy term query requires a string term."},
      {Term::with_bytes_and_field_and_payload(schema::Type::kStr, kBody,
                                              std::vector<uint8_t>{'a', 0xFF}),
       1, "The fuzzy term query requires a string term."},
      {json_term("a", 'u', "\0\0\0\0\0\0\0\7"), 1,
       "The fuzzy term query requires a string path type for a json term. Found U64"},
      {json_term("a", 's', "\xff"), 1, "Failed to convert json term value bytes to utf8 string."},
      {json_term("a", 's', "note"), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term.debug_string());
    const FuzzyTermQuery query(c.term, c.distance, true, false);
    // The constructor accepts any distance and any term; the refusal comes from weight().
    auto weight = query.weight(ScoringContext::disabled_from_schema(schema));
    if (c.error.empty()) {
      EXPECT_TRUE(weight.has_value()) << weight.error().to_string();
      continue;
    }
    // The test has to stop here on failure, because error() may not be read from a result that
    // holds a value.
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().kind(), SkelvanError::Kind::kInvalidArgument);
    EXPECT_EQ(weight.error().text(), c.error);
  }
  // FuzzyTermQuery does not override query_terms(), so this pins what it inherits: the text
  // searched for is not reported as a term of the query.
  std::vector<std::string> visited;
  FuzzyTermQuery(Term::from_field_text(kBody, "note"), 1, true, false)
      .query_terms([&](const Term& term, bool) { visited.push_back(term.debug_string()); });
  EXPECT_TRUE(visited.empty());
}

}  // namespace
}  // namespace skelvan::query
