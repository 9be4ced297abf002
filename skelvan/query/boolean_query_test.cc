// The boolean query against a model built from its clauses' own results:
// random clause trees over written segments (with deleted documents) give
// the model's documents and summed scores through every walk, the model's
// counts and its top hits with pruning; then the cases that show how
// clauses join: lone and excluded clauses, optional clauses beside required
// ones with and without scoring, the choice of block_wand, explanations,
// batches, the query's own texts and copies, and clauses whose terms a
// segment lacks left unbuilt with no walk changed.
#include "skelvan/query/boolean_query.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "skelvan/core/test_damage.h"
#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/query/boolean_weight.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/exclusion.h"
#include "skelvan/query/fuzzy_term_query.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/query/test_top_k.h"

namespace skelvan::query {
namespace {

using core::testing::kBody;
using core::testing::kSize;
using core::testing::kTag;
using core::testing::kTitle;
using core::testing::ModelDoc;
using core::testing::ModelSegment;
using core::testing::ModelVault;
using core::testing::write_vault;
using directory::testing::TempFolder;
using schema::IndexRecordOption;
using testing::Hit;
using testing::kLowestScore;

// Notes whose body words follow a skewed law (w0 in most notes, w19 in a
// few), half of them with the title word "title", each tagged "t0" or "t1".
ModelSegment random_notes(uint32_t num_docs, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<double> weights;
  for (int i = 0; i < 20; ++i) weights.push_back(1.0 / (i + 1));
  std::discrete_distribution<int> word(weights.begin(), weights.end());
  std::geometric_distribution<int> length(0.05);
  ModelSegment model;
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    ModelDoc note;
    for (int i = length(rng) + 1; i > 0; --i)
      note[kBody].push_back("w" + std::to_string(word(rng)));
    if (rng() % 2 == 0) note[kTitle] = {"w" + std::to_string(word(rng)), "title"};
    note[kTag] = {rng() % 3 == 0 ? "t1" : "t0"};
    model.docs.push_back(std::move(note));
  }
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    if (rng() % 7 == 0) model.deleted.push_back(doc);
  }
  return model;
}

std::unique_ptr<Query> term(schema::Field field, const std::string& text) {
  return std::make_unique<TermQuery>(schema::Term::from_field_text(field, text),
                                     IndexRecordOption::kWithFreqs);
}

std::unique_ptr<BooleanQuery> boolean(std::vector<BooleanQuery::Clause> clauses) {
  return std::make_unique<BooleanQuery>(std::move(clauses));
}

// A clause tree as the model sees it.
struct Tree {
  schema::Field field{0};
  std::string text;                             // a term leaf when not empty
  std::vector<std::pair<Occur, Tree>> clauses;  // otherwise a boolean node

  std::unique_ptr<Query> query() const {
    if (!text.empty()) return term(field, text);
    std::vector<BooleanQuery::Clause> built;
    for (const auto& [occur, clause] : clauses) built.emplace_back(occur, clause.query());
    return boolean(std::move(built));
  }
};

Tree random_tree(std::mt19937& rng, int depth) {
  Tree tree;
  if (depth > 0 && rng() % 3 != 0) {
    const size_t n = rng() % 5;
    for (size_t i = 0; i < n; ++i) {
      const auto occur = static_cast<Occur>(rng() % 3);
      tree.clauses.emplace_back(occur, random_tree(rng, depth - 1));
    }
    return tree;
  }
  switch (rng() % 6) {
    case 0:
      tree.field = kTitle;
      tree.text = rng() % 2 == 0 ? "title" : "w" + std::to_string(rng() % 4);
      break;
    case 1:
      tree.field = kTag;  // documents only: no frequencies, no block maxima
      tree.text = rng() % 2 == 0 ? "t0" : "t1";
      break;
    default:
      tree.field = kBody;
      tree.text = "w" + std::to_string(rng() % 20);
  }
  return tree;
}

using Scores = std::map<DocId, Score>;

// What `tree` matches in one segment, with scores: a term's from its own
// weight; a boolean node's from its clauses.
Scores model_of(const Tree& tree, const core::Searcher& searcher,
                const core::SegmentReader& reader) {
  Scores out;
  if (!tree.text.empty()) {
    auto weight = tree.query()->weight(ScoringContext::enabled(searcher, searcher));
    EXPECT_TRUE(weight.has_value());
    EXPECT_TRUE((*weight)->for_each(reader, [&](DocId doc, Score score) { out[doc] = score; }));
    return out;
  }
  if (tree.clauses.size() == 1) {
    if (tree.clauses[0].first == Occur::kMustNot) return out;
    return model_of(tree.clauses[0].second, searcher, reader);
  }
  std::optional<Scores> must;
  std::optional<Scores> should;
  Scores must_not;
  for (const auto& [occur, clause] : tree.clauses) {
    const Scores scores = model_of(clause, searcher, reader);
    if (occur == Occur::kMustNot) {
      must_not.insert(scores.begin(), scores.end());
    } else if (occur == Occur::kShould) {
      if (!should) should.emplace();
      for (const auto& [doc, score] : scores) (*should)[doc] += score;
    } else if (!must) {
      must = scores;
    } else {
      Scores both;
      for (const auto& [doc, score] : *must) {
        if (auto found = scores.find(doc); found != scores.end()) both[doc] = score + found->second;
      }
      must = std::move(both);
    }
  }
  if (must) {
    out = *must;
    if (should) {
      for (auto& [doc, score] : out) {
        if (auto found = should->find(doc); found != should->end()) score += found->second;
      }
    }
  } else if (should) {
    out = *should;
  }
  for (const auto& excluded : must_not) out.erase(excluded.first);
  return out;
}

// Sums of three or more scores may round differently in another order.
bool close(Score a, Score b) { return std::fabs(a - b) <= 1e-5f * std::max(1.0f, std::fabs(a)); }

bool is_deleted(const ModelSegment& model, DocId doc) {
  return std::find(model.deleted.begin(), model.deleted.end(), doc) != model.deleted.end();
}

