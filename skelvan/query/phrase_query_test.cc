// The phrase query on written segments: the slop cases word by word, exact
// phrases and two-word slops against brute force over random notes, scores,
// counts with deletes, explanations and the schema error.
#include "skelvan/query/phrase_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/core/test_damage.h"
#include "skelvan/core/test_segment.h"
#include "skelvan/core/test_written_index.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/empty_scorer.h"
#include "skelvan/query/phrase_weight.h"
#include "skelvan/query/term_query.h"
#include "skelvan/query/test_top_k.h"
#include "skelvan/tokenizer/ngram_tokenizer.h"
#include "skelvan/tokenizer/tokenizer_manager.h"

namespace skelvan::query {
namespace {

using core::testing::kBody;
using core::testing::kPath;
using core::testing::kSize;
using core::testing::kTitle;
using core::testing::ModelDoc;
using core::testing::ModelSegment;
using core::testing::ModelVault;
using core::testing::write_vault;
using directory::testing::TempFolder;
using schema::Term;
using testing::Hit;

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

ModelSegment segment_of(const std::vector<std::string>& bodies) {
  ModelSegment model;
  for (const std::string& body : bodies) model.docs.push_back(ModelDoc{{kBody, words(body)}});
  return model;
}

// The phrase of `text`'s words on the body, at offsets 0, 1, 2...
PhraseQuery phrase(const std::string& text, uint32_t slop) {
  std::vector<PhraseTerm> terms;
  for (const std::string& word : words(text)) {
    terms.emplace_back(terms.size(), Term::from_field_text(kBody, word));
  }
  return PhraseQuery::new_with_offset_and_slop(std::move(terms), slop);
}

// What the phrase finds in document 0 of `reader`'s segment: its phrase
// count when scoring (0 when it does not match), and whether it matches
// without scoring.
struct Found {
  uint32_t count;
  bool exists;
};

Found find_in_first_doc(const PhraseQuery& query, const core::Searcher& searcher,
                        const core::SegmentReader& reader) {
  auto scored = query.phrase_weight(ScoringContext::enabled(searcher, searcher));
  auto unscored = query.phrase_weight(ScoringContext::disabled_from_searcher(searcher));
  EXPECT_TRUE(scored.has_value() && unscored.has_value());
  auto counting = scored->phrase_scorer(reader, 1.0f).value();
  auto existing = unscored->phrase_scorer(reader, 1.0f).value();
  // A segment without one of the terms has no scorer at all.
  EXPECT_EQ(counting.has_value(), existing.has_value());
  if (!counting) return {0, false};
  return {counting->doc() == 0 ? counting->phrase_count() : 0, existing->doc() == 0};
}

struct SlopCase {
  std::string doc;
  std::string phrase;
  uint32_t slop;
  uint32_t count;  // with scoring
  bool exists;     // without
};

TEST(PhraseQueryTest, SlopCasesCountAndExist) {
  const std::vector<SlopCase> cases = {
      {"a b c", "a b c", 0, 1, true},
      {"a b c", "a b c", 1, 1, true},
      {"a b c", "a b c", 2, 1, true},
      {"a x b c", "a b c", 0, 0, false},
      {"a x b c", "a b c", 1, 1, true},
      {"a b x c", "a b c", 0, 0, false},
      {"a b x c", "a b c", 1, 1, true},
      // The two gaps need 2: the count says no, the existence test (which
      // ignores the slop consumed before the last term) says yes.
      {"a x b x c", "a b c", 1, 0, true},
      {"a x b x c", "a b c", 2, 1, true},
      {"c b a", "a b c", 2, 0, true},
      {"b a", "a b", 1, 0, false},
      {"b a", "a b", 2, 1, true},
      {"a x b", "a b", 0, 0, false},
      {"a x b", "a b", 1, 1, true},
      {"a x x b", "a b", 1, 0, false},
      {"a x x b", "a b", 2, 1, true},
      {"a b", "a b", 3, 1, true},
      {"a b a b", "a b", 0, 2, true},
      {"a y", "a b", 5, 0, false},  // b absent from the segment
  };
  // One segment per document, so the phrase's terms have equal document
  // counts and are combined in phrase order.
  std::vector<ModelSegment> segments;
  for (const SlopCase& c : cases) segments.push_back(segment_of({c.doc}));
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, std::move(segments));
  for (size_t s = 0; s < cases.size(); ++s) {
    const SlopCase& c = cases[s];
    SCOPED_TRACE("\"" + c.phrase + "\"~" + std::to_string(c.slop) + " in \"" + c.doc + "\"");
    const core::SegmentReader& reader = v.searcher.segment_reader(static_cast<uint32_t>(s));
    const Found found = find_in_first_doc(phrase(c.phrase, c.slop), v.searcher, reader);
    EXPECT_EQ(found.count, c.count);
    EXPECT_EQ(found.exists, c.exists);
  }
}

TEST(PhraseQueryTest, TermsAreCombinedRarestFirst) {
  // c is the rarest term, then a, then b: the steps run c, a, b, and from c
  // the gap to a uses the whole slop before b is reached.
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {segment_of({"a x b x c", "a", "b", "b"})});
  const Found found =
      find_in_first_doc(phrase("a b c", 2), v.searcher, v.searcher.segment_reader(0));
  EXPECT_EQ(found.count, 0u);
  EXPECT_TRUE(found.exists);
}

TEST(PhraseQueryTest, TermsMayShareAnOffset) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {segment_of({"a b"})});
  const core::SegmentReader& reader = v.searcher.segment_reader(0);
  auto at = [](std::vector<std::pair<uint64_t, std::string>> terms, uint32_t slop) {
    std::vector<PhraseTerm> phrase_terms;
    for (auto& [offset, word] : terms)
      phrase_terms.emplace_back(offset, Term::from_field_text(kBody, word));
    return PhraseQuery::new_with_offset_and_slop(std::move(phrase_terms), slop);
  };
  // b twice at offset 1: both copies report the same shifted positions.
  const Found twice = find_in_first_doc(at({{0, "a"}, {1, "b"}, {1, "b"}}, 0), v.searcher, reader);
  EXPECT_EQ(twice.count, 1u);
  EXPECT_TRUE(twice.exists);
  // A phrase of one term twice at one offset keeps both copies.
  const Found alone = find_in_first_doc(at({{0, "a"}, {0, "a"}}, 0), v.searcher, reader);
  EXPECT_EQ(alone.count, 1u);
  EXPECT_TRUE(alone.exists);
  // a and b at one offset: they would have to share a position.
  const Found same = find_in_first_doc(at({{0, "a"}, {0, "b"}}, 0), v.searcher, reader);
  EXPECT_EQ(same.count, 0u);
  EXPECT_FALSE(same.exists);
  const Found near = find_in_first_doc(at({{0, "a"}, {0, "b"}}, 1), v.searcher, reader);
  EXPECT_EQ(near.count, 1u);
  EXPECT_TRUE(near.exists);
  // Offsets given out of order are sorted, equal ones keeping their order.
  EXPECT_EQ(at({{1, "b"}, {0, "a"}, {1, "c"}}, 0).phrase_terms()[2].second,
            Term::from_field_text(kBody, "c"));
}

