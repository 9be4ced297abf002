#include "skelvan/collector/top_n_computer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "skelvan/error/doc_address.h"

namespace skelvan::collector {
namespace {

using Candidate = ComparableDoc<uint32_t>;
constexpr Score kNaN = std::numeric_limits<Score>::quiet_NaN();

// Every candidate kept and sorted: higher score first, then the smaller
// doc, not-a-number scores last.
std::vector<Candidate> full_sort(std::vector<Candidate> all, size_t top_n) {
  std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    if (std::isnan(a.score) || std::isnan(b.score)) {
      return std::isnan(a.score) == std::isnan(b.score) ? a.doc < b.doc : !std::isnan(a.score);
    }
    return a.score != b.score ? a.score > b.score : a.doc < b.doc;
  });
  if (all.size() > top_n) all.resize(top_n);
  return all;
}

TEST(TopNComputerTest, EqualsAFullSortWithTiesAndNaN) {
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    const size_t top_n = 1 + rng() % 300;
    const size_t pushes = rng() % (5 * top_n + 10);
    const uint32_t distinct_scores = 1 + rng() % 20;  // few values: many ties
    const bool with_nan = round % 3 == 0;
    SCOPED_TRACE(::testing::Message() << "top_n " << top_n << ", pushes " << pushes);
    // Documents come in ascending order, as a segment's walk gives them.
    std::vector<Candidate> all;
    TopNComputer<uint32_t> computer(top_n);
    for (uint32_t doc = 0; doc < pushes; ++doc) {
      const Score score =
          with_nan && rng() % 5 == 0 ? kNaN : static_cast<Score>(rng() % distinct_scores) - 5.0f;
      all.push_back({score, doc});
      computer.push(score, doc);
      if (computer.threshold()) {
        ASSERT_FALSE(std::isnan(*computer.threshold()));
      }
    }
    // The same candidates in blocks of 0 to 40: the same threshold after
    // each block, the same result.
    TopNComputer<uint32_t> by_blocks(top_n);
    TopNComputer<uint32_t> one_by_one(top_n);
    for (size_t at = 0; at < all.size();) {
      const size_t n = std::min<size_t>(rng() % 41, all.size() - at);
      std::vector<Score> scores;
      std::vector<uint32_t> docs;
      for (size_t i = at; i < at + n; ++i) {
        scores.push_back(all[i].score);
        docs.push_back(all[i].doc);
        one_by_one.push(all[i].score, all[i].doc);
      }
      by_blocks.push_block(scores, docs);
      ASSERT_EQ(by_blocks.threshold(), one_by_one.threshold());
      at += n;
    }
    // Unsorted, the same candidates.
    std::vector<Candidate> unsorted = std::move(one_by_one).into_vec();
    std::vector<Candidate> best = full_sort(all, top_n);
    const auto by_doc = [](const Candidate& a, const Candidate& b) { return a.doc < b.doc; };
    std::ranges::sort(unsorted, by_doc);
    std::ranges::sort(best, by_doc);
    ASSERT_EQ(unsorted.size(), best.size());
    for (size_t i = 0; i < best.size(); ++i) EXPECT_EQ(unsorted[i].doc, best[i].doc);
    const std::vector<Candidate> blocked = std::move(by_blocks).into_sorted_vec();
    const std::vector<Candidate> got = std::move(computer).into_sorted_vec();
    ASSERT_EQ(blocked.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(blocked[i].doc, got[i].doc) << "rank " << i;
    }
    const std::vector<Candidate> expected = full_sort(all, top_n);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].doc, expected[i].doc) << "rank " << i;
      EXPECT_TRUE(got[i].score == expected[i].score ||
                  (std::isnan(got[i].score) && std::isnan(expected[i].score)));
    }
  }
}