// Every walk of the boolean weight over every segment against the model.
void expect_matches_model(const Tree& tree, const ModelVault& v) {
  const core::Searcher& searcher = v.searcher;
  const std::unique_ptr<Query> query = tree.query();
  SCOPED_TRACE(query->debug_string());
  auto weight = query->weight(ScoringContext::enabled(searcher, searcher));
  ASSERT_TRUE(weight.has_value()) << weight.error().to_string();
  auto unscored = query->weight(ScoringContext::disabled_from_searcher(searcher));
  ASSERT_TRUE(unscored.has_value());
  uint64_t live = 0;
  for (size_t s = 0; s < v.models.size(); ++s) {
    const core::SegmentReader& reader = searcher.segment_reader(static_cast<uint32_t>(s));
    const Scores model = model_of(tree, searcher, reader);
    std::vector<DocId> model_docs;
    std::vector<Score> live_scores;
    for (const auto& [doc, score] : model) {
      model_docs.push_back(doc);
      if (!is_deleted(v.models[s], doc)) live_scores.push_back(score);
    }
    live += live_scores.size();

    std::vector<DocId> docs;
    std::vector<Score> scores;
    ASSERT_TRUE((*weight)->for_each(reader, [&](DocId doc, Score score) {
      docs.push_back(doc);
      scores.push_back(score);
    }));
    ASSERT_EQ(docs, model_docs);
    for (size_t i = 0; i < docs.size(); ++i) {
      ASSERT_TRUE(close(scores[i], model.at(docs[i]))) << "document " << docs[i];
    }
    // In blocks: the same documents with the same scores to the last bit.
    for (const auto* w : {weight->get(), unscored->get()}) {
      std::vector<DocId> block_docs;
      std::vector<Score> block_scores;
      ASSERT_TRUE(w->for_each_block(
          reader, [&](std::span<const DocId> block, std::span<const Score> block_score) {
            ASSERT_FALSE(block.empty());
            ASSERT_LE(block.size(), kScoreBlockLen);
            ASSERT_EQ(block.size(), block_score.size());
            block_docs.insert(block_docs.end(), block.begin(), block.end());
            block_scores.insert(block_scores.end(), block_score.begin(), block_score.end());
          }));
      ASSERT_EQ(block_docs, model_docs);
      if (w == weight->get()) {
        ASSERT_EQ(block_scores, scores);
      } else {
        std::vector<Score> one_by_one;
        ASSERT_TRUE(w->for_each(reader, [&](DocId, Score score) { one_by_one.push_back(score); }));
        ASSERT_EQ(block_scores, one_by_one);
      }
    }
    // A pruning walk stops once its threshold reaches the scorer's bound:
    // no document may score above it.
    auto scorer = (*weight)->scorer(reader, 1.0f);
    ASSERT_TRUE(scorer.has_value());
    const Score bound = (*scorer)->score_bound();
    for (const Score score : scores) ASSERT_LE(score, bound);

    for (const auto* w : {weight->get(), unscored->get()}) {
      std::vector<DocId> batched;
      ASSERT_TRUE(w->for_each_no_score(reader, [&](std::span<const DocId> batch) {
        ASSERT_TRUE(batched.size() % kDocBufferLen == 0) << "only the last batch is short";
        batched.insert(batched.end(), batch.begin(), batch.end());
      }));
      ASSERT_EQ(batched, model_docs);
      ASSERT_EQ(w->count(reader).value(), live_scores.size());
    }

    std::sort(live_scores.begin(), live_scores.end(), std::greater<>());
    for (size_t limit : {1u, 10u, 100u}) {
      const std::vector<Hit> hits = testing::segment_top(**weight, reader, limit).value();
      ASSERT_EQ(hits.size(), std::min(limit, live_scores.size())) << "limit " << limit;
      for (size_t i = 0; i < hits.size(); ++i) {
        ASSERT_TRUE(close(hits[i].score, live_scores[i])) << "limit " << limit << " rank " << i;
      }
    }

    for (size_t i = 0; i < std::min<size_t>(model_docs.size(), 3); ++i) {
      auto explanation = (*weight)->explain(reader, model_docs[i]);
      ASSERT_TRUE(explanation.has_value()) << explanation.error().to_string();
      ASSERT_TRUE(close(explanation->value(), model.at(model_docs[i])));
    }
  }
  EXPECT_EQ(query->count(searcher).value(), live);
}

TEST(BooleanQueryTest, RandomClauseTreesMatchTheirModel) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v =
      write_vault(index, {random_notes(1500, 21), random_notes(400, 22), random_notes(90, 23)});
  std::mt19937 rng(24);
  for (int round = 0; round < 60; ++round) {
    expect_matches_model(random_tree(rng, 2), v);
    if (HasFatalFailure()) return;
  }
}

// The shapes of a notes search: required words, each an optional union of
// fields, beside required filters, optional clauses and excluded folders.
// An exclusion is taken into a union's windows where the union alone gives
// the documents or leads the intersection, else it wraps the join: every
// shape must match its model either way.
TEST(BooleanQueryTest, SearchShapesWithExclusionsMatchTheirModel) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(1500, 41), random_notes(300, 42)});
  const auto leaf = [](schema::Field field, std::string text) {
    Tree tree;
    tree.field = field;
    tree.text = std::move(text);
    return tree;
  };
  const auto node = [](std::vector<std::pair<Occur, Tree>> clauses) {
    Tree tree;
    tree.clauses = std::move(clauses);
    return tree;
  };
  // A word found in the title or the body.
  const auto word = [&](const std::string& text) {
    return node({{Occur::kShould, leaf(kTitle, text)}, {Occur::kShould, leaf(kBody, text)}});
  };
  const std::pair<Occur, Tree> excluded_tag{Occur::kMustNot, leaf(kTag, "t1")};
  const std::pair<Occur, Tree> excluded_word{Occur::kMustNot, leaf(kBody, "w3")};
  const Tree shapes[] = {
      // One word: its union gives the documents.
      node({{Occur::kMust, word("w0")}, excluded_tag, excluded_word}),
      node({{Occur::kMust, word("w17")}, excluded_tag}),
      // Two words: the rarer union leads.
      node({{Occur::kMust, word("w1")}, {Occur::kMust, word("w9")}, excluded_tag}),
      node({{Occur::kMust, word("w9")}, {Occur::kMust, word("w1")}, excluded_word}),
      // A word and a filter, either of which may lead.
      node({{Occur::kMust, word("w0")}, {Occur::kMust, leaf(kTag, "t0")}, excluded_word}),
      node({{Occur::kMust, word("w15")}, {Occur::kMust, leaf(kTag, "t0")}, excluded_word}),
      // Required beside optional.
      node({{Occur::kMust, word("w2")}, {Occur::kShould, leaf(kBody, "w5")}, excluded_tag}),
      // Optional words alone.
      node({{Occur::kShould, leaf(kBody, "w4")}, {Occur::kShould, word("w6")}, excluded_tag}),
      // Excluding every document.
      node({{Occur::kMust, word("w0")}, {Occur::kMustNot, leaf(kTag, "t0")}, excluded_tag}),
  };
  for (const Tree& shape : shapes) {
    expect_matches_model(shape, v);
    if (HasFatalFailure()) return;
  }
}