// An exact phrase opens a term repeated at its offset once, keeping the
// first of each repeat, as long as two members remain (any number with
// implied terms); a phrase with a slop opens every copy. Each member as
// (document count, shift), rarest first, equal counts in phrase order.
TEST(PhraseQueryTest, RepeatsAtAnOffsetAreOpenedOnce) {
  struct RepeatCase {
    std::vector<std::pair<uint64_t, std::string>> terms;
    std::vector<bool> implied;
    bool merge_repeats;
    std::vector<std::pair<uint32_t, uint32_t>> members;
  };
  const std::vector<RepeatCase> cases = {
      {{{0, "a"}, {0, "a"}}, {}, true, {{1, 0}, {1, 0}}},
      {{{0, "a"}, {0, "a"}, {0, "a"}}, {}, true, {{1, 0}, {1, 0}, {1, 0}}},
      {{{0, "a"}, {1, "b"}, {1, "b"}}, {}, true, {{1, 1}, {2, 0}}},
      {{{0, "a"}, {0, "b"}, {0, "a"}, {0, "b"}}, {}, true, {{1, 0}, {2, 0}}},
      {{{0, "a"}, {1, "a"}}, {}, true, {{1, 1}, {1, 0}}},
      {{{0, "c"}, {0, "b"}, {0, "c"}, {0, "a"}, {0, "b"}}, {}, true, {{1, 0}, {2, 0}, {3, 0}}},
      {{{0, "b"}, {0, "b"}, {0, "a"}}, {}, true, {{1, 0}, {2, 0}}},
      {{{0, "a"}, {0, "a"}}, {false, false}, true, {{1, 0}}},
      {{{0, "a"}, {0, "b"}, {0, "a"}}, {false, true, false}, true, {{1, 0}}},
      {{{0, "c"}, {0, "a"}, {0, "c"}}, {true, false, false}, true, {{1, 0}, {3, 0}}},
      {{{0, "a"}, {0, "b"}, {0, "a"}}, {}, false, {{1, 0}, {1, 0}, {2, 0}}},
  };
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {segment_of({"a b c", "b c", "c"})});
  const core::SegmentReader& reader = v.searcher.segment_reader(0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const RepeatCase& c = cases[i];
    SCOPED_TRACE(i);
    std::vector<PhraseTerm> terms;
    for (const auto& [offset, word] : c.terms) {
      terms.emplace_back(offset, Term::from_field_text(kBody, word));
    }
    auto members = phrase_members(reader, terms, nullptr, c.merge_repeats, c.implied);
    ASSERT_TRUE(members.has_value());
    ASSERT_TRUE(members->has_value());
    std::vector<std::pair<uint32_t, uint32_t>> found;
    for (const PostingsWithOffset& member : **members) {
      found.emplace_back(member.size_hint(), member.offset());
    }
    EXPECT_EQ(found, c.members);
  }
}

// Random notes over a small vocabulary, so that phrases of a few words
// occur, repeat and overlap.
ModelSegment random_notes(uint32_t num_docs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::discrete_distribution<int> word({8, 5, 3, 2, 1});
  std::geometric_distribution<int> length(0.08);
  ModelSegment model;
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    ModelDoc note;
    for (int i = length(rng) + 1; i > 0; --i)
      note[kBody].push_back(std::string(1, static_cast<char>('a' + word(rng))));
    model.docs.push_back(std::move(note));
  }
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    if (rng() % 6 == 0) model.deleted.push_back(doc);
  }
  return model;
}

// The occurrences of the exact phrase `phrase` in `tokens`: the starts s
// at which every word i stands at s + i.
uint32_t exact_occurrences(const std::vector<std::string>& tokens,
                           const std::vector<std::string>& phrase) {
  uint32_t count = 0;
  for (size_t s = 0; s + phrase.size() <= tokens.size(); ++s) {
    if (std::equal(phrase.begin(), phrase.end(), tokens.begin() + static_cast<std::ptrdiff_t>(s)))
      ++count;
  }
  return count;
}

// Whether `first` stands within `slop` of the place just before `second`.
bool pair_within_slop(const std::vector<std::string>& tokens, const std::string& first,
                      const std::string& second, uint32_t slop) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i] != first) continue;
    for (size_t j = 0; j < tokens.size(); ++j) {
      if (tokens[j] != second) continue;
      const long gap = static_cast<long>(i) + 1 - static_cast<long>(j);
      if (static_cast<uint32_t>(gap < 0 ? -gap : gap) <= slop) return true;
    }
  }
  return false;
}

bool is_deleted(const ModelSegment& model, DocId doc) {
  return std::find(model.deleted.begin(), model.deleted.end(), doc) != model.deleted.end();
}

// random_notes with a rarer word "z" in about one note of `rarity`.
ModelSegment notes_with_rare_word(uint32_t num_docs, uint32_t seed, uint32_t rarity) {
  ModelSegment model = random_notes(num_docs, seed);
  std::mt19937 rng(seed);
  for (ModelDoc& note : model.docs) {
    std::vector<std::string>& words = note[kBody];
    if (rng() % rarity == 0) words.insert(words.begin() + rng() % (words.size() + 1), "z");
  }
  return model;
}

// A word required beside a union of phrases and a word: the union is read
// only at the required word's documents, few of a window ("z") or many.
std::unique_ptr<Query> required_beside_phrases(const std::string& leader,
                                               const std::string& first_phrase,
                                               const std::string& word,
                                               const std::string& second_phrase, float boost) {
  const auto term = [](const std::string& text) {
    return std::make_unique<TermQuery>(Term::from_field_text(kBody, text),
                                       schema::IndexRecordOption::kWithFreqs);
  };
  std::vector<BooleanQuery::Clause> optional;
  optional.emplace_back(Occur::kShould,
                        std::make_unique<BoostQuery>(phrase(first_phrase, 0).box_clone(), boost));
  optional.emplace_back(Occur::kShould, term(word));
  optional.emplace_back(Occur::kShould, phrase(second_phrase, 0).box_clone());
  std::vector<BooleanQuery::Clause> required;
  required.emplace_back(Occur::kMust, term(leader));
  required.emplace_back(Occur::kMust, std::make_unique<BooleanQuery>(std::move(optional)));
  return std::make_unique<BooleanQuery>(std::move(required));
}

