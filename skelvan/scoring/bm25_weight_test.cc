#include "skelvan/scoring/bm25_weight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "skelvan/fieldnorm/field_norms_table.h"
#include "skelvan/scoring/score.h"

namespace skelvan::scoring {
namespace {

using schema::Field;
using schema::Term;

// Float results against numbers worked out by hand in double precision.
void expect_close(Score actual, double expected) {
  EXPECT_NEAR(actual, expected, 2e-6 * std::max(1.0, std::abs(expected)));
}

TEST(ScoreTest, NextUpIsTheLibrarysNextFloatUp) {
  constexpr Score kInf = std::numeric_limits<Score>::infinity();
  const Score kMax = std::numeric_limits<Score>::max();
  const Score kTiny = std::numeric_limits<Score>::denorm_min();
  for (const Score score : {0.0f, -0.0f, kTiny, -kTiny, 1.0f, -1.0f, 0.3f, -2.5e-39f, 1.7e30f,
                            kMax, -kMax, kInf, -kInf, std::numeric_limits<Score>::min()}) {
    SCOPED_TRACE(score);
    EXPECT_EQ(std::bit_cast<uint32_t>(next_up(score)),
              std::bit_cast<uint32_t>(std::nextafter(score, kInf)));
  }
  EXPECT_TRUE(std::isnan(next_up(std::numeric_limits<Score>::quiet_NaN())));
}

TEST(Bm25WeightTest, Idf) {
  struct Case {
    uint64_t n, total;
    double expected;
  };
  for (const Case& c : {Case{0, 10, 3.0910425},         // ln 22
                        Case{10, 10, 0.0465200},        // ln(1 + 0.5 / 10.5)
                        Case{1, 1, 0.2876821},          // ln(1 + 0.5 / 1.5)
                        Case{1, 10, 1.9924302},         // ln(1 + 9.5 / 1.5)
                        Case{500, 1000, 0.6931472}}) {  // ln 2
    SCOPED_TRACE(c.n);
    expect_close(idf(c.n, c.total), c.expected);
  }
}

TEST(Bm25WeightTest, ScoresAgainstHandComputedValues) {
  // score = ln(1 + (N-n+0.5)/(n+0.5)) * 2.2 * tf / ((dl*0.75/avgdl + 0.25)*1.2 + tf)
  struct Case {
    uint64_t n, total;
    Score avg;
    uint8_t id;  // dl is the table's count of the id
    uint32_t tf;
    double expected;
  };
  const Case cases[] = {
      {1, 10, 10.0f, 10, 1, 1.9924302},       // dl = avgdl: cache 1.2, tf 1 gives the idf
      {1, 10, 10.0f, 20, 2, 2.1382177},       // cache 2.1, factor 2/4.1
      {0, 10, 4.0f, 2, 1, 3.8858819},         // cache 0.75
      {3, 1000, 7.5f, 45, 3, 4.0139297},      // id 45: dl 50
      {500, 1000, 120.0f, 60, 7, 1.3017642},  // id 60: dl 120 = avgdl
      {10, 10, 10.0f, 0, 1, 0.0787262},       // empty field: cache 0.3
      {2, 50, 3.25f, 255, 1, 1.18994e-08},    // the longest field
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n " << c.n << " id " << int(c.id) << " tf " << c.tf);
    const Bm25Weight weight = Bm25Weight::for_one_term(c.n, c.total, c.avg);
    if (c.expected < 1e-6) {
      EXPECT_NEAR(weight.score(c.id, c.tf), c.expected, 1e-12);
    } else {
      expect_close(weight.score(c.id, c.tf), c.expected);
    }
    // The explanation's value is the score itself, bit for bit.
    EXPECT_EQ(weight.explain(c.id, c.tf).value(), weight.score(c.id, c.tf));
  }
}

// Scores must come out bit for bit the same wherever they are computed (the
// term scorer, the block maxima, block-WAND), so the order of operations is
// pinned here: each value below differs from what any regrouping gives.
TEST(Bm25WeightTest, OrderOfOperationsBitForBit) {
  const auto f32 = [](uint32_t bits) { return std::bit_cast<Score>(bits); };
  const Score b = Bm25Weight::kB;
  const Score k1 = Bm25Weight::kK1;

  // cache[id] = (dl * B / avgdl + (1 - B)) * K1.
  struct CacheCase {
    Score avg;
    uint8_t id;
    uint32_t bits;
  };
  for (const CacheCase& c : {CacheCase{7.3f, 9, 0x3fb46d6b}, CacheCase{7.3f, 18, 0x40213a38},
                             CacheCase{7.3f, 174, 0x485cef49}, CacheCase{13.37f, 43, 0x40596001},
                             CacheCase{13.37f, 197, 0x4960063f}}) {
    SCOPED_TRACE(::testing::Message() << "avg " << c.avg << " id " << int(c.id));
    const Bm25Weight weight = Bm25Weight::for_one_term(1, 10, c.avg);
    EXPECT_EQ(weight.cache()[c.id], f32(c.bits));
    const auto dl = static_cast<Score>(fieldnorm::id_to_token_count(c.id));
    for (const Score regrouped :
         {(dl * (b / c.avg) + (1.0f - b)) * k1, (b * (dl / c.avg) + (1.0f - b)) * k1,
          (dl / c.avg * b + (1.0f - b)) * k1, dl * b * k1 / c.avg + (1.0f - b) * k1}) {
      EXPECT_NE(regrouped, f32(c.bits));
    }
  }

  // idf: N - n in u64, then f32; 1 is added before the logarithm.
  struct IdfCase {
    uint64_t n, total;
    uint32_t bits;
  };
  for (const IdfCase& c :
       {IdfCase{31516, 45266610, 0x40e8a251}, IdfCase{29691, 96303557, 0x410159b3}}) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(idf(c.n, c.total), f32(c.bits));
    const auto n = static_cast<Score>(c.n);
    EXPECT_NE(std::log(1.0f + ((static_cast<Score>(c.total) - n) + 0.5f) / (n + 0.5f)),
              f32(c.bits));
    EXPECT_NE(std::log1p((static_cast<Score>(c.total - c.n) + 0.5f) / (n + 0.5f)), f32(c.bits));
  }