// A nested query's union that already leaves out its own excluded clauses
// keeps them beside the outer query's: past its first window too.
TEST(BooleanQueryTest, AUnionThatExcludesKeepsItsExclusionBesideAnOuterOne) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(9000, 43)});
  const auto leaf = [](schema::Field field, std::string text) {
    Tree tree;
    tree.field = field;
    tree.text = std::move(text);
    return tree;
  };
  const auto node = [](std::vector<std::pair<Occur, Tree>> clauses) {
    Tree tree;
    tree.clauses = std::move(clauses);
    return tree;
  };
  const Tree inner = node({{Occur::kShould, leaf(kBody, "w7")},
                           {Occur::kShould, leaf(kTag, "t0")},
                           {Occur::kMustNot, leaf(kTitle, "title")}});
  const std::pair<Occur, Tree> outer_excluded{Occur::kMustNot, leaf(kBody, "w0")};
  for (const Occur occur : {Occur::kMust, Occur::kShould}) {
    expect_matches_model(node({{occur, inner}, outer_excluded}), v);
    if (HasFatalFailure()) return;
  }
}

// The statistics of a searcher, noting every term whose frequency is asked.
class RecordingProvider final : public scoring::Bm25StatisticsProvider {
 public:
  explicit RecordingProvider(const core::Searcher& searcher) : searcher_(searcher) {}
  SkelvanResult<uint64_t> total_num_tokens(schema::Field field) const override {
    return searcher_.total_num_tokens(field);
  }
  SkelvanResult<uint64_t> total_num_docs() const override { return searcher_.total_num_docs(); }
  SkelvanResult<uint64_t> doc_freq(const schema::Term& term) const override {
    asked.push_back(term);
    return searcher_.doc_freq(term);
  }
  mutable std::vector<schema::Term> asked;

 private:
  const core::Searcher& searcher_;
};

// An excluded clause is a doc set only: it gathers no statistics, and in a
// segment where it matches nothing the join does without it, while the
// segment where it does match still loses those documents.
TEST(BooleanQueryTest, ExclusionsMatchingNothingInASegmentAreLeftOut) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  ModelSegment with_gone = random_notes(400, 51);
  for (size_t doc = 0; doc < with_gone.docs.size(); doc += 3) {
    with_gone.docs[doc][kTag].push_back("gone");
  }
  const ModelVault v = write_vault(index, {std::move(with_gone), random_notes(300, 52)});
  const auto leaf = [](schema::Field field, std::string text) {
    Tree tree;
    tree.field = field;
    tree.text = std::move(text);
    return tree;
  };
  const auto node = [](std::vector<std::pair<Occur, Tree>> clauses) {
    Tree tree;
    tree.clauses = std::move(clauses);
    return tree;
  };
  const std::pair<Occur, Tree> gone{Occur::kMustNot, leaf(kTag, "gone")};
  const std::pair<Occur, Tree> absent{Occur::kMustNot, leaf(kBody, "absent")};
  struct Case {
    Tree tree;
    bool wrapped_in_first;  // whether the first segment's scorer is an Exclude
  };
  const Case cases[] = {
      {node({{Occur::kMust, leaf(kBody, "w0")}, gone}), true},
      {node({{Occur::kMust, leaf(kBody, "w0")}, absent}), false},
      {node({{Occur::kMust, leaf(kBody, "w0")}, {Occur::kMust, leaf(kTag, "t0")}, gone, absent}),
       true},
      {node({{Occur::kShould, leaf(kBody, "w1")}, {Occur::kShould, leaf(kBody, "w2")}, gone}),
       false},
  };
  const core::Searcher& searcher = v.searcher;
  for (const Case& c : cases) {
    expect_matches_model(c.tree, v);
    if (HasFatalFailure()) return;
    const std::unique_ptr<Query> query = c.tree.query();
    SCOPED_TRACE(query->debug_string());
    RecordingProvider statistics(searcher);
    auto weight = query->weight(ScoringContext::enabled(searcher, statistics));
    ASSERT_TRUE(weight.has_value());
    EXPECT_FALSE(statistics.asked.empty());
    for (const schema::Term& term : statistics.asked) {
      EXPECT_NE(term, schema::Term::from_field_text(kTag, "gone"));
      EXPECT_NE(term, schema::Term::from_field_text(kBody, "absent"));
    }
    for (uint32_t s = 0; s < 2; ++s) {
      auto scorer = (*weight)->scorer(searcher.segment_reader(s), 1.0f);
      ASSERT_TRUE(scorer.has_value());
      const bool wrapped = dynamic_cast<Exclude*>(scorer->get()) != nullptr;
      EXPECT_EQ(wrapped, s == 0 && c.wrapped_in_first) << "segment " << s;
    }
    // Optional terms beside an exclusion stay one union in either segment:
    // block_wand would add their scores in another order.
    const auto& summing = dynamic_cast<const BooleanWeight<SumWithCoordsCombiner>&>(**weight);
    for (uint32_t s = 0; s < 2; ++s) {
      auto joined = summing.complex_scorer<SumWithCoordsCombiner>(searcher.segment_reader(s), 1.0f);
      ASSERT_TRUE(joined.has_value());
      EXPECT_FALSE(std::holds_alternative<std::vector<TermScorer>>(*joined));
    }
  }
}

// What every walk of `query`'s weight gives in one segment: each document
// with its score, the same in blocks, and the best ten with and without
// pruning.
struct Walks {
  std::vector<DocId> docs;
  std::vector<Score> scores;
  std::vector<DocId> block_docs;
  std::vector<Score> block_scores;
  std::vector<Hit> pruned;
  std::vector<Hit> unpruned;
  friend bool operator==(const Walks&, const Walks&) = default;
};

Walks walks_of(const Query& query, const core::Searcher& searcher,
               const core::SegmentReader& reader) {
  Walks out;
  auto weight = query.weight(ScoringContext::enabled(searcher, searcher));
  EXPECT_TRUE(weight.has_value());
  if (!weight) return out;
  EXPECT_TRUE((*weight)->for_each(reader, [&](DocId doc, Score score) {
    out.docs.push_back(doc);
    out.scores.push_back(score);
  }));
  EXPECT_TRUE((*weight)->for_each_block(
      reader, [&](std::span<const DocId> docs, std::span<const Score> scores) {
        out.block_docs.insert(out.block_docs.end(), docs.begin(), docs.end());
        out.block_scores.insert(out.block_scores.end(), scores.begin(), scores.end());
      }));
  out.pruned = testing::segment_top(**weight, reader, 10).value();
  out.unpruned = testing::segment_top(**weight, reader, 10, /*prune=*/false).value();
  return out;
}