TEST(PhraseQueryTest, ExactPhrasesEqualBruteForce) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v =
      write_vault(index, {random_notes(700, 1), random_notes(300, 2), random_notes(150, 3)});
  const core::Searcher& searcher = v.searcher;
  std::mt19937 rng(4);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> phrase_words;
    for (size_t n = 2 + rng() % 3; n > 0; --n)
      phrase_words.push_back(std::string(1, static_cast<char>('a' + rng() % 5)));
    std::string text;
    for (const std::string& w : phrase_words) text += w + " ";
    SCOPED_TRACE(text);
    const PhraseQuery query = phrase(text, 0);
    std::vector<Term> terms;
    for (const auto& [offset, term] : query.phrase_terms()) terms.push_back(term);
    const auto bm25 = scoring::Bm25Weight::for_terms(searcher, terms).value();
    auto weight = query.phrase_weight(ScoringContext::enabled(searcher, searcher));
    ASSERT_TRUE(weight.has_value());
    auto unscored = query.weight(ScoringContext::disabled_from_searcher(searcher));
    ASSERT_TRUE(unscored.has_value());
    uint64_t live = 0;
    for (size_t s = 0; s < v.models.size(); ++s) {
      const ModelSegment& model = v.models[s];
      const core::SegmentReader& reader = searcher.segment_reader(static_cast<uint32_t>(s));
      std::vector<Hit> expected;
      std::vector<DocId> expected_docs;
      for (DocId doc = 0; doc < model.docs.size(); ++doc) {
        const std::vector<std::string>& tokens = model.docs[doc].at(kBody);
        const uint32_t count = exact_occurrences(tokens, phrase_words);
        if (count == 0) continue;
        const uint8_t id = fieldnorm::token_count_to_id(static_cast<uint32_t>(tokens.size()));
        expected.push_back({bm25.score(id, count), doc});
        expected_docs.push_back(doc);
        live += is_deleted(model, doc) ? 0 : 1;
      }
      std::vector<Hit> scored;
      ASSERT_TRUE(weight->for_each(reader, [&](DocId doc, Score score) {
        scored.push_back({score, doc});
      }));
      EXPECT_EQ(scored, expected);
      // A union may leave the phrase out once its threshold passes the
      // bound: no match, boosted or not, may score above it.
      for (const Score boost : {1.0f, 2.5f}) {
        auto bounded = weight->phrase_scorer(reader, boost).value();
        if (!bounded) continue;
        const Score bound = bounded->score_bound();
        for (DocId doc = bounded->doc(); doc != DOC_SET_END; doc = bounded->advance()) {
          ASSERT_LE(bounded->score(), bound) << doc;
        }
      }
      std::vector<DocId> docs;
      ASSERT_TRUE((*unscored)->for_each_no_score(reader, [&](std::span<const DocId> batch) {
        docs.insert(docs.end(), batch.begin(), batch.end());
      }));
      EXPECT_EQ(docs, expected_docs);

      std::erase_if(expected, [&](const Hit& hit) { return is_deleted(model, hit.doc); });
      testing::sort_hits(expected);
      if (expected.size() > 5) expected.resize(5);
      auto top = testing::segment_top(*weight, reader, 5);
      ASSERT_TRUE(top.has_value());
      EXPECT_EQ(*top, expected);
    }
    EXPECT_EQ(query.count(searcher).value(), live);
  }
}

TEST(PhraseQueryTest, TwoWordSlopsEqualBruteForce) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(500, 5), random_notes(200, 6)});
  const core::Searcher& searcher = v.searcher;
  const std::string vocabulary = "abcde";
  for (uint32_t slop = 1; slop <= 3; ++slop) {
    for (char first : vocabulary) {
      for (char second : vocabulary) {
        const std::string text = std::string(1, first) + " " + second;
        SCOPED_TRACE(text + "~" + std::to_string(slop));
        const PhraseQuery query = phrase(text, slop);
        for (const bool scoring : {true, false}) {
          auto weight = scoring ? query.weight(ScoringContext::enabled(searcher, searcher))
                                : query.weight(ScoringContext::disabled_from_searcher(searcher));
          ASSERT_TRUE(weight.has_value());
          for (size_t s = 0; s < v.models.size(); ++s) {
            std::vector<DocId> expected;
            for (DocId doc = 0; doc < v.models[s].docs.size(); ++doc) {
              if (pair_within_slop(v.models[s].docs[doc].at(kBody), std::string(1, first),
                                   std::string(1, second), slop)) {
                expected.push_back(doc);
              }
            }
            std::vector<DocId> docs;
            ASSERT_TRUE((*weight)->for_each(searcher.segment_reader(static_cast<uint32_t>(s)),
                                            [&](DocId doc, Score) { docs.push_back(doc); }));
            EXPECT_EQ(docs, expected) << (scoring ? "scoring" : "existence");
          }
        }
      }
    }
  }
}

TEST(PhraseQueryTest, ExplainsMatchesAndRefusesOthers) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {segment_of({"x y", "a b c a b", "b a"})});
  const core::Searcher& searcher = v.searcher;
  const PhraseQuery query = phrase("a b", 0);
  auto explanation = query.explain(searcher, DocAddress{0, 1});
  ASSERT_TRUE(explanation.has_value()) << explanation.error().to_string();
  EXPECT_EQ(explanation->description(), "Phrase Scorer");
  ASSERT_EQ(explanation->details().size(), 1u);
  auto weight = query.phrase_weight(ScoringContext::enabled(searcher, searcher));
  const auto bm25 = *weight->bm25();
  const uint8_t id = fieldnorm::token_count_to_id(5);
  EXPECT_EQ(explanation->value(), bm25.score(id, 2));
  EXPECT_EQ(explanation->details()[0].value(), bm25.score(id, 2));
  EXPECT_EQ(explanation->details()[0].to_pretty_string(), bm25.explain(id, 2).to_pretty_string());

  for (const DocId doc : {0u, 2u}) {
    auto refused = query.explain(searcher, DocAddress{0, doc});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), SkelvanError::Kind::kInvalidArgument);
    EXPECT_EQ(refused.error().text(), "Document #(" + std::to_string(doc) + ") does not match");
  }
}

TEST(PhraseQueryTest, SegmentWithoutATermGivesNothing) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {segment_of({"a c"}), segment_of({"a b", "b a b"})});
  const PhraseQuery query = phrase("a b", 0);
  auto weight = query.weight(ScoringContext::enabled(v.searcher, v.searcher));
  ASSERT_TRUE(weight.has_value());
  auto scorer = (*weight)->scorer(v.searcher.segment_reader(0), 1.0f);
  ASSERT_TRUE(scorer.has_value());
  EXPECT_NE(dynamic_cast<EmptyScorer*>(scorer->get()), nullptr);
  // Known from the lookups the statistics recorded, with no scorer built.
  EXPECT_TRUE((*weight)->matches_nothing_in(v.searcher.segment_reader(0)).value());
  EXPECT_FALSE((*weight)->matches_nothing_in(v.searcher.segment_reader(1)).value());
  EXPECT_EQ((*weight)->count(v.searcher.segment_reader(0)).value(), 0u);
  EXPECT_EQ((*weight)->count(v.searcher.segment_reader(1)).value(), 2u);
  EXPECT_EQ(query.count(v.searcher).value(), 2u);
  // Boosts scale the score.
  auto plain = (*weight)->scorer(v.searcher.segment_reader(1), 1.0f).value();
  auto boosted = (*weight)->scorer(v.searcher.segment_reader(1), 2.0f).value();
  EXPECT_FLOAT_EQ(boosted->score(), 2.0f * plain->score());
}