// The cuts compare candidates by one integer: it must order
// every pair as ranks_before does, the floats' corners included.
TEST(TopNComputerTest, TheIntegerRankOrdersAsRanksBefore) {
  constexpr Score kInf = std::numeric_limits<Score>::infinity();
  const std::vector<Score> scores = {-kInf,
                                     -std::numeric_limits<Score>::max(),
                                     -1.5f,
                                     -std::numeric_limits<Score>::denorm_min(),
                                     -0.0f,
                                     0.0f,
                                     std::numeric_limits<Score>::denorm_min(),
                                     std::numeric_limits<Score>::min(),
                                     1.0f,
                                     std::nextafter(1.0f, 2.0f),
                                     std::numeric_limits<Score>::max(),
                                     kInf,
                                     kNaN,
                                     -kNaN};
  const std::vector<uint32_t> docs = {0, 1, 7, UINT32_MAX - 1, UINT32_MAX};
  for (const Score sa : scores) {
    for (const Score sb : scores) {
      for (const uint32_t da : docs) {
        for (const uint32_t db : docs) {
          const Candidate a{sa, da};
          const Candidate b{sb, db};
          ASSERT_EQ(RanksBefore<uint32_t>()(a, b), ranks_before(a, b))
              << sa << "/" << da << " against " << sb << "/" << db;
          // The same documents in segments before, at and after each other.
          for (const uint32_t segment : {0u, 1u, UINT32_MAX}) {
            const ComparableDoc<DocAddress> x{sa, DocAddress{1, da}};
            const ComparableDoc<DocAddress> y{sb, DocAddress{segment, db}};
            ASSERT_EQ(RanksBefore<DocAddress>()(x, y), ranks_before(x, y))
                << sa << "/1/" << da << " against " << sb << "/" << segment << "/" << db;
          }
        }
      }
    }
  }
}

// The selection of a cut, against the library's: the same candidate at
// `nth`, the same ones before it, whatever order they come in.
TEST(TopNComputerTest, PlacingTheNthBestMatchesTheLibrarysSelection) {
  std::mt19937 rng(7);
  const auto orders = {"random", "ascending", "descending", "one score", "organ pipe"};
  for (const std::string order : orders) {
    for (const size_t size : {1, 2, 17, 40, 401, 1000}) {
      std::vector<Candidate> candidates;
      for (uint32_t doc = 0; doc < size; ++doc) {
        Score score = static_cast<Score>(rng() % 50);
        if (order == "ascending") score = static_cast<Score>(doc);
        if (order == "descending") score = -static_cast<Score>(doc);
        if (order == "one score") score = 1.0f;
        if (order == "organ pipe") score = static_cast<Score>(std::min<size_t>(doc, size - doc));
        if (order == "random" && rng() % 10 == 0) score = kNaN;
        candidates.push_back({score, doc});
      }
      if (order == "random") std::ranges::shuffle(candidates, rng);
      for (size_t nth = 0; nth < size; nth += 1 + size / 13) {
        SCOPED_TRACE(::testing::Message() << order << ", size " << size << ", nth " << nth);
        std::vector<Candidate> placed = candidates;
        place_nth_best(placed, nth);
        std::vector<Candidate> expected = candidates;
        std::ranges::nth_element(expected, expected.begin() + static_cast<std::ptrdiff_t>(nth),
                                 ranks_before<uint32_t>);
        ASSERT_EQ(placed[nth].doc, expected[nth].doc);
        const auto by_doc = [](const Candidate& a, const Candidate& b) { return a.doc < b.doc; };
        std::sort(placed.begin(), placed.begin() + static_cast<std::ptrdiff_t>(nth), by_doc);
        std::sort(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(nth), by_doc);
        for (size_t i = 0; i < nth; ++i) ASSERT_EQ(placed[i].doc, expected[i].doc);
      }
    }
  }
  // A merge's candidates: documents of several segments, ties across them.
  for (const size_t size : {3, 60, 1000}) {
    std::vector<ComparableDoc<DocAddress>> candidates;
    for (uint32_t i = 0; i < size; ++i) {
      candidates.push_back({static_cast<Score>(rng() % 7), DocAddress{i % 5, i / 5}});
    }
    std::ranges::shuffle(candidates, rng);
    for (size_t nth = 0; nth < size; nth += 1 + size / 7) {
      std::vector<ComparableDoc<DocAddress>> placed = candidates;
      place_nth_best(placed, nth);
      std::vector<ComparableDoc<DocAddress>> expected = candidates;
      std::ranges::nth_element(expected, expected.begin() + static_cast<std::ptrdiff_t>(nth),
                               ranks_before<DocAddress>);
      ASSERT_EQ(placed[nth], expected[nth]) << "size " << size << ", nth " << nth;
    }
  }
}