// A sum of optional clauses that comes first among a union's optional
// clauses (a notes search's word: its fields' union, then its typo
// clauses), or a boolean query of one clause around such a sum, is
// unnested into the outer union: its documents and scores, to the last
// bit and through every walk, are those of the nested union, kept here
// behind a boost of 1 that no unnesting looks through.
TEST(BooleanQueryTest, AFirstNestedSumScoresAsTheNestedUnion) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(1500, 51), random_notes(300, 52)});
  // `word` in the title (boosted) or the body, nested as is or kept whole.
  const auto fields = [](const std::string& word, bool kept) -> std::unique_ptr<Query> {
    std::vector<BooleanQuery::Clause> clauses;
    clauses.emplace_back(Occur::kShould, std::make_unique<BoostQuery>(term(kTitle, word), 3.0f));
    clauses.emplace_back(Occur::kShould, term(kBody, word));
    std::unique_ptr<Query> sum = boolean(std::move(clauses));
    if (kept) return std::make_unique<BoostQuery>(std::move(sum), 1.0f);
    return sum;
  };
  const auto clauses = [](auto... pairs) {
    std::vector<BooleanQuery::Clause> out;
    (out.emplace_back(std::move(pairs.first), std::move(pairs.second)), ...);
    return out;
  };
  const std::vector<std::function<std::unique_ptr<Query>(bool)>> shapes = {
      // A word beside optional others.
      [&](bool kept) {
        return boolean(clauses(std::pair{Occur::kShould, fields("w1", kept)},
                               std::pair{Occur::kShould, term(kBody, "w5")},
                               std::pair{Occur::kShould, term(kTitle, "w2")}));
      },
      // Two required words, excluded notes.
      [&](bool kept) {
        auto first = boolean(clauses(std::pair{Occur::kShould, fields("w0", kept)},
                                     std::pair{Occur::kShould, term(kBody, "w7")}));
        auto second = boolean(clauses(std::pair{Occur::kShould, fields("w3", kept)},
                                      std::pair{Occur::kShould, term(kTitle, "title")}));
        return boolean(clauses(std::pair{Occur::kMust, std::move(first)},
                               std::pair{Occur::kMust, std::move(second)},
                               std::pair{Occur::kMustNot, term(kTag, "t1")}));
      },
      // The sum behind a required clause of its own, then a sum of sums.
      [&](bool kept) {
        auto wrapped = boolean(clauses(std::pair{Occur::kMust, fields("w2", false)}));
        std::unique_ptr<Query> first = std::move(wrapped);
        if (kept) first = std::make_unique<BoostQuery>(std::move(first), 1.0f);
        auto inner = boolean(clauses(std::pair{Occur::kShould, std::move(first)},
                                     std::pair{Occur::kShould, term(kBody, "w4")}));
        std::unique_ptr<Query> outer_first = std::move(inner);
        if (kept) outer_first = std::make_unique<BoostQuery>(std::move(outer_first), 1.0f);
        return boolean(clauses(std::pair{Occur::kShould, std::move(outer_first)},
                               std::pair{Occur::kShould, term(kTag, "t0")},
                               std::pair{Occur::kMustNot, term(kBody, "w9")}));
      },
      // Every member a term: still a union, as the nested one was.
      [&](bool kept) {
        return boolean(clauses(std::pair{Occur::kShould, fields("w6", kept)},
                               std::pair{Occur::kShould, term(kBody, "w8")}));
      },
  };
  for (size_t i = 0; i < shapes.size(); ++i) {
    const std::unique_ptr<Query> unnested = shapes[i](false);
    const std::unique_ptr<Query> kept = shapes[i](true);
    SCOPED_TRACE(unnested->debug_string());
    for (size_t s = 0; s < v.models.size(); ++s) {
      const core::SegmentReader& reader = v.searcher.segment_reader(static_cast<uint32_t>(s));
      const Walks expected = walks_of(*kept, v.searcher, reader);
      ASSERT_FALSE(expected.docs.empty());
      ASSERT_EQ(walks_of(*unnested, v.searcher, reader), expected) << "segment " << s;
    }
  }
}

// A word's optional clauses as a notes search sums them, each with a
// fractional boost (so that sums in another order would round
// differently): the word's term on either field, a phrase, and its exact
// prefix and one-edit variants (constant scores). `term_of` makes its term
// leaves and `words` of them are drawn (w20 on held by no note).
std::unique_ptr<Query> random_sum(
    std::mt19937& rng,
    const std::function<std::unique_ptr<Query>(schema::Field, std::string)>& term_of,
    uint32_t words,
    const std::function<std::unique_ptr<Query>(std::unique_ptr<Query>)>& wrap_phrase) {
  std::vector<BooleanQuery::Clause> members;
  for (size_t n = 2 + rng() % 8; n > 0; --n) {
    const std::string word = "w" + std::to_string(rng() % words);
    std::unique_ptr<Query> member;
    switch (rng() % 6) {
      case 0:
        member = term_of(kTitle, rng() % 3 == 0 ? "title" : word);
        break;
      case 1: {
        std::vector<PhraseTerm> words;
        words.emplace_back(0,
                           schema::Term::from_field_text(kBody, "w" + std::to_string(rng() % 4)));
        words.emplace_back(1, schema::Term::from_field_text(kBody, word));
        member = std::make_unique<PhraseQuery>(PhraseQuery::new_with_offset_and_slop(words, 0));
        if (wrap_phrase) member = wrap_phrase(std::move(member));
        break;
      }
      case 2:
        member = std::make_unique<FuzzyTermQuery>(schema::Term::from_field_text(kBody, word), 0,
                                                  true, /*prefix=*/true);
        break;
      case 3:
        member = std::make_unique<FuzzyTermQuery>(schema::Term::from_field_text(kTitle, word), 1,
                                                  true, /*prefix=*/false);
        break;
      default:
        member = term_of(kBody, word);
    }
    const float boost = 0.3f + 0.37f * static_cast<float>(rng() % 9);
    members.emplace_back(Occur::kShould, std::make_unique<BoostQuery>(std::move(member), boost));
  }
  return boolean(std::move(members));
}

// A random_sum under a required clause beside excluded notes, or alone;
// the body word `excluded` may be excluded.
std::unique_ptr<Query> random_word_sum(
    std::mt19937& rng,
    const std::function<std::unique_ptr<Query>(schema::Field, std::string)>& term_of = term,
    uint32_t words = 20, const std::string& excluded = "w3",
    const std::function<std::unique_ptr<Query>(std::unique_ptr<Query>)>& wrap_phrase = nullptr) {
  std::unique_ptr<Query> sum = random_sum(rng, term_of, words, wrap_phrase);
  if (rng() % 3 == 0) return sum;
  std::vector<BooleanQuery::Clause> top;
  top.emplace_back(Occur::kMust, std::move(sum));
  top.emplace_back(Occur::kMustNot, term_of(kTag, "t1"));
  if (rng() % 2 == 0) top.emplace_back(Occur::kMustNot, term_of(kBody, excluded));
  return boolean(std::move(top));
}

// A top-k's hits as (document, score bits): equal only when every hit
// scores the same to the last bit.
std::vector<std::pair<DocId, uint32_t>> exact_hits(const std::vector<Hit>& hits) {
  std::vector<std::pair<DocId, uint32_t>> out;
  for (const Hit& hit : hits) out.emplace_back(hit.doc, std::bit_cast<uint32_t>(hit.score));
  return out;
}