// The last bytes of a frequent term's positions (its tail of VInts, which
// the last documents holding it read) overwritten: every walk that reaches
// them ends with the damage, never with a shortened list.
TEST(PhraseQueryTest, DamagedPositionsEndEveryWalkWithAnError) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  ModelSegment model = random_notes(1500, 7);
  const auto occurrences = core::testing::model_postings(model, kBody).at("a");
  // The last note holding "a" alone holds "z" too, after every "a" of it.
  model.docs[occurrences.back().doc].at(kBody).push_back("z");
  size_t num_positions = 0;
  for (const auto& posting : occurrences) num_positions += posting.positions.size();
  ASSERT_GE(num_positions % 128, 10u);  // a tail long enough to span documents
  const index::Segment segment = core::testing::write_segment(index, model);
  const Term term = Term::from_field_text(kBody, "a");
  {
    auto reader = core::SegmentReader::open(segment);
    ASSERT_TRUE(reader.has_value());
    const termdict::TermInfo info =
        (*reader->inverted_index(kBody))->get_term_info(term).value().value();
    core::testing::edit_field_section(
        folder.path(), segment, index::SegmentFileKind::kPositions, kBody,
        [&](std::span<char> section) {
          const auto end = section.begin() + static_cast<std::ptrdiff_t>(info.positions_range.end);
          std::fill(end - 2, end, 0);  // no stop bit: a VInt that never ends
        });
  }
  auto reader = core::SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value());
  std::vector<core::SegmentReader> readers = {*reader};
  auto generation = std::make_shared<const core::SearcherGeneration>(
      core::SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = core::Searcher::create(index, std::move(readers), generation, 10);
  ASSERT_TRUE(searcher.has_value());
  for (const uint32_t slop : {0u, 2u}) {
    for (const std::string text : {"b a", "a c a"}) {
      SCOPED_TRACE(text + "~" + std::to_string(slop));
      const PhraseQuery query = phrase(text, slop);
      for (const bool scoring : {true, false}) {
        auto weight = scoring ? query.weight(ScoringContext::enabled(*searcher, *searcher))
                              : query.weight(ScoringContext::disabled_from_searcher(*searcher));
        ASSERT_TRUE(weight.has_value());
        const auto expect_damage = [](const auto& result, const char* what) {
          ASSERT_FALSE(result.has_value()) << what;
          EXPECT_EQ(result.error().kind(), SkelvanError::Kind::kIoError)
              << what << ": " << result.error().to_string();
        };
        expect_damage((*weight)->for_each(*reader, [](DocId, Score) {}), "for_each");
        expect_damage((*weight)->for_each_no_score(*reader, [](std::span<const DocId>) {}),
                      "for_each_no_score");
        expect_damage(testing::segment_top(**weight, *reader, 10), "top 10");
        // Kept at 0, which every document's ceiling passes, a pruning
        // walk reads every document's positions, its first match's too.
        expect_damage(
            (*weight)->for_each_pruning(0.0f, *reader, [](DocId, Score) { return 0.0f; }),
            "pruned above 0");
        expect_damage((*weight)->count(*reader), "count");
      }
    }
  }
  // Read only at the rare word's note, as a block walk reads a union
  // beside it: a damaged note.
  const auto query = required_beside_phrases("z", "a z", "d", "b a", 1.5f);
  const auto weight = query->weight(ScoringContext::enabled(*searcher, *searcher));
  ASSERT_TRUE(weight.has_value());
  for (const size_t k : {1, 10, 100}) {
    const auto top = testing::segment_top(**weight, *reader, k);
    ASSERT_FALSE(top.has_value()) << k;
    EXPECT_EQ(top.error().kind(), SkelvanError::Kind::kIoError);
  }
  EXPECT_FALSE((*weight)->for_each(*reader, [](DocId, Score) {}).has_value());
}

// A field of n-grams (2 and 3 characters, all standing at their value's
// first position) over names of the letters a to c, and the phrase a parser
// makes of a word there: the word's n-grams, all at offset 0. In the first
// segment every name has one value, so every position is 0 and the phrase
// counts by the frequencies alone; in the second a third of the names have
// a second value, whose n-grams stand at a later position and are read.
class NgramNames {
 public:
  static constexpr schema::Field kName{0};

  // `per_segment` names in each of the two segments.
  explicit NgramNames(uint32_t seed, int per_segment = 300) : rng_(seed) {
    names_.resize(2);
    std::vector<core::testing::WrittenSegment> segments(2);
    for (size_t s = 0; s < 2; ++s) {
      for (int doc = 0; doc < per_segment; ++doc) {
        std::vector<std::string> values = {random_word(2, 8)};
        if (s == 1 && rng_() % 3 == 0) values.push_back(random_word(2, 8));
        document::SkelvanDocument written;
        for (const std::string& value : values) written.add_text(kName, value);
        segments[s].docs.push_back(std::move(written));
        names_[s].push_back(std::move(values));
      }
    }
    index_ = written_index(std::move(segments));
  }

  // An index of the "name" field alone, cut into 2- and 3-grams with their
  // positions, one segment per entry of `segments`.
  static std::unique_ptr<core::testing::WrittenIndex> written_index(
      std::vector<core::testing::WrittenSegment> segments) {
    schema::SchemaBuilder builder;
    builder.add_field(schema::FieldEntry::new_text(
        "name", schema::TextOptions{}.set_indexing_options(
                    schema::TextFieldIndexing{}.set_tokenizer("grams").set_record_option(
                        schema::IndexRecordOption::kWithFreqsAndPositions))));
    tokenizer::TokenizerManager tokenizers = tokenizer::TokenizerManager::with_defaults();
    tokenizers.register_analyzer("grams", tokenizer::NgramTokenizer::create(2, 3, false).value());
    return core::testing::WrittenIndex::of(std::move(builder).build(), std::move(segments),
                                           std::move(tokenizers));
  }

  const core::Searcher& searcher() const { return index_->searcher(); }
  // The values of each document of segment `s`.
  const std::vector<std::vector<std::string>>& names(uint32_t s) const { return names_[s]; }

  // A word of the letters a to c, `shortest` to `longest` long.
  std::string random_word(size_t shortest, size_t longest) {
    std::string word(shortest + rng_() % (longest - shortest + 1), 'a');
    for (char& c : word) c = static_cast<char>('a' + rng_() % 3);
    return word;
  }

  // The phrase of the word's n-grams, all at offset 0, with those that a
  // longer n-gram holds implied when `lean`.
  static PhraseQuery phrase_of(const std::string& word, bool lean) {
    std::vector<PhraseTerm> terms;
    std::vector<bool> implied;
    for (const auto& [gram, inside_longer] : grams_of(word)) {
      terms.emplace_back(0, Term::from_field_text(kName, gram));
      implied.push_back(inside_longer);
    }
    return lean ? PhraseQuery::new_with_implied_terms(std::move(terms), implied, 0)
                : PhraseQuery::new_with_offset_and_slop(std::move(terms), 0);
  }

