// The exact-prefix and one-edit variants of a word gathered together: each
// segment's documents equal those of each variant's own walk, in either
// order of asking, over random segments with deleted documents and empty
// fields, and damaged postings give each variant its own walk's verdict,
// in a top-k search too, which gathers a variant only when walking it.
#include "skelvan/query/prefix_one_edit_docs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "skelvan/core/test_damage.h"
#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/query/boolean_query.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/fuzzy_term_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/query/test_top_k.h"

namespace skelvan::query {
namespace {

using core::testing::kBody;
using core::testing::kTitle;
using core::testing::ModelDoc;
using core::testing::ModelSegment;
using directory::testing::TempFolder;
using Variant = PrefixOneEditDocs::Variant;

// The words asked for, and around each the words that only one variant, or
// both, accept: extensions by one character (both), longer ones (prefix
// only), deletions, replacements and exchanges (one edit only).
const std::vector<std::string> kWords = {"note", "plan", "caf\xc3\xa9", "stem"};
const std::vector<std::string> kVocabulary = {
    "note", "notes",        "noted", "notebook", "noteworthy",  "not",          "nose",
    "ntoe", "knote",        "nate",  "plan",     "plans",       "plane",        "planning",
    "pla",  "plain",        "lpan",  "span",     "caf\xc3\xa9", "caf\xc3\xa9s", "caf\xc3\xa9teria",
    "cafe", "caff\xc3\xa9", "other", "words",    "stems"};

// `num_docs` documents of a few vocabulary words in the body (none in some),
// the first words frequent enough to fill blocks of postings; a sixth of
// the documents deleted.
ModelSegment random_segment(uint32_t num_docs, std::mt19937& rng) {
  std::vector<double> weights;
  for (size_t i = 0; i < kVocabulary.size(); ++i) weights.push_back(1.0 / double(i + 1));
  std::discrete_distribution<size_t> word(weights.begin(), weights.end());
  ModelSegment model;
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    ModelDoc note;
    note[kTitle] = {"title"};
    for (uint32_t i = rng() % 6; i > 0; --i) note[kBody].push_back(kVocabulary[word(rng)]);
    model.docs.push_back(std::move(note));
    if (rng() % 6 == 0) model.deleted.push_back(doc);
  }
  return model;
}

FuzzyTermQuery variant_query(const std::string& word, Variant variant,
                             std::shared_ptr<PrefixOneEditDocs> shared) {
  const schema::Term term = schema::Term::from_field_text(kBody, word);
  if (variant == Variant::kPrefix) return FuzzyTermQuery(term, 0, true, true, nullptr, shared);
  return FuzzyTermQuery(term, 1, true, false, FuzzyTermQuery::automaton_for(word, 1, true, false),
                        shared);
}

// The documents of the variant's scorer in `reader`'s segment, or the
// error of building or walking it.
SkelvanResult<std::vector<DocId>> variant_docs(const core::Searcher& searcher,
                                               const core::SegmentReader& reader,
                                               const std::string& word, Variant variant,
                                               std::shared_ptr<PrefixOneEditDocs> shared) {
  auto weight = variant_query(word, variant, std::move(shared))
                    .weight(ScoringContext::enabled(searcher, searcher));
  if (!weight) return std::unexpected(weight.error());
  std::vector<DocId> docs;
  auto walked = (*weight)->for_each(reader, [&](DocId doc, Score) { docs.push_back(doc); });
  if (!walked) return std::unexpected(walked.error());
  return docs;
}

void expect_same(const SkelvanResult<std::vector<DocId>>& shared,
                 const SkelvanResult<std::vector<DocId>>& alone) {
  ASSERT_EQ(shared.has_value(), alone.has_value());
  if (alone) {
    EXPECT_EQ(*shared, *alone);
  } else {
    EXPECT_EQ(shared.error().to_string(), alone.error().to_string());
  }
}

TEST(PrefixOneEditDocsTest, EachVariantGetsWhatItsOwnWalkGathers) {
  std::mt19937 rng(17);
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  // A segment without any body (an empty field) beside random ones.
  ModelSegment titles_only;
  for (int doc = 0; doc < 5; ++doc) titles_only.docs.push_back(ModelDoc{{kTitle, {"note"}}});
  const core::testing::ModelVault vault = core::testing::write_vault(
      index,
      {random_segment(900, rng), titles_only, random_segment(300, rng), random_segment(40, rng)});
  const core::Searcher& searcher = vault.searcher;
  for (const std::string& word : kWords) {
    for (const Variant first : {Variant::kPrefix, Variant::kOneEdit}) {
      const Variant second = first == Variant::kPrefix ? Variant::kOneEdit : Variant::kPrefix;
      auto shared = std::make_shared<PrefixOneEditDocs>(kBody, word);
      for (size_t s = 0; s < searcher.segment_readers().size(); ++s) {
        SCOPED_TRACE(word + " segment " + std::to_string(s) +
                     (first == Variant::kPrefix ? " prefix first" : " one edit first"));
        const core::SegmentReader& reader = searcher.segment_reader(static_cast<uint32_t>(s));
        // The first asks twice (its sibling's kept set is then replaced),
        // the second takes what was kept, then gathers anew.
        for (const Variant variant : {first, first, second, second}) {
          expect_same(variant_docs(searcher, reader, word, variant, shared),
                      variant_docs(searcher, reader, word, variant, nullptr));
        }
        // Sound postings are gathered together, never left to each walk.
        EXPECT_TRUE(PrefixOneEditDocs(kBody, word).take(reader, first).has_value());
      }
    }
  }
}

TEST(PrefixOneEditDocsTest, AShareOfAnotherWordOrFieldIsLeftUnused) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  std::mt19937 rng(5);
  const core::testing::ModelVault vault =
      core::testing::write_vault(index, {random_segment(200, rng)});
  const core::SegmentReader& reader = vault.searcher.segment_reader(0);
  for (const auto& shared : {std::make_shared<PrefixOneEditDocs>(kBody, "plan"),
                             std::make_shared<PrefixOneEditDocs>(kTitle, "note")}) {
    for (const Variant variant : {Variant::kPrefix, Variant::kOneEdit}) {
      expect_same(variant_docs(vault.searcher, reader, "note", variant, shared),
                  variant_docs(vault.searcher, reader, "note", variant, nullptr));
    }
  }
}