// In every segment of `v`, for k = 1, 10 and 100, the pruned walk of
// `query` gives the full walk's best k with the same score bits in the same
// order.
void expect_pruned_tops_are_the_full_walks(const Query& query, const ModelVault& v) {
  SCOPED_TRACE(query.debug_string());
  auto weight = query.weight(ScoringContext::enabled(v.searcher, v.searcher));
  ASSERT_TRUE(weight.has_value());
  for (size_t s = 0; s < v.models.size(); ++s) {
    const core::SegmentReader& reader = v.searcher.segment_reader(static_cast<uint32_t>(s));
    for (const size_t k : {1, 10, 100}) {
      const auto pruned = testing::segment_top(**weight, reader, k);
      const auto full = testing::segment_top(**weight, reader, k, /*prune=*/false);
      ASSERT_TRUE(pruned.has_value() && full.has_value());
      ASSERT_EQ(exact_hits(*pruned), exact_hits(*full)) << "segment " << s << ", top " << k;
    }
  }
}

// The pruning walk of a summing union leaves its weakest members out once
// the threshold passes their bounds: its best k, for every k, are those of
// the walk that scores every document, the same documents with the same
// score bits in the same order.
TEST(BooleanQueryTest, PrunedSumsGiveTheFullWalksTopHits) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(6000, 61), random_notes(700, 62)});
  std::mt19937 rng(63);
  for (int round = 0; round < 30; ++round) {
    const std::unique_ptr<Query> query = random_word_sum(rng);
    expect_pruned_tops_are_the_full_walks(*query, v);
  }
}

// Two or three words required, each a sum of its clauses, beside excluded
// notes: the pruned block walk reads a later word's members strongest first
// and drops the candidates they can no longer lift, and still gives, for
// every k, the full walk's best k with the same score bits in the same
// order.
TEST(BooleanQueryTest, PrunedIntersectionsOfSumsGiveTheFullWalksTopHits) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(6000, 81), random_notes(700, 82)});
  std::mt19937 rng(83);
  for (int round = 0; round < 30; ++round) {
    std::vector<BooleanQuery::Clause> clauses;
    for (size_t n = 2 + rng() % 2; n > 0; --n) {
      clauses.emplace_back(Occur::kMust, random_sum(rng, term, 20, nullptr));
    }
    if (rng() % 2 == 0) clauses.emplace_back(Occur::kMustNot, term(kTag, "t1"));
    const std::unique_ptr<Query> query = boolean(std::move(clauses));
    expect_pruned_tops_are_the_full_walks(*query, v);
  }
}

// A filter or a rare word leading a required word, beside an excluded
// clause that the join then checks, over several windows: an excluded term
// walked through a window dense with candidates or sought to each of a few
// takes away the same documents, so the block walk gives the stepped
// scorer's documents and score bits, and its pruned best k those of the
// full walk.
TEST(BooleanQueryTest, ExcludedTermsWalkedOrSoughtGiveTheSteppedWalk) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v = write_vault(index, {random_notes(9000, 71), random_notes(600, 72)});
  const auto word = [](const std::string& text) {
    std::vector<BooleanQuery::Clause> fields;
    fields.emplace_back(Occur::kShould, std::make_unique<BoostQuery>(term(kTitle, text), 2.3f));
    fields.emplace_back(Occur::kShould, term(kBody, text));
    return boolean(std::move(fields));
  };
  struct Shape {
    schema::Field leader_field;
    std::string leader;
    std::string word;
    schema::Field excluded_field;
    std::string excluded;
  };
  const Shape shapes[] = {
      {kBody, "w19", "w0", kTag, "t1"},   // many candidates: the tag walked
      {kTitle, "w19", "w0", kTag, "t0"},  // few: the tag sought to each
      {kTag, "t0", "w1", kBody, "w3"},
  };
  for (const Shape& shape : shapes) {
    std::vector<BooleanQuery::Clause> clauses;
    clauses.emplace_back(Occur::kMust, term(shape.leader_field, shape.leader));
    clauses.emplace_back(Occur::kMust, word(shape.word));
    clauses.emplace_back(Occur::kMustNot, term(shape.excluded_field, shape.excluded));
    const std::unique_ptr<Query> query = boolean(std::move(clauses));
    SCOPED_TRACE(query->debug_string());
    const auto weight = query->weight(ScoringContext::enabled(v.searcher, v.searcher)).value();
    for (size_t s = 0; s < v.models.size(); ++s) {
      SCOPED_TRACE(::testing::Message() << "segment " << s);
      const core::SegmentReader& reader = v.searcher.segment_reader(static_cast<uint32_t>(s));
      std::vector<Hit> stepped;
      auto scorer = weight->scorer(reader, 1.0f).value();
      for (DocId doc = scorer->doc(); doc != DOC_SET_END; doc = scorer->advance()) {
        stepped.push_back({scorer->score(), doc});
      }
      std::vector<Hit> walked;
      ASSERT_TRUE(weight->for_each(reader, [&](DocId doc, Score score) {
        walked.push_back({score, doc});
      }));
      if (s == 0) {
        ASSERT_FALSE(walked.empty());
      }
      ASSERT_EQ(exact_hits(walked), exact_hits(stepped));
      for (const size_t k : {1, 10, 100}) {
        ASSERT_EQ(exact_hits(testing::segment_top(*weight, reader, k).value()),
                  exact_hits(testing::segment_top(*weight, reader, k, /*prune=*/false).value()))
            << "top " << k;
      }
    }
  }
}

// A query whose weight is its inner query's, except that it never tells a
// join that its scorer matches nothing: the clause is always built.
class AlwaysBuiltQuery final : public Query {
 public:
  explicit AlwaysBuiltQuery(std::unique_ptr<Query> inner) : inner_(std::move(inner)) {}
  std::unique_ptr<Query> box_clone() const override {
    return std::make_unique<AlwaysBuiltQuery>(inner_->box_clone());
  }
  std::string debug_string() const override { return inner_->debug_string(); }
  SkelvanResult<std::unique_ptr<Weight>> weight(const ScoringContext& context) const override {
    auto inner = inner_->weight(context);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::make_unique<AlwaysBuiltWeight>(std::move(*inner));
  }

 private:
  class AlwaysBuiltWeight final : public Weight {
   public:
    explicit AlwaysBuiltWeight(std::unique_ptr<Weight> inner) : inner_(std::move(inner)) {}
    SkelvanResult<std::unique_ptr<Scorer>> scorer(const core::SegmentReader& reader,
                                                  Score boost) const override {
      return inner_->scorer(reader, boost);
    }
    SkelvanResult<Explanation> explain(const core::SegmentReader& reader,
                                       DocId doc) const override {
      return inner_->explain(reader, doc);
    }
    Score score_bound(const core::SegmentReader& reader, Score boost) const override {
      return inner_->score_bound(reader, boost);
    }

   private:
    std::unique_ptr<Weight> inner_;
  };

  std::unique_ptr<Query> inner_;
};

std::unique_ptr<Query> always_built_term(schema::Field field, std::string text) {
  return std::make_unique<AlwaysBuiltQuery>(term(field, std::move(text)));
}