  // The word's n-grams as the field's tokenizer orders them, each with
  // whether a longer n-gram of the word holds it.
  static std::vector<std::pair<std::string, bool>> grams_of(const std::string& word) {
    std::vector<std::pair<std::string, bool>> grams;
    for (size_t start = 0; start < word.size(); ++start) {
      for (size_t len = 2; len <= 3 && start + len <= word.size(); ++len) {
        const bool inside_longer = word.size() >= 3 && len == 2;
        grams.emplace_back(word.substr(start, len), inside_longer);
      }
    }
    return grams;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::vector<std::vector<std::string>>> names_;  // segment, doc, values
  std::unique_ptr<core::testing::WrittenIndex> index_;
};

// Per value of a name, the phrase occurs as often as the word's rarest
// n-gram in it.
TEST(PhraseQueryTest, NgramPhrasesEqualBruteForce) {
  constexpr schema::Field kName = NgramNames::kName;
  NgramNames names(11);
  const core::Searcher& searcher = names.searcher();
  const auto occurrences = [](const std::string& text, const std::string& gram) {
    uint32_t count = 0;
    for (size_t at = text.find(gram); at != std::string::npos; at = text.find(gram, at + 1)) {
      ++count;
    }
    return count;
  };

  // Both ways of counting are taken: only the first segment's terms are
  // all zeros.
  for (uint32_t s = 0; s < 2; ++s) {
    const auto inverted = searcher.segment_reader(s).inverted_index(kName).value();
    bool all_zero = true;
    for (const std::string gram : {"ab", "ba", "abc", "cc", "aa"}) {
      const auto info = inverted->get_term_info(Term::from_field_text(kName, gram)).value();
      ASSERT_TRUE(info.has_value()) << gram;
      const auto postings = inverted->read_postings_from_terminfo(
          *info, schema::IndexRecordOption::kWithFreqsAndPositions);
      all_zero = all_zero && postings->positions_all_zero();
    }
    EXPECT_EQ(all_zero, s == 0) << "segment " << s;
  }

  for (int round = 0; round < 60; ++round) {
    const std::string word = names.random_word(2, 5);
    SCOPED_TRACE(word);
    std::vector<PhraseTerm> terms;
    for (const auto& [gram, inside_longer] : NgramNames::grams_of(word)) {
      terms.emplace_back(0, Term::from_field_text(kName, gram));
    }
    if (terms.size() < 2) continue;
    const PhraseQuery query = PhraseQuery::new_with_offset_and_slop(std::move(terms), 0);
    std::vector<Term> all_terms;
    for (const auto& [offset, term] : query.phrase_terms()) all_terms.push_back(term);
    const auto bm25 = scoring::Bm25Weight::for_terms(searcher, all_terms).value();
    auto weight = query.phrase_weight(ScoringContext::enabled(searcher, searcher));
    ASSERT_TRUE(weight.has_value());
    auto unscored = query.weight(ScoringContext::disabled_from_searcher(searcher));
    ASSERT_TRUE(unscored.has_value());
    for (uint32_t s = 0; s < 2; ++s) {
      const core::SegmentReader& reader = searcher.segment_reader(s);
      const auto norms = reader.fieldnorm_readers().field_reader(kName).value().value();
      std::vector<Hit> expected;
      std::vector<DocId> expected_docs;
      for (DocId doc = 0; doc < names.names(s).size(); ++doc) {
        uint32_t count = 0;
        for (const std::string& value : names.names(s)[doc]) {
          uint32_t fewest = UINT32_MAX;
          for (const auto& [offset, term] : query.phrase_terms()) {
            fewest = std::min(fewest, occurrences(value, std::string(*term.as_str())));
          }
          count += fewest;
        }
        if (count == 0) continue;
        expected.push_back({bm25.score(norms.id_at(doc), count), doc});
        expected_docs.push_back(doc);
      }
      std::vector<Hit> scored;
      ASSERT_TRUE(weight->for_each(reader, [&](DocId doc, Score score) {
        scored.push_back({score, doc});
      }));
      EXPECT_EQ(scored, expected) << "segment " << s;
      std::vector<DocId> docs;
      ASSERT_TRUE((*unscored)->for_each_no_score(reader, [&](std::span<const DocId> batch) {
        docs.insert(docs.end(), batch.begin(), batch.end());
      }));
      EXPECT_EQ(docs, expected_docs) << "segment " << s;
      testing::sort_hits(expected);
      if (expected.size() > 5) expected.resize(5);
      auto top = testing::segment_top(*weight, reader, 5);
      ASSERT_TRUE(top.has_value());
      EXPECT_EQ(*top, expected) << "segment " << s;
    }
  }
}

// Everything a phrase of a word's n-grams gives (scored and unscored
// walks, top hits, counts, explanations) is the same when the n-grams held
// by a longer one of the word are marked implied and never opened, down
// to the last bit of every score: words of 3 characters leave one member,
// repeated letters leave repeated terms.
TEST(PhraseQueryTest, ImpliedNgramsChangeNothing) {
  constexpr schema::Field kName = NgramNames::kName;
  NgramNames names(23);
  const core::Searcher& searcher = names.searcher();
  std::vector<std::string> words = {"abc", "aaa", "aaaa", "abab", "cabca", "abcab"};
  for (int round = 0; round < 60; ++round) words.push_back(names.random_word(3, 7));
  for (const std::string& word : words) {
    SCOPED_TRACE(word);
    std::vector<PhraseTerm> terms;
    std::vector<bool> implied;
    for (const auto& [gram, inside_longer] : NgramNames::grams_of(word)) {
      terms.emplace_back(0, Term::from_field_text(kName, gram));
      implied.push_back(inside_longer);
    }
    const PhraseQuery full = PhraseQuery::new_with_offset_and_slop(terms, 0);
    const PhraseQuery lean = PhraseQuery::new_with_implied_terms(terms, implied, 0);
    ASSERT_EQ(lean.phrase_terms(), full.phrase_terms());
    EXPECT_EQ(lean.count(searcher).value(), full.count(searcher).value());
    const auto enabled = ScoringContext::enabled(searcher, searcher);
    const auto disabled = ScoringContext::disabled_from_searcher(searcher);
    auto full_weight = full.phrase_weight(enabled).value();
    auto lean_weight = lean.phrase_weight(enabled).value();
    auto full_unscored = full.phrase_weight(disabled).value();
    auto lean_unscored = lean.phrase_weight(disabled).value();
    for (uint32_t s = 0; s < 2; ++s) {
      SCOPED_TRACE(s);
      const core::SegmentReader& reader = searcher.segment_reader(s);
      const auto scored_hits = [&](const PhraseWeight& weight) {
        std::vector<Hit> hits;
        EXPECT_TRUE(weight.for_each(reader, [&](DocId doc, Score score) {
          hits.push_back({score, doc});
        }));
        return hits;
      };
      const auto unscored_docs = [&](const PhraseWeight& weight) {
        std::vector<DocId> docs;
        EXPECT_TRUE(weight.for_each_no_score(reader, [&](std::span<const DocId> batch) {
          docs.insert(docs.end(), batch.begin(), batch.end());
        }));
        return docs;
      };
      const std::vector<Hit> hits = scored_hits(full_weight);
      EXPECT_EQ(scored_hits(lean_weight), hits);
      // A weight leaves a segment out exactly where it would build no scorer.
      for (const PhraseWeight* weight : {&full_weight, &lean_weight}) {
        EXPECT_EQ(weight->matches_nothing_in(reader).value(),
                  !weight->phrase_scorer(reader, 1.0f).value().has_value());
      }
      EXPECT_EQ(unscored_docs(lean_unscored), unscored_docs(full_unscored));
      EXPECT_EQ(testing::segment_top(lean_weight, reader, 5).value(),
                testing::segment_top(full_weight, reader, 5).value());
      for (const Hit& hit : hits) {
        EXPECT_EQ(lean_weight.explain(reader, hit.doc).value().to_pretty_string(),
                  full_weight.explain(reader, hit.doc).value().to_pretty_string());
      }
    }
  }
}

// A phrase's bound is never below a score it gives, from its first match
// or later ones, whole or boosted, with every n-gram opened or the shorter
// ones implied; and it is tighter than the phrase's weight, which no
// phrase count on a name of some length reaches.
TEST(PhraseQueryTest, ScoreBoundCoversEveryScoreBelowTheWeight) {
  NgramNames names(37);
  const core::Searcher& searcher = names.searcher();
  size_t scorers = 0;
  size_t tightened = 0;
  for (int round = 0; round < 60; ++round) {
    const std::string word = names.random_word(3, 6);
    for (const bool lean : {false, true}) {
      SCOPED_TRACE(::testing::Message() << word << (lean ? ", implied n-grams" : ""));
      const PhraseQuery query = NgramNames::phrase_of(word, lean);
      const auto weight = query.phrase_weight(ScoringContext::enabled(searcher, searcher)).value();
      for (uint32_t s = 0; s < 2; ++s) {
        for (const Score boost : {1.0f, 2.5f}) {
          auto scorer = weight.phrase_scorer(searcher.segment_reader(s), boost).value();
          if (!scorer) continue;
          ++scorers;
          const Score whole = weight.bm25()->boost_by(boost).weight();
          const Score bound = scorer->score_bound();
          EXPECT_LE(bound, whole);
          tightened += bound < whole;
          for (DocId doc = scorer->doc(); doc != DOC_SET_END; doc = scorer->advance()) {
            EXPECT_LE(scorer->score(), bound) << "segment " << s << ", document " << doc;
            EXPECT_LE(scorer->score(), scorer->score_bound()) << "from document " << doc;
          }
        }
      }
    }
  }
  EXPECT_GT(tightened, scorers * 9 / 10);
}

// A union of a word's phrase (opened whole or with its shorter n-grams
// implied) and single n-grams, boosted at random so that either outweighs
// the other, over names spanning several of the union's windows: the
// pruned walk, which sets members aside by their bounds, keeps the best 1,
// 10 and 100 of a walk scoring every document, to the last bit.
TEST(PhraseQueryTest, PrunedUnionWithPhrasesKeepsTheFullWalksTopHits) {
  NgramNames names(41, /*per_segment=*/9000);
  const core::Searcher& searcher = names.searcher();
  std::mt19937 rng(43);
  std::uniform_real_distribution<float> boost(0.2f, 6.0f);
  for (int round = 0; round < 16; ++round) {
    const std::string word = names.random_word(3, 6);
    const bool lean = round % 2 == 1;
    SCOPED_TRACE(::testing::Message() << word << (lean ? ", implied n-grams" : ""));
    std::vector<BooleanQuery::Clause> clauses;
    const auto add_boosted = [&](std::unique_ptr<Query> query) {
      clauses.emplace_back(Occur::kShould,
                           std::make_unique<BoostQuery>(std::move(query), boost(rng)));
    };
    add_boosted(NgramNames::phrase_of(word, lean).box_clone());
    for (int i = 0; i < 3; ++i) {
      add_boosted(std::make_unique<TermQuery>(
          Term::from_field_text(NgramNames::kName, names.random_word(2, 3)),
          schema::IndexRecordOption::kWithFreqs));
    }
    const BooleanQuery query(std::move(clauses));
    const auto weight = query.weight(ScoringContext::enabled(searcher, searcher)).value();
    for (uint32_t s = 0; s < 2; ++s) {
      const core::SegmentReader& reader = searcher.segment_reader(s);
      for (const size_t k : {1, 10, 100}) {
        SCOPED_TRACE(::testing::Message() << "segment " << s << ", top " << k);
        const auto full = testing::segment_top(*weight, reader, k, /*prune=*/false).value();
        ASSERT_EQ(testing::segment_top(*weight, reader, k).value(), full);
      }
    }
  }
}

// The block walk reads a phrase only at its window's candidates: every
// document and score of the whole walk equals the stepped scorer's, and the
// pruned walk keeps the best 1, 10 and 100 of the walk scoring every
// document, to the last bit.
TEST(PhraseQueryTest, PhrasesReadAtTheCandidatesMatchTheSteppedWalk) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(
      index, {notes_with_rare_word(9000, 51, 40), notes_with_rare_word(700, 52, 6)});
  const core::Searcher& searcher = v.searcher;
  std::mt19937 rng(53);
  std::uniform_real_distribution<float> boost(0.2f, 6.0f);
  const auto random_phrase = [&] {
    std::string text;
    for (size_t n = 2 + rng() % 2; n > 0; --n) text += std::string(1, 'a' + rng() % 5) + " ";
    return text;
  };
  for (int round = 0; round < 16; ++round) {
    const std::string leader(1, "zzed"[round % 4]);
    const std::string first = random_phrase();
    const std::string word(1, static_cast<char>('a' + rng() % 5));
    const std::string second = random_phrase();
    SCOPED_TRACE(leader + " + (\"" + first + "\" " + word + " \"" + second + "\")");
    const auto query = required_beside_phrases(leader, first, word, second, boost(rng));
    const auto weight = query->weight(ScoringContext::enabled(searcher, searcher)).value();
    for (uint32_t s = 0; s < 2; ++s) {
      SCOPED_TRACE(::testing::Message() << "segment " << s);
      const core::SegmentReader& reader = searcher.segment_reader(s);
      std::vector<Hit> stepped;
      auto scorer = weight->scorer(reader, 1.0f).value();
      for (DocId doc = scorer->doc(); doc != DOC_SET_END; doc = scorer->advance()) {
        stepped.push_back({scorer->score(), doc});
      }
      ASSERT_TRUE(scorer->status());
      std::vector<Hit> walked;
      ASSERT_TRUE(weight->for_each(reader, [&](DocId doc, Score score) {
        walked.push_back({score, doc});
      }));
      ASSERT_EQ(walked, stepped);
      for (const size_t k : {1, 10, 100}) {
        SCOPED_TRACE(::testing::Message() << "top " << k);
        ASSERT_EQ(testing::segment_top(*weight, reader, k).value(),
                  testing::segment_top(*weight, reader, k, /*prune=*/false).value());
      }
    }
  }
}