// Overwrites the second half of `word`'s postings in the body section of
// `segment`'s postings file with 0xFF.
void damage_postings(const std::filesystem::path& folder, const index::Segment& segment,
                     const std::string& word) {
  auto reader = core::SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value());
  auto body = reader->inverted_index(kBody);
  ASSERT_TRUE(body.has_value());
  const termdict::TermInfo info =
      (*body)->get_term_info(schema::Term::from_field_text(kBody, word)).value().value();
  core::testing::damage_postings_second_half(folder, segment, kBody, info);
}

TEST(PrefixOneEditDocsTest, DamagedPostingsGiveEachVariantItsOwnVerdict) {
  // The damaged term is one both variants accept, one only the prefix
  // accepts, or one only the one edit accepts.
  for (const std::string damaged : {"note", "notebook", "nose"}) {
    SCOPED_TRACE(damaged);
    TempFolder folder;
    const index::Index index = core::testing::open_index(folder.path());
    ModelSegment model;
    std::mt19937 rng(3);
    for (int doc = 0; doc < 2000; ++doc) {
      ModelDoc note;
      for (const char* word : {"note", "notebook", "nose", "notes"}) {
        if (rng() % 2 == 0) note[kBody].push_back(word);
      }
      model.docs.push_back(std::move(note));
    }
    const index::Segment segment = core::testing::write_segment(index, model);
    damage_postings(folder.path(), segment, damaged);
    std::vector<core::SegmentReader> readers = {core::testing::open_reader(segment)};
    auto generation = std::make_shared<const core::SearcherGeneration>(
        core::SearcherGeneration::from_segment_readers(readers, 1));
    auto searcher = core::Searcher::create(index, std::move(readers), generation, 10);
    ASSERT_TRUE(searcher.has_value());
    const core::SegmentReader& reader = searcher->segment_reader(0);
    auto shared = std::make_shared<PrefixOneEditDocs>(kBody, "note");
    for (const Variant variant : {Variant::kPrefix, Variant::kOneEdit}) {
      const auto alone = variant_docs(*searcher, reader, "note", variant, nullptr);
      const bool accepts =
          damaged == "note" || (damaged == "notebook") == (variant == Variant::kPrefix);
      EXPECT_EQ(alone.has_value(), !accepts);
      if (!alone) {
        EXPECT_EQ(alone.error().kind(), SkelvanError::Kind::kDataCorruption);
      }
      expect_same(variant_docs(*searcher, reader, "note", variant, shared), alone);
      // As a weak clause beside the word's term (a notes search's word),
      // gathered when the top 10's walk first needs it: the same verdict.
      std::vector<BooleanQuery::Clause> clauses;
      clauses.emplace_back(
          query_grammar::Occur::kShould,
          std::make_unique<TermQuery>(schema::Term::from_field_text(kBody, "notes"),
                                      schema::IndexRecordOption::kWithFreqs));
      clauses.emplace_back(
          query_grammar::Occur::kShould,
          std::make_unique<BoostQuery>(
              std::make_unique<FuzzyTermQuery>(variant_query("note", variant, shared)), 0.3f));
      auto weight =
          BooleanQuery(std::move(clauses)).weight(ScoringContext::enabled(*searcher, *searcher));
      ASSERT_TRUE(weight.has_value());
      const auto top = testing::segment_top(**weight, reader, 10);
      ASSERT_EQ(top.has_value(), alone.has_value());
      if (!top) {
        EXPECT_EQ(top.error().to_string(), alone.error().to_string());
      }
      // Walked after a segment whose hit sets a floor, the segment is first
      // bounded document by document: its damage still reaches the walk.
      const auto top_docs = collector::TopDocs::with_limit(1);
      collector::ScoreFloor floor = top_docs.begin_search();
      floor.add({{0.0f, DocAddress{0, 0}}});
      const auto after_floor = top_docs.collect_segment(**weight, 1, reader, floor);
      ASSERT_EQ(after_floor.has_value(), alone.has_value());
      if (!after_floor) {
        EXPECT_EQ(after_floor.error().to_string(), alone.error().to_string());
      }
    }
    EXPECT_FALSE(PrefixOneEditDocs(kBody, "note").take(reader, Variant::kPrefix).has_value());
  }
}

}  // namespace
}  // namespace skelvan::query