  // score = weight * (tf / (cache + tf)), not (weight * tf) / (cache + tf).
  const Bm25Weight weight = Bm25Weight::for_one_term(3, 1000, 7.3f);
  EXPECT_EQ(weight.idf_explanation()->value(), f32(0x40b4fde3));
  EXPECT_EQ(weight.weight(), f32(0x41471747));
  EXPECT_EQ(weight.score(9, 1), f32(0x40a53fb5));
  EXPECT_EQ(weight.score(18, 11), f32(0x4121fdfa));
  EXPECT_NE(weight.weight() * 11.0f / (weight.cache()[18] + 11.0f), f32(0x4121fdfa));
}

TEST(Bm25WeightTest, CacheWeightAndMaximum) {
  const Bm25Weight weight = Bm25Weight::for_one_term(5, 100, 20.0f);
  expect_close(weight.weight(), 2.9103724 * 2.2);
  EXPECT_EQ(weight.average_fieldnorm(), 20.0f);
  EXPECT_EQ(weight.cache()[20], 1.2f);  // dl = avgdl
  EXPECT_EQ(weight.cache()[0], 0.25f * 1.2f);
  for (size_t id = 1; id < 256; ++id) ASSERT_LT(weight.cache()[id - 1], weight.cache()[id]);

  // Id 255 with a term frequency of its own count, 2,013,265,944.
  expect_close(weight.max_score(), 6.1270998);
  EXPECT_EQ(weight.max_score(), weight.score(255, 2'013'265'944));
  // A field holds the term at most as often as it has tokens: within that,
  // no score of a field up to a few hundred thousand tokens goes above the
  // maximum (for longer fields the scores differ only by float rounding).
  for (uint32_t id = 1; id < 160; id += 3) {
    const uint32_t length = fieldnorm::id_to_token_count(static_cast<uint8_t>(id));
    for (const uint32_t tf : {1u, length / 2 + 1, length}) {
      ASSERT_LE(weight.score(static_cast<uint8_t>(id), tf), weight.max_score()) << id;
    }
  }
}

TEST(Bm25WeightTest, BoostScalesScoresAndKeepsTheCache) {
  const Bm25Weight weight = Bm25Weight::for_one_term(3, 40, 6.0f);
  const Bm25Weight boosted = weight.boost_by(2.0f);
  EXPECT_EQ(boosted.weight(), weight.weight() * 2.0f);
  EXPECT_EQ(boosted.cache(), weight.cache());
  EXPECT_EQ(boosted.average_fieldnorm(), weight.average_fieldnorm());
  // The copy explains with the same idf detail.
  EXPECT_EQ(boosted.idf_explanation()->to_pretty_string(),
            weight.idf_explanation()->to_pretty_string());
  EXPECT_EQ(boosted.explain(6, 2).details()[1].to_pretty_string(),
            weight.explain(6, 2).details()[1].to_pretty_string());
  for (const uint8_t id : {0, 6, 50, 255}) {
    for (const uint32_t tf : {1u, 2u, 17u}) {
      EXPECT_EQ(boosted.score(id, tf), weight.score(id, tf) * 2.0f);
    }
  }
}

TEST(Bm25WeightTest, WithoutExplanationTheNumbersAreTheSame) {
  const Bm25Weight full = Bm25Weight::for_one_term(7, 300, 11.5f);
  const Bm25Weight bare = Bm25Weight::for_one_term_without_explain(7, 300, 11.5f);
  EXPECT_FALSE(bare.idf_explanation().has_value());
  EXPECT_EQ(bare.weight(), full.weight());
  EXPECT_EQ(bare.cache(), full.cache());
  EXPECT_EQ(bare.max_score(), full.max_score());
  // The idf detail is left out.
  const Explanation explanation = bare.explain(12, 2);
  ASSERT_EQ(explanation.details().size(), 2u);
  EXPECT_EQ(explanation.details()[0].description(), "(K1+1)");
  EXPECT_EQ(explanation.details()[1].description(),
            "freq / (freq + k1 * (1 - b + b * dl / avgdl))");
}

TEST(Bm25WeightTest, AWeightFromAnIdfExplanation) {
  // The weight of a search that needs no scores: idf 1, average length 1.
  const Bm25Weight unscored =
      Bm25Weight::from_idf_explanation(Explanation("<no score>", 1.0f), 1.0f);
  EXPECT_EQ(unscored.weight(), 2.2f);
  EXPECT_EQ(unscored.cache()[1], (1.0f * 0.75f / 1.0f + 0.25f) * 1.2f);
  EXPECT_EQ(unscored.score(1, 1), 1.0f);
  EXPECT_EQ(unscored.idf_explanation()->description(), "<no score>");
}

TEST(Bm25WeightTest, ExplanationText) {
  // n 1 of N 10, avgdl 10, a document of 20 tokens holding the term twice.
  const Bm25Weight weight = Bm25Weight::for_one_term(1, 10, 10.0f);
  const Explanation explanation = weight.explain(20, 2);
  EXPECT_EQ(explanation.to_pretty_string(),
            "2.1382177 = TermQuery, product of...\n"
            "  2.2 = (K1+1)\n"
            "  1.9924302 = idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))\n"
            "    1 = n, number of docs containing this term\n"
            "    10 = N, total number of docs\n"
            "  0.48780483 = freq / (freq + k1 * (1 - b + b * dl / avgdl))\n"
            "    2 = freq, occurrences of term within document\n"
            "    1.2 = k1, term saturation parameter\n"
            "    0.75 = b, length normalization parameter\n"
            "    20 = dl, length of field\n"
            "    10 = avgdl, average length of field\n");
  EXPECT_TRUE(explanation.context().empty());
}

// Statistics from fixed numbers; records the calls made, and can fail one.
class FixedStatistics final : public Bm25StatisticsProvider {
 public:
  enum class Fail { kNone, kTokens, kDocs, kDocFreq };

  FixedStatistics(uint64_t tokens, uint64_t docs, std::vector<uint64_t> doc_freqs,
                  Fail fail = Fail::kNone)
      : tokens_(tokens), docs_(docs), doc_freqs_(std::move(doc_freqs)), fail_(fail) {}

  SkelvanResult<uint64_t> total_num_tokens(Field field) const override {
    calls_.push_back("tokens " + std::to_string(field.field_id()));
    if (fail_ == Fail::kTokens) return std::unexpected(SkelvanError::internal_error("tokens"));
    return tokens_;
  }
  SkelvanResult<uint64_t> total_num_docs() const override {
    calls_.push_back("docs");
    if (fail_ == Fail::kDocs) return std::unexpected(SkelvanError::internal_error("docs"));
    return docs_;
  }
  SkelvanResult<uint64_t> doc_freq(const Term& term) const override {
    const std::string word(*term.as_str());
    calls_.push_back("doc_freq " + word);
    if (fail_ == Fail::kDocFreq) return std::unexpected(SkelvanError::field_not_found(word));
    return doc_freqs_.at(calls_.size() - 3);
  }

  const std::vector<std::string>& calls() const { return calls_; }

 private:
  uint64_t tokens_;
  uint64_t docs_;
  std::vector<uint64_t> doc_freqs_;  // answered in the order asked
  Fail fail_;
  mutable std::vector<std::string> calls_;
};

TEST(Bm25WeightTest, ForOneTermFromStatistics) {
  const FixedStatistics statistics(/*tokens=*/100, /*docs=*/10, {1});
  const std::vector<Term> terms = {Term::from_field_text(Field(2), "note")};
  auto weight = Bm25Weight::for_terms(statistics, terms);
  ASSERT_TRUE(weight.has_value());
  EXPECT_EQ(statistics.calls(), (std::vector<std::string>{"tokens 2", "docs", "doc_freq note"}));

  const Bm25Weight expected = Bm25Weight::for_one_term(1, 10, 10.0f);
  EXPECT_EQ(weight->weight(), expected.weight());
  EXPECT_EQ(weight->cache(), expected.cache());
  EXPECT_EQ(weight->idf_explanation()->details().size(), 2u);
}

TEST(Bm25WeightTest, TheTermsOfAPhraseSumTheirIdfs) {
  const FixedStatistics statistics(/*tokens=*/325, /*docs=*/50, {2, 7});
  const std::vector<Term> terms = {Term::from_field_text(Field(0), "quick"),
                                   Term::from_field_text(Field(0), "fox")};
  auto weight = Bm25Weight::for_terms(statistics, terms);
  ASSERT_TRUE(weight.has_value());
  EXPECT_EQ(statistics.calls(),
            (std::vector<std::string>{"tokens 0", "docs", "doc_freq quick", "doc_freq fox"}));
  EXPECT_EQ(weight->average_fieldnorm(), 6.5f);

  const Explanation idf_explanation = *weight->idf_explanation();
  EXPECT_EQ(idf_explanation.description(), "idf");
  EXPECT_TRUE(idf_explanation.details().empty());
  EXPECT_EQ(idf_explanation.value(), 0.0f + idf(2, 50) + idf(7, 50));
  expect_close(idf_explanation.value(), 3.0155349 + 1.9169226);
  EXPECT_EQ(weight->weight(), idf_explanation.value() * 2.2f);
}

TEST(Bm25WeightTest, StatisticsErrorsAreReturnedInCallOrder) {
  const std::vector<Term> terms = {Term::from_field_text(Field(1), "a")};
  {
    const FixedStatistics failing(10, 5, {1}, FixedStatistics::Fail::kTokens);
    auto weight = Bm25Weight::for_terms(failing, terms);
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().text(), "tokens");
    EXPECT_EQ(failing.calls().size(), 1u);
  }
  {
    const FixedStatistics failing(10, 5, {1}, FixedStatistics::Fail::kDocs);
    auto weight = Bm25Weight::for_terms(failing, terms);
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().text(), "docs");
    EXPECT_EQ(failing.calls().size(), 2u);
  }
  {
    const FixedStatistics failing(10, 5, {1}, FixedStatistics::Fail::kDocFreq);
    auto weight = Bm25Weight::for_terms(failing, terms);
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().kind(), SkelvanError::Kind::kFieldNotFound);
  }
}