// A union of two phrases (their words may repeat), a rare word and a
// common one, boosted at random so that any of them outweighs the others,
// over notes spanning several windows: the pruned walk, which collects the
// phrases after the words and passes over a document none of the words
// holds by the phrase's own bound, keeps the best 1, 10 and 100 of a walk
// scoring every document, to the last bit.
TEST(PhraseQueryTest, PrunedUnionOfPhrasesAndWordsKeepsTheFullWalksTopHits) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(
      index, {notes_with_rare_word(9000, 61, 30), notes_with_rare_word(900, 62, 8)});
  const core::Searcher& searcher = v.searcher;
  std::mt19937 rng(63);
  std::uniform_real_distribution<float> boost(0.2f, 6.0f);
  const auto letter = [&] { return std::string(1, static_cast<char>('a' + rng() % 5)); };
  const auto random_phrase = [&] {
    std::string text = letter();
    for (size_t n = 1 + rng() % 2; n > 0; --n) text += " " + letter();
    return text;
  };
  const auto boosted = [&](std::unique_ptr<Query> query) {
    return BooleanQuery::Clause(Occur::kShould,
                                std::make_unique<BoostQuery>(std::move(query), boost(rng)));
  };
  const auto term = [](const std::string& text) {
    return std::make_unique<TermQuery>(Term::from_field_text(kBody, text),
                                       schema::IndexRecordOption::kWithFreqs);
  };
  for (int round = 0; round < 24; ++round) {
    const std::string first = random_phrase();
    const std::string second = random_phrase();
    const std::string word = letter();
    SCOPED_TRACE("\"" + first + "\" z " + word + " \"" + second + "\"");
    std::vector<BooleanQuery::Clause> clauses;
    clauses.push_back(boosted(phrase(first, 0).box_clone()));
    clauses.push_back(boosted(term("z")));
    clauses.push_back(boosted(phrase(second, 0).box_clone()));
    if (round % 2 == 0) clauses.push_back(boosted(term(word)));
    const BooleanQuery query(std::move(clauses));
    const auto weight = query.weight(ScoringContext::enabled(searcher, searcher)).value();
    for (uint32_t s = 0; s < 2; ++s) {
      const core::SegmentReader& reader = searcher.segment_reader(s);
      for (const size_t k : {1, 10, 100}) {
        SCOPED_TRACE(::testing::Message() << "segment " << s << ", top " << k);
        ASSERT_EQ(testing::segment_top(*weight, reader, k).value(),
                  testing::segment_top(*weight, reader, k, /*prune=*/false).value());
      }
    }
  }
}