std::unique_ptr<Query> always_built(std::unique_ptr<Query> query) {
  return std::make_unique<AlwaysBuiltQuery>(std::move(query));
}

// A union leaves out the clauses whose terms a segment lacks (a term, or
// one of a phrase's) instead of building their scorers only to drop them:
// every walk, with or without pruning, gives the same documents with the
// same score bits as when every clause is built, in segments that lack
// many of the words (a small one, with deleted notes) and for words no
// segment holds.
TEST(BooleanQueryTest, ClausesLeftUnbuiltWhereTheirTermsAreMissingChangeNoWalk) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const ModelVault v =
      write_vault(index, {random_notes(1500, 71), random_notes(40, 72), random_notes(300, 73)});
  std::mt19937 rng(74);
  for (int round = 0; round < 40; ++round) {
    std::mt19937 again = rng;
    const std::string excluded = round % 2 == 0 ? "w3" : "w22";
    const std::unique_ptr<Query> query = random_word_sum(rng, term, 24, excluded);
    const std::unique_ptr<Query> built =
        random_word_sum(again, always_built_term, 24, excluded, always_built);
    SCOPED_TRACE(query->debug_string());
    auto weight = query->weight(ScoringContext::enabled(v.searcher, v.searcher));
    ASSERT_TRUE(weight.has_value());
    for (size_t s = 0; s < v.models.size(); ++s) {
      const core::SegmentReader& reader = v.searcher.segment_reader(static_cast<uint32_t>(s));
      const Walks expected = walks_of(*built, v.searcher, reader);
      const Walks walked = walks_of(*query, v.searcher, reader);
      ASSERT_EQ(walked.docs, expected.docs) << "segment " << s;
      ASSERT_EQ(exact_hits(walked.pruned), exact_hits(expected.pruned)) << "segment " << s;
      ASSERT_EQ(exact_hits(walked.unpruned), exact_hits(expected.unpruned)) << "segment " << s;
      ASSERT_EQ(walked, expected) << "segment " << s;
      const auto live = std::count_if(expected.docs.begin(), expected.docs.end(),
                                      [&](DocId doc) { return !is_deleted(v.models[s], doc); });
      ASSERT_EQ((*weight)->count(reader).value(), static_cast<uint32_t>(live)) << "segment " << s;
    }
  }
}

// Clauses left unbuilt hide no damage: a union beside them whose one built
// term's later postings blocks are overwritten still ends every walk with
// the data-corruption error.
TEST(BooleanQueryTest, ClausesLeftUnbuiltKeepTheDamageOfTheOthers) {
  TempFolder folder;
  const index::Index index = core::testing::open_index(folder.path());
  const index::Segment segment = core::testing::write_segment(index, random_notes(3000, 75));
  const schema::Term damaged = schema::Term::from_field_text(kBody, "w0");
  {
    auto reader = core::SegmentReader::open(segment);
    ASSERT_TRUE(reader.has_value());
    const termdict::TermInfo info =
        (*reader->inverted_index(kBody))->get_term_info(damaged).value().value();
    ASSERT_GT(info.doc_freq, 512u);
    core::testing::damage_postings_second_half(folder.path(), segment, kBody, info);
  }
  auto reader = core::SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value());
  std::vector<core::SegmentReader> readers = {*reader};
  auto generation = std::make_shared<const core::SearcherGeneration>(
      core::SearcherGeneration::from_segment_readers(readers, 1));
  auto searcher = core::Searcher::create(index, std::move(readers), generation, 10);
  ASSERT_TRUE(searcher.has_value());

  std::vector<BooleanQuery::Clause> word;
  word.emplace_back(Occur::kShould, term(kTitle, "nowhere"));
  word.emplace_back(Occur::kShould, std::make_unique<BoostQuery>(term(kBody, "w0"), 1.5f));
  word.emplace_back(Occur::kShould, std::make_unique<FuzzyTermQuery>(
                                        schema::Term::from_field_text(kBody, "w0"), 0, true,
                                        /*prefix=*/true));
  word.emplace_back(Occur::kShould, term(kBody, "nowhere"));
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::kMust, boolean(std::move(word)));
  clauses.emplace_back(Occur::kMustNot, term(kTag, "nowhere"));
  const std::unique_ptr<BooleanQuery> query = boolean(std::move(clauses));
  auto weight = query->weight(ScoringContext::enabled(*searcher, *searcher));
  ASSERT_TRUE(weight.has_value());
  const auto expect_corruption = [](const auto& result, const char* what) {
    ASSERT_FALSE(result.has_value()) << what;
    EXPECT_EQ(result.error().kind(), SkelvanError::Kind::kDataCorruption) << what;
  };
  expect_corruption((*weight)->for_each(*reader, [](DocId, Score) {}), "for_each");
  expect_corruption((*weight)->for_each_pruning(testing::kLowestScore, *reader,
                                                [](DocId, Score) { return testing::kLowestScore; }),
                    "for_each_pruning");
  expect_corruption(testing::segment_top(**weight, *reader, 10), "top 10");
}

class BooleanQueryCaseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder();
    index_ = new index::Index(core::testing::open_index(folder_->path()));
    ModelSegment model = random_notes(2000, 31);
    model.deleted.clear();
    vault_ = new ModelVault(write_vault(*index_, {std::move(model)}));
  }
  static void TearDownTestSuite() {
    delete vault_;
    delete index_;
    delete folder_;
  }

  const core::Searcher& searcher() const { return vault_->searcher; }
  const core::SegmentReader& reader() const { return searcher().segment_reader(0); }
  ScoringContext scoring() const { return ScoringContext::enabled(searcher(), searcher()); }
  ScoringContext no_scoring() const { return ScoringContext::disabled_from_searcher(searcher()); }

  // Every (document, score) of `query` in the segment.
  std::vector<Hit> hits(const Query& query, const ScoringContext& context) const {
    auto weight = query.weight(context);
    EXPECT_TRUE(weight.has_value());
    std::vector<Hit> out;
    EXPECT_TRUE((*weight)->for_each(reader(), [&](DocId doc, Score score) {
      out.push_back({score, doc});
    }));
    return out;
  }
  std::vector<Hit> hits(const Query& query) const { return hits(query, scoring()); }

  static inline TempFolder* folder_ = nullptr;
  static inline index::Index* index_ = nullptr;
  static inline ModelVault* vault_ = nullptr;
};