// A block's maximum pair is chosen when its segment is written, under that
// segment's average length; a search over several segments scores with
// another average. The bound must still cover every document of the block,
// and with equal averages be the best document's score bit for bit.
TEST(Bm25WeightTest, BlockMaximaBoundEveryDocumentUnderAnyAverage) {
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    const Score segment_average = 1.0f + static_cast<Score>(rng() % 4000) / 8.0f;
    const Score search_average =
        round % 4 == 0 ? segment_average : 1.0f + static_cast<Score>(rng() % 4000) / 8.0f;
    struct Pair {
      uint8_t id;
      uint32_t tf;
    };
    std::vector<Pair> block(128);
    for (Pair& p : block) {
      p.id = static_cast<uint8_t>(rng() % 256);
      p.tf = 1 + (rng() % 8 == 0 ? rng() % 600 : rng() % 4);
    }
    // The writer's choice: the highest factor under the segment's average,
    // the later of equal ones, with the frequency stored up to 255.
    const Bm25Weight segment = Bm25Weight::for_one_term_without_explain(1, 1, segment_average);
    size_t best = 0;
    for (size_t i = 1; i < block.size(); ++i) {
      if (segment.tf_factor(block[i].id, block[i].tf) >=
          segment.tf_factor(block[best].id, block[best].tf)) {
        best = i;
      }
    }
    const uint32_t stored_tf = block[best].tf >= 255 ? UINT32_MAX : block[best].tf;

    const Bm25Weight search = Bm25Weight::for_one_term(3, 100, search_average).boost_by(1.5f);
    const Score bound = search.block_max_score(block[best].id, stored_tf, segment_average);
    for (const Pair& p : block) {
      ASSERT_LE(search.score(p.id, p.tf), bound)
          << "averages " << segment_average << " and " << search_average;
    }
    if (search_average == segment_average && stored_tf == block[best].tf) {
      EXPECT_EQ(bound, search.score(block[best].id, block[best].tf));
    }
  }
}

TEST(Bm25WeightTest, BlockMaximumWithoutAUsableAverageIsUnbounded) {
  const Bm25Weight search = Bm25Weight::for_one_term(3, 100, 20.0f);
  EXPECT_EQ(search.block_max_score(10, 2, 0.0f), search.max_score());
  EXPECT_EQ(search.block_max_score(10, 2, std::nanf("")), search.max_score());
}

using Bm25WeightDeathTest = ::testing::Test;

TEST(Bm25WeightDeathTest, TermsMustBeGivenAndShareOneField) {
  const FixedStatistics statistics(10, 5, {1, 1});
  EXPECT_DEATH((void)Bm25Weight::for_terms(statistics, {}), "Bm25 requires at least one term");
  const std::vector<Term> mixed = {Term::from_field_text(Field(0), "a"),
                                   Term::from_field_text(Field(1), "b")};
  EXPECT_DEATH((void)Bm25Weight::for_terms(statistics, mixed),
               "All terms must belong to the same field.");
}

}  // namespace
}  // namespace skelvan::scoring