// Phrases (repeated words among them; notes end on any word), exact and
// with a slop, alone and in a boosted union beside a word, over segments of
// several windows: a pruning walk started above a threshold, as a search
// starts a segment above what the segments before it hold, offers exactly
// the full walk's documents scoring above it, to the last bit, however far
// its first match lies; and a search of the best 1, 10 and 100 carrying
// its floor from segment to segment keeps those of the walk scoring every
// document.
TEST(PhraseQueryTest, WalksStartedAboveAThresholdOfferTheFullWalksHitsAboveIt) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {notes_with_rare_word(4500, 71, 25),
                                           notes_with_rare_word(700, 72, 6), random_notes(300, 73)});
  const core::Searcher& searcher = v.searcher;
  std::mt19937 rng(74);
  std::uniform_real_distribution<float> boost(0.2f, 6.0f);
  const auto letter = [&] { return std::string(1, "abcdez"[rng() % 6]); };
  const auto random_phrase = [&] {
    std::string text = letter();
    for (size_t n = 1 + rng() % 2; n > 0; --n) text += " " + letter();
    return text;
  };
  const std::vector<std::string> fixed = {"a b a", "z a", "a a", "e z", "b a b"};
  for (size_t round = 0; round < 12; ++round) {
    const uint32_t slop = round % 4 == 3 ? 2 : 0;
    const std::string first = round < fixed.size() ? fixed[round] : random_phrase();
    const std::string second = random_phrase();
    const std::string word = letter();
    SCOPED_TRACE("\"" + first + "\" " + word + " \"" + second + "\"~" + std::to_string(slop));
    std::vector<BooleanQuery::Clause> clauses;
    const auto add_boosted = [&](std::unique_ptr<Query> query) {
      clauses.emplace_back(Occur::kShould,
                           std::make_unique<BoostQuery>(std::move(query), boost(rng)));
    };
    add_boosted(phrase(first, slop).box_clone());
    add_boosted(std::make_unique<TermQuery>(Term::from_field_text(kBody, word),
                                            schema::IndexRecordOption::kWithFreqs));
    add_boosted(phrase(second, slop).box_clone());
    const BooleanQuery joined(std::move(clauses));
    const ScoringContext context = ScoringContext::enabled(searcher, searcher);
    for (const bool alone : {true, false}) {
      SCOPED_TRACE(alone ? "the first phrase alone" : "the union");
      const auto weight = alone ? phrase(first, slop).weight(context).value()
                                : joined.weight(context).value();
      for (uint32_t s = 0; s < v.models.size(); ++s) {
        SCOPED_TRACE(::testing::Message() << "segment " << s);
        const core::SegmentReader& reader = searcher.segment_reader(s);
        std::vector<Hit> full;
        ASSERT_TRUE(weight->for_each(reader, [&](DocId doc, Score score) {
          full.push_back({score, doc});
        }));
        std::vector<Score> scores;
        for (const Hit& hit : full) scores.push_back(hit.score);
        std::sort(scores.begin(), scores.end());
        std::vector<Score> thresholds = {testing::kLowestScore, 0.0f};
        for (const size_t per_mille : {500, 900, 990}) {
          if (!scores.empty()) thresholds.push_back(scores[scores.size() * per_mille / 1000]);
        }
        if (!scores.empty()) thresholds.push_back(std::nextafter(scores.back(), 0.0f));
        for (const Score threshold : thresholds) {
          SCOPED_TRACE(::testing::Message() << "above " << threshold);
          std::vector<Hit> offered;
          ASSERT_TRUE(weight->for_each_pruning(threshold, reader, [&](DocId doc, Score score) {
            offered.push_back({score, doc});
            return threshold;
          }));
          std::vector<Hit> expected = full;
          std::erase_if(expected, [&](const Hit& hit) { return !(hit.score > threshold); });
          ASSERT_EQ(offered, expected);
        }
      }
      for (const size_t k : {1, 10, 100}) {
        SCOPED_TRACE(::testing::Message() << "top " << k);
        const auto top_docs = collector::TopDocs::with_limit(k);
        collector::ScoreFloor floor = top_docs.begin_search();
        std::vector<collector::ScoredAddresses> carried;
        std::vector<collector::ScoredAddresses> every;
        for (uint32_t s = 0; s < v.models.size(); ++s) {
          const core::SegmentReader& reader = searcher.segment_reader(s);
          carried.push_back(top_docs.collect_segment(*weight, s, reader, floor).value());
          every.push_back(collector::default_collect_segment(top_docs, *weight, s, reader).value());
        }
        ASSERT_EQ(top_docs.merge_fruits(carried).value(), top_docs.merge_fruits(every).value());
      }
    }
  }
}