TEST_F(BooleanQueryCaseTest, NoClausesOrOnlyExcludedOnesMatchNothing) {
  std::vector<std::unique_ptr<BooleanQuery>> queries;
  queries.push_back(boolean({}));
  std::vector<BooleanQuery::Clause> one;
  one.emplace_back(Occur::kMustNot, term(kBody, "w0"));
  queries.push_back(boolean(std::move(one)));
  std::vector<BooleanQuery::Clause> two;
  two.emplace_back(Occur::kMustNot, term(kBody, "w0"));
  two.emplace_back(Occur::kMustNot, term(kBody, "w1"));
  queries.push_back(boolean(std::move(two)));
  for (const auto& query : queries) {
    SCOPED_TRACE(query->debug_string());
    EXPECT_EQ(query->count(searcher()).value(), 0u);
    EXPECT_TRUE(hits(*query).empty());
    auto weight = query->weight(scoring());
    int batches = 0;
    ASSERT_TRUE((*weight)->for_each_no_score(reader(), [&](std::span<const DocId> batch) {
      EXPECT_TRUE(batch.empty());
      ++batches;
    }));
    EXPECT_EQ(batches, 1) << "one empty batch";
  }
}

TEST_F(BooleanQueryCaseTest, OneClauseScoresLikeTheClauseWithItsBoost) {
  for (Occur occur : {Occur::kShould, Occur::kMust}) {
    std::vector<BooleanQuery::Clause> clauses;
    clauses.emplace_back(occur, term(kBody, "w3"));
    const BooleanQuery query(std::move(clauses));
    auto weight = query.weight(scoring());
    auto alone = term(kBody, "w3")->weight(scoring());
    auto scorer = (*weight)->scorer(reader(), 2.5f);
    auto alone_scorer = (*alone)->scorer(reader(), 2.5f);
    EXPECT_NE(dynamic_cast<TermScorer*>(scorer->get()), nullptr) << "no wrapper";
    size_t seen = 0;
    for (DocId d = (*scorer)->doc(); d != DOC_SET_END; d = (*scorer)->advance(), ++seen) {
      ASSERT_EQ((*alone_scorer)->doc(), d);
      ASSERT_EQ((*scorer)->score(), (*alone_scorer)->score());
      (*alone_scorer)->advance();
    }
    EXPECT_EQ((*alone_scorer)->doc(), DOC_SET_END);
    EXPECT_GT(seen, 0u);
  }
}

TEST_F(BooleanQueryCaseTest, OptionalClausesBesideRequiredOnesOnlyRaiseScores) {
  const std::vector<Hit> a = hits(*term(kBody, "w2"));
  const std::vector<Hit> b = hits(*term(kBody, "w5"));
  std::map<DocId, Score> b_scores;
  for (const Hit& hit : b) b_scores[hit.doc] = hit.score;
  auto query = [] {
    std::vector<BooleanQuery::Clause> clauses;
    clauses.emplace_back(Occur::kMust, term(kBody, "w2"));
    clauses.emplace_back(Occur::kShould, term(kBody, "w5"));
    return boolean(std::move(clauses));
  };
  const std::vector<Hit> scored = hits(*query());
  ASSERT_EQ(scored.size(), a.size());
  size_t in_both = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(scored[i].doc, a[i].doc);
    const auto found = b_scores.find(a[i].doc);
    in_both += found != b_scores.end();
    EXPECT_EQ(scored[i].score, found == b_scores.end() ? a[i].score : a[i].score + found->second);
  }
  EXPECT_GT(in_both, 0u);
  EXPECT_LT(in_both, a.size());

  const std::vector<Hit> unscored = hits(*query(), no_scoring());
  ASSERT_EQ(unscored.size(), a.size()) << "without scoring the optional clause is dropped";
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(unscored[i].doc, a[i].doc);
}

TEST_F(BooleanQueryCaseTest, ExcludedDocumentsLeaveTheOptionalOnes) {
  std::vector<std::vector<Hit>> parts = {hits(*term(kBody, "w4")), hits(*term(kBody, "w6")),
                                         hits(*term(kBody, "w1"))};
  std::map<DocId, Score> expected;
  for (size_t p = 0; p < 2; ++p) {
    for (const Hit& hit : parts[p]) expected[hit.doc] += hit.score;
  }
  for (const Hit& hit : parts[2]) expected.erase(hit.doc);
  auto query = [] {
    std::vector<BooleanQuery::Clause> clauses;
    clauses.emplace_back(Occur::kShould, term(kBody, "w4"));
    clauses.emplace_back(Occur::kShould, term(kBody, "w6"));
    clauses.emplace_back(Occur::kMustNot, term(kBody, "w1"));
    return boolean(std::move(clauses));
  };
  for (bool scoring_on : {true, false}) {
    const std::vector<Hit> got = hits(*query(), scoring_on ? scoring() : no_scoring());
    ASSERT_EQ(got.size(), expected.size());
    auto it = expected.begin();
    for (const Hit& hit : got) {
      EXPECT_EQ(hit.doc, it->first);
      EXPECT_EQ(hit.score, scoring_on ? it->second : 1.0f);
      ++it;
    }
  }
}

TEST_F(BooleanQueryCaseTest, RequiredClausesIntersectAndSum) {
  std::map<DocId, Score> first;
  for (const Hit& hit : hits(*term(kBody, "w0"))) first[hit.doc] = hit.score;
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::kMust, term(kBody, "w0"));
  clauses.emplace_back(Occur::kMust, term(kTitle, "title"));
  const std::vector<Hit> title = hits(*term(kTitle, "title"));
  std::vector<Hit> expected;
  for (const Hit& hit : title) {
    if (auto found = first.find(hit.doc); found != first.end()) {
      expected.push_back({found->second + hit.score, hit.doc});
    }
  }
  const std::vector<Hit> got = hits(BooleanQuery(std::move(clauses)));
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].doc, expected[i].doc);
    EXPECT_TRUE(close(got[i].score, expected[i].score));
  }
}

TEST_F(BooleanQueryCaseTest, PruningTakesBlockWandOnlyOverOptionalTermClausesWithFrequencies) {
  struct Case {
    std::vector<std::pair<Occur, std::pair<schema::Field, std::string>>> clauses;
    bool block_wand;
  };
  const Case cases[] = {
      {{{Occur::kShould, {kBody, "w0"}}, {Occur::kShould, {kBody, "w1"}}}, true},
      {{{Occur::kShould, {kBody, "w0"}}, {Occur::kShould, {kTitle, "title"}}}, true},
      {{{Occur::kShould, {kBody, "w0"}}, {Occur::kShould, {kBody, "absent"}}}, true},
      {{{Occur::kShould, {kBody, "w0"}}}, false},
      {{{Occur::kShould, {kBody, "w0"}}, {Occur::kShould, {kTag, "t0"}}}, false},
      {{{Occur::kShould, {kBody, "w0"}},
        {Occur::kShould, {kBody, "w1"}},
        {Occur::kMustNot, {kBody, "w2"}}},
       false},
      {{{Occur::kMust, {kBody, "w0"}}, {Occur::kShould, {kBody, "w1"}}}, false},
  };
  for (const Case& c : cases) {
    std::vector<BooleanWeight<SumWithCoordsCombiner>::ClauseWeight> weights;
    for (const auto& [occur, leaf] : c.clauses) {
      weights.emplace_back(occur, *term(leaf.first, leaf.second)->weight(scoring()));
    }
    const BooleanWeight<SumWithCoordsCombiner> weight(std::move(weights), true);
    auto joined = weight.complex_scorer<SumWithCoordsCombiner>(reader(), 1.0f);
    ASSERT_TRUE(joined.has_value());
    EXPECT_EQ(std::holds_alternative<std::vector<TermScorer>>(*joined), c.block_wand)
        << c.clauses.size() << " clauses, first " << c.clauses[0].second.second;

    // Either way the top hits are those of every document scored.
    std::vector<Hit> all;
    ASSERT_TRUE(weight.for_each(reader(), [&](DocId doc, Score score) {
      all.push_back({score, doc});
    }));
    testing::sort_hits(all);
    const std::vector<Hit> got = testing::segment_top(weight, reader(), 10).value();
    ASSERT_EQ(got.size(), std::min<size_t>(10, all.size()));
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(close(got[i].score, all[i].score));
  }
}