TEST(TopNComputerTest, TwiceTheLimitFillsTheBufferAndTheNextPushCuts) {
  const size_t top_n = 4;
  TopNComputer<uint32_t> computer(top_n);
  // Eight pushes, scores 1..8: no cut, no threshold.
  for (uint32_t doc = 0; doc < 2 * top_n; ++doc) computer.push(static_cast<Score>(doc + 1), doc);
  EXPECT_FALSE(computer.threshold().has_value());
  // The ninth cuts to 8, 7, 6, 5; the best dropped score, 4, is the
  // threshold; the candidate is kept although it scores below it.
  computer.push(0.5f, 8);
  ASSERT_TRUE(computer.threshold().has_value());
  EXPECT_EQ(*computer.threshold(), 4.0f);
  // Below the threshold: refused; equal to it, after the dropped doc 3:
  // refused too, since it ranks after that one.
  computer.push(3.9f, 9);
  computer.push(4.0f, 10);
  EXPECT_EQ(std::move(computer).into_sorted_vec(),
            (std::vector<Candidate>{{8, 7}, {7, 6}, {6, 5}, {5, 4}}));

  // Exactly 2 × top_n pushes keep everything needed: the same result as
  // a full sort.
  TopNComputer<uint32_t> exact(top_n);
  for (uint32_t doc = 0; doc < 2 * top_n; ++doc) exact.push(static_cast<Score>(doc % 3), doc);
  EXPECT_EQ(std::move(exact).into_sorted_vec(),
            (std::vector<Candidate>{{2, 2}, {2, 5}, {1, 1}, {1, 4}}));
}

TEST(TopNComputerTest, AnEqualThresholdKeepsTheSmallerDocFirst) {
  TopNComputer<uint32_t> computer(1);
  for (uint32_t doc = 0; doc < 10; ++doc) computer.push(1.0f, doc);
  EXPECT_EQ(std::move(computer).into_sorted_vec(), (std::vector<Candidate>{{1.0f, 0}}));
}

// A merge offers each segment's hits best first, so a doc before the one
// that set the threshold may still come, and with the threshold's score it
// ranks among the best.
TEST(TopNComputerTest, AnEqualScoreBeforeTheDroppedDocIsStillTaken) {
  TopNComputer<uint32_t> computer(2);
  for (uint32_t doc = 5; doc <= 9; ++doc) computer.push(1.0f, doc);  // cuts at doc 9
  ASSERT_EQ(computer.threshold(), 1.0f);
  computer.push(1.0f, 2);
  computer.push(1.0f, 8);
  EXPECT_EQ(std::move(computer).into_sorted_vec(), (std::vector<Candidate>{{1.0f, 2}, {1.0f, 5}}));
}

TEST(TopNComputerTest, AddressesRankBySegmentThenDoc) {
  TopNComputer<DocAddress> computer(3);
  computer.push(1.0f, DocAddress{1, 0});
  computer.push(1.0f, DocAddress{0, 9});
  computer.push(2.0f, DocAddress{2, 5});
  computer.push(1.0f, DocAddress{1, 1});
  const auto got = std::move(computer).into_sorted_vec();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].doc, (DocAddress{2, 5}));
  EXPECT_EQ(got[1].doc, (DocAddress{0, 9}));
  EXPECT_EQ(got[2].doc, (DocAddress{1, 0}));
}

TEST(TopNComputerTest, OnlyNaNScoresSetNoThreshold) {
  TopNComputer<uint32_t> computer(2);
  for (uint32_t doc = 0; doc < 50; ++doc) computer.push(kNaN, doc);
  EXPECT_FALSE(computer.threshold().has_value());
  computer.push(-1.0f, 50);  // a number still enters
  const auto got = std::move(computer).into_sorted_vec();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].doc, 50u);
  EXPECT_EQ(got[1].doc, 0u);
  EXPECT_TRUE(std::isnan(got[1].score));
}

}  // namespace
}  // namespace skelvan::collector