// A query's copies and weights share its terms and flags: a weight made
// from a copy that is then dropped, with the original dropped too, still
// finds what a weight of a living query finds.
TEST(PhraseQueryTest, WeightsOutliveTheQueryTheyCameFrom) {
  constexpr schema::Field kName = NgramNames::kName;
  NgramNames names(31);
  const core::Searcher& searcher = names.searcher();
  const auto enabled = ScoringContext::enabled(searcher, searcher);
  for (const std::string& word : {std::string("abcab"), names.random_word(4, 7)}) {
    SCOPED_TRACE(word);
    std::vector<PhraseTerm> terms;
    std::vector<bool> implied;
    for (const auto& [gram, inside_longer] : NgramNames::grams_of(word)) {
      terms.emplace_back(0, Term::from_field_text(kName, gram));
      implied.push_back(inside_longer);
    }
    const PhraseQuery living = PhraseQuery::new_with_implied_terms(terms, implied, 0);
    std::unique_ptr<Weight> orphan;
    {
      auto original = std::make_unique<PhraseQuery>(living);
      std::unique_ptr<Query> copy = original->box_clone();
      original.reset();
      orphan = copy->weight(enabled).value();
    }
    const PhraseWeight expected = living.phrase_weight(enabled).value();
    size_t found = 0;
    for (uint32_t s = 0; s < 2; ++s) {
      const core::SegmentReader& reader = searcher.segment_reader(s);
      const auto top = testing::segment_top(expected, reader, 10).value();
      EXPECT_EQ(testing::segment_top(*orphan, reader, 10).value(), top) << s;
      found += top.size();
    }
    EXPECT_GT(found, 0u);
  }
}

// The searcher's statistics passed on, so that a weight is built from
// them as from any other statistics: every term weighed, nothing recorded.
class ForwardedStatistics final : public scoring::Bm25StatisticsProvider {
 public:
  explicit ForwardedStatistics(const core::Searcher& searcher) : searcher_(searcher) {}
  SkelvanResult<uint64_t> total_num_tokens(schema::Field field) const override {
    return searcher_.total_num_tokens(field);
  }
  SkelvanResult<uint64_t> total_num_docs() const override { return searcher_.total_num_docs(); }
  SkelvanResult<uint64_t> doc_freq(const Term& term) const override {
    return searcher_.doc_freq(term);
  }

 private:
  const core::Searcher& searcher_;
};

// A file-name phrase that matches in none of the searcher's segments is
// left unweighed: it finds nothing there and bounds every segment out. A
// reader of another index that holds the word still gets the scores of
// the phrase weighed whole, to the last bit, worked out when first asked.
TEST(PhraseQueryTest, PhraseMatchingNowhereIsWeighedOnlyWhereAsked) {
  constexpr schema::Field kName = NgramNames::kName;
  const auto index_of = [](const std::vector<std::vector<std::string>>& segments) {
    std::vector<core::testing::WrittenSegment> written(segments.size());
    for (size_t s = 0; s < segments.size(); ++s) {
      for (const std::string& name : segments[s]) {
        document::SkelvanDocument doc;
        doc.add_text(kName, name);
        written[s].docs.push_back(std::move(doc));
      }
    }
    return NgramNames::written_index(std::move(written));
  };
  // "dab" and "abd" hold n-grams no name of the searched index has, in
  // the first n-gram or a later one; "cab" matches there.
  const auto searched = index_of({{"abc", "cabby", "bca"}, {"ab", "cca"}, {"cab"}});
  const auto other = index_of({{"dab", "abdab", "cab", "dabd", "xabd"}});
  const core::Searcher& searcher = searched->searcher();
  const ForwardedStatistics forwarded(searcher);
  const core::SegmentReader& foreign = other->searcher().segment_reader(0);
  for (const char* word : {"dab", "abd", "cab"}) {
    SCOPED_TRACE(word);
    const bool matches_somewhere = std::string(word) == "cab";
    const PhraseQuery query = NgramNames::phrase_of(word, /*lean=*/true);
    const PhraseWeight weight =
        query.phrase_weight(ScoringContext::enabled(searcher, searcher)).value();
    const PhraseWeight whole =
        query.phrase_weight(ScoringContext::enabled(searcher, forwarded)).value();
    size_t found = 0;
    for (const core::SegmentReader& reader : searcher.segment_readers()) {
      const auto top = testing::segment_top(weight, reader, 10).value();
      EXPECT_EQ(top, testing::segment_top(whole, reader, 10).value());
      found += top.size();
      if (!matches_somewhere) {
        EXPECT_EQ(weight.score_bound(reader, 1.0f), kNoMatchBound);
        EXPECT_TRUE(weight.matches_nothing_in(reader).value());
      }
    }
    EXPECT_EQ(found > 0, matches_somewhere);
    for (const Score boost : {1.0f, 2.5f}) {
      EXPECT_EQ(weight.score_bound(foreign, boost), whole.score_bound(foreign, boost));
    }
    const auto top = testing::segment_top(weight, foreign, 10).value();
    EXPECT_EQ(top, testing::segment_top(whole, foreign, 10).value());
    EXPECT_FALSE(top.empty());
    for (const Hit& hit : top) {
      EXPECT_EQ(weight.explain(foreign, hit.doc).value().to_pretty_string(),
                whole.explain(foreign, hit.doc).value().to_pretty_string());
    }
    ASSERT_TRUE(weight.bm25().has_value());
    EXPECT_EQ(weight.bm25()->weight(), whole.bm25()->weight());
  }
}

TEST(PhraseQueryTest, FieldWithoutPositionsIsASchemaError) {
  const schema::Schema schema = core::testing::notes_schema();
  for (const schema::Field field : {kTitle, kPath, kSize}) {
    for (const uint32_t slop : {0u, 3u}) {
      const PhraseQuery query = PhraseQuery::new_with_offset_and_slop(
          {{0, Term::from_field_text(field, "a")}, {1, Term::from_field_text(field, "b")}}, slop);
      auto weight = query.weight(ScoringContext::disabled_from_schema(schema));
      ASSERT_FALSE(weight.has_value());
      EXPECT_EQ(weight.error().kind(), SkelvanError::Kind::kSchemaError);
      EXPECT_EQ(weight.error().text(), "Applied phrase query on field \"" + schema.name_of(field) +
                                           "\", which does not have positions indexed");
    }
  }
}

TEST(PhraseQueryTest, VisitsEveryTermWithPositions) {
  std::vector<std::pair<std::string, bool>> visited;
  phrase("a b a", 1).query_terms([&](const Term& term, bool positions) {
    visited.emplace_back(std::string(*term.as_str()), positions);
  });
  EXPECT_EQ(visited,
            (std::vector<std::pair<std::string, bool>>{{"a", true}, {"b", true}, {"a", true}}));
  const PhraseQuery query = phrase("a b", 2);
  EXPECT_EQ(query.box_clone()->debug_string(), query.debug_string());
}

}  // namespace
}  // namespace skelvan::query