TEST_F(BooleanQueryCaseTest, Explanations) {
  auto query = [] {
    std::vector<BooleanQuery::Clause> clauses;
    clauses.emplace_back(Occur::kShould, term(kBody, "w2"));
    clauses.emplace_back(Occur::kMustNot, term(kBody, "w9"));
    clauses.emplace_back(Occur::kShould, term(kBody, "w3"));
    return boolean(std::move(clauses));
  };
  std::map<DocId, Score> w2;
  for (const Hit& hit : hits(*term(kBody, "w2"))) w2[hit.doc] = hit.score;
  std::map<DocId, Score> w9;
  for (const Hit& hit : hits(*term(kBody, "w9"))) w9[hit.doc] = hit.score;
  const std::vector<Hit> all = hits(*query());
  // A document of both optional clauses, and one of w3 alone.
  std::optional<Hit> both;
  std::optional<Hit> one;
  std::set<DocId> w3_docs;
  for (const Hit& hit : hits(*term(kBody, "w3"))) w3_docs.insert(hit.doc);
  for (const Hit& hit : all) {
    if (w2.contains(hit.doc) && w3_docs.contains(hit.doc) && !both) both = hit;
    if (!w2.contains(hit.doc) && !one) one = hit;
  }
  ASSERT_TRUE(both && one);
  auto weight = query()->weight(scoring());
  auto explained = (*weight)->explain(reader(), both->doc);
  ASSERT_TRUE(explained.has_value());
  EXPECT_EQ(explained->description(), "BooleanClause. sum of ...");
  EXPECT_EQ(explained->value(), both->score);
  ASSERT_EQ(explained->details().size(), 2u) << "both optional clauses, in clause order";
  EXPECT_EQ(explained->details()[0].value(), w2.at(both->doc));
  auto single = (*weight)->explain(reader(), one->doc);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->details().size(), 1u) << "a clause that does not match leaves no detail";

  auto unscored = query()->weight(no_scoring());
  auto plain = (*unscored)->explain(reader(), both->doc);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->description(), "BooleanQuery with no scoring");
  EXPECT_EQ(plain->value(), 1.0f);

  const DocId excluded = w9.begin()->first;
  auto refused = (*weight)->explain(reader(), excluded);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().to_string(), "An invalid argument was passed: 'Document #(" +
                                             std::to_string(excluded) + ") does not match'");
}

TEST(BooleanQueryBatchTest, BatchesOf64) {
  for (const auto& [matching, sizes] : std::vector<std::pair<uint32_t, std::vector<size_t>>>{
           {130, {64, 64, 2}}, {128, {64, 64, 0}}}) {
    // "x" in the first `matching` notes, "y" in every other one of them.
    ModelSegment model;
    for (DocId doc = 0; doc < 200; ++doc) {
      ModelDoc note;
      note[kBody] = {doc < matching ? "x" : "z"};
      if (doc < matching && doc % 2 == 0) note[kBody].push_back("y");
      model.docs.push_back(std::move(note));
    }
    TempFolder folder;
    const index::Index index = core::testing::open_index(folder.path());
    const ModelVault v = write_vault(index, {std::move(model)});
    std::vector<BooleanQuery::Clause> clauses;
    clauses.emplace_back(Occur::kShould, term(kBody, "x"));
    clauses.emplace_back(Occur::kShould, term(kBody, "y"));
    auto weight =
        BooleanQuery(std::move(clauses)).weight(ScoringContext::enabled(v.searcher, v.searcher));
    std::vector<size_t> got;
    ASSERT_TRUE((*weight)->for_each_no_score(
        v.searcher.segment_reader(0),
        [&](std::span<const DocId> batch) { got.push_back(batch.size()); }));
    EXPECT_EQ(got, sizes) << matching << " matching documents";
  }
}

TEST_F(BooleanQueryCaseTest, ClauseErrorsStopTheWeight) {
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::kShould, term(kBody, "w0"));
  clauses.emplace_back(Occur::kMust,
                       std::make_unique<TermQuery>(schema::Term::from_field_u64(kSize, 3),
                                                   IndexRecordOption::kWithFreqs));
  const BooleanQuery query(std::move(clauses));
  auto weight = query.weight(scoring());
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().to_string(), "Schema error: 'Field \"size\" is not indexed.'");
}

TEST(BooleanQueryTextTest, DebugTextCopiesAndTerms) {
  std::vector<BooleanQuery::Clause> inner;
  inner.emplace_back(Occur::kMust, term(kBody, "b"));
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::kShould, term(kBody, "a"));
  clauses.emplace_back(Occur::kMustNot, boolean(std::move(inner)));
  clauses.emplace_back(Occur::kMust, term(kTitle, "c"));
  const BooleanQuery query(std::move(clauses));
  const std::string a = term(kBody, "a")->debug_string();
  const std::string b = term(kBody, "b")->debug_string();
  const std::string c = term(kTitle, "c")->debug_string();
  const std::string expected = "BooleanQuery { subqueries: [(Should, " + a +
                               "), (MustNot, BooleanQuery { subqueries: [(Must, " + b +
                               ")] }), (Must, " + c + ")] }";
  EXPECT_EQ(query.debug_string(), expected);
  const std::unique_ptr<Query> copy = query.box_clone();
  EXPECT_EQ(copy->debug_string(), expected);
  EXPECT_NE(downcast_query<BooleanQuery>(*copy), nullptr);

  std::vector<std::string> visited;
  query.query_terms([&](const schema::Term& t, bool needs_positions) {
    EXPECT_FALSE(needs_positions);
    visited.push_back(t.debug_string());
  });
  EXPECT_EQ(visited,
            (std::vector<std::string>{schema::Term::from_field_text(kBody, "a").debug_string(),
                                      schema::Term::from_field_text(kBody, "b").debug_string(),
                                      schema::Term::from_field_text(kTitle, "c").debug_string()}));
}

}  // namespace
}  // namespace skelvan::query
