/*
 * Checks the re-ranking at three levels: the two factors as plain functions, rerank over a small
 * index, and RankedHits drawn one hit at a time. The index tests write notes with chosen
 * modification times, open the vault, collect hits from a searcher and re-rank those same hits
 * against that searcher, since an address has meaning only there. Backlink callbacks record how
 * often they are asked, which shows how much work the ranking did as well as its order.
 */
#include "search/rerank.h"

#include <gtest/gtest.h>

#include <map>

#include "search/indexed_vault_testing.h"
#include "skelvan/collector/search.h"
#include "skelvan/collector/top_docs.h"
#include "skelvan/query/all_query.h"
#include "skelvan/query/term_query.h"

namespace velmo::search {
namespace {

constexpr int64_t kNow = 1771421400;
constexpr int64_t kDay = 86400;

TEST(RerankFactorsTest, RecencyAndBacklinks) {
  EXPECT_EQ(recency_factor(kNow, kNow), 2.0f);
  EXPECT_EQ(recency_factor(kNow, kNow + 5 * kDay), 2.0f);  // changed "in the future"
  EXPECT_EQ(recency_factor(kNow, kNow - 30 * kDay), 1.5f);
  EXPECT_FLOAT_EQ(recency_factor(kNow, kNow - 90 * kDay), 1.25f);
  // Time 0 is what a note without a modification time gets: about 20,500 days before kNow, so
  // roughly 1 + 1/684, or 1.0015.
  EXPECT_LT(recency_factor(kNow, 0), 1.01f);
  EXPECT_EQ(backlink_factor(0), 1.0f);
  EXPECT_FLOAT_EQ(backlink_factor(10), 1.5f);
  EXPECT_EQ(backlink_factor(20), 2.0f);
  EXPECT_EQ(backlink_factor(40), 2.0f);
}

// Five notes that match alike (score 1): a future note counts as changed
// just now, 40 links weigh as much as 20, and the factors multiply.
TEST(RerankTest, EqualScoresByRecencyThenBacklinks) {
  testing::IndexedVault vault;
  vault.write("old.md", "same words", kNow - 300 * kDay);
  vault.write("recent.md", "same words", kNow - 1 * kDay);
  vault.write("linked.md", "same words", kNow - 300 * kDay);
  vault.write("very-linked.md", "same words", kNow - 300 * kDay);
  vault.write("future.md", "same words", kNow + 10 * kDay);
  Indexer& indexer = vault.open();
  const skelvan::core::Searcher searcher = indexer.reader().searcher();
  auto hits = skelvan::collector::search(searcher, skelvan::query::AllQuery(),
                                         skelvan::collector::TopDocs::with_limit(10));
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 5u);

  const std::map<std::string, uint64_t, std::less<>> links = {{"linked.md", 3},
                                                              {"very-linked.md", 40}};
  std::vector<std::string> asked;
  const BacklinkCount backlinks = [&](std::string_view path) -> uint64_t {
    // The view points into a buffer that is reused for the next hit, so the path has to be copied
    // to outlast the call.
    asked.emplace_back(path);
    const auto it = links.find(path);
    return it == links.end() ? 0 : it->second;
  };
  const std::vector<RankedHit> ranked = rerank(searcher, *hits, backlinks, kNow);
  ASSERT_EQ(ranked.size(), 5u);
  EXPECT_EQ(asked.size(), 5u);

  std::vector<std::pair<std::string, float>> order;
  for (const RankedHit& hit : ranked) {
    auto doc = searcher.store_readers()[hit.address.segment_ord].get(hit.address.doc_id);
    ASSERT_TRUE(doc.has_value());
    const auto* path = doc->get_first(indexer.schema().path);
    ASSERT_NE(path, nullptr);
    order.emplace_back(path->as_str(), hit.score);
  }
  // 300 days give 1 + 1/11, about 1.091. Doubled by the capped 40 links that is 2.18, ahead of the
  // future note's 2.0, while three links reach only about 1.25.
  const float old = recency_factor(kNow, kNow - 300 * kDay);
  EXPECT_EQ(order, (std::vector<std::pair<std::string, float>>{
                       {"very-linked.md", old * 2.0f},
                       {"future.md", 2.0f},
                       {"recent.md", recency_factor(kNow, kNow - kDay)},
                       {"linked.md", old * 1.15f},
                       {"old.md", old},
                   }));
  EXPECT_EQ(ranked[0].modified_at, kNow - 300 * kDay);
  // Only the age is clamped for a future note; the time reported with the hit stays as indexed.
  EXPECT_EQ(ranked[1].modified_at, kNow + 10 * kDay);
}

// Thirty notes of varied scores, ages and backlink counts (ties among
// them): the hits given one at a time come in the order of a plain
// stable sort of score × recency × backlinks, and taking the first few
// asks for the backlinks of fewer notes than taking all.
TEST(RerankTest, OneAtATimeInTheOrderOfTheFullSort) {
  testing::IndexedVault vault;
  std::map<std::string, uint64_t, std::less<>> links;
  for (int i = 0; i < 30; ++i) {
    std::string text;
    // The <= gives every note at least one "word", so the term query below matches all thirty.
    for (int k = 0; k <= i % 7; ++k) text += "word ";
    for (int k = 0; k < i % 4; ++k) text += "filler text ";
    const std::string path = "n" + std::to_string(i) + ".md";
    vault.write(path, text, kNow - (i % 5) * 10 * kDay);
    links[path] = static_cast<uint64_t>((i * 7) % 45);
  }
  Indexer& indexer = vault.open();
  const skelvan::core::Searcher searcher = indexer.reader().searcher();
  size_t asked = 0;
  const BacklinkCount backlinks = [&](std::string_view path) -> uint64_t {
    ++asked;
    const auto it = links.find(path);
    return it == links.end() ? 0 : it->second;
  };
  const skelvan::query::TermQuery word(
      skelvan::schema::Term::from_field_text(indexer.schema().body, "word"),
      skelvan::schema::IndexRecordOption::kWithFreqs);
  const skelvan::query::AllQuery all;
  for (const skelvan::query::Query* query : {static_cast<const skelvan::query::Query*>(&word),
                                             static_cast<const skelvan::query::Query*>(&all)}) {
    auto hits =
        skelvan::collector::search(searcher, *query, skelvan::collector::TopDocs::with_limit(200));
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 30u);

    // The model: every hit scored from its stored document, then sorted.
    std::vector<RankedHit> expected;
    for (const auto& [score, address] : *hits) {
      auto doc = searcher.store_readers()[address.segment_ord].get(address.doc_id);
      ASSERT_TRUE(doc.has_value());
      const std::string path = doc->get_first(indexer.schema().path)->as_str();
      const int64_t modified = doc->get_first(indexer.schema().modified_at)->as_i64();
      // Multiplied in the same order as the ranking does it: float products can round differently
      // when regrouped, and the scores are compared exactly.
      expected.push_back({score * recency_factor(kNow, modified) * backlink_factor(links.at(path)),
                          address, modified});
    }
    // Stability matters for ties: under the all query n5 and n10 both score 1 × 2.0 × 2.0, and
    // must keep their collected order.
    std::ranges::stable_sort(
        expected, [](const RankedHit& a, const RankedHit& b) { return a.score > b.score; });

    asked = 0;
    EXPECT_EQ(rerank(searcher, *hits, backlinks, kNow), expected);
    EXPECT_EQ(asked, 30u);

    asked = 0;
    RankedHits one_at_a_time(searcher, *hits, backlinks, kNow);
    // Under the all query the six notes changed at kNow have a partial score of 2.0; doubled, it
    // is not below the best full score of 4.0, so all six are completed. Notes ten days old have
    // 1.75, doubled 3.5, and stay unread.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(one_at_a_time.next(), expected[i]) << i;
    EXPECT_LE(asked, 30u);
    if (query == &word) {
      EXPECT_LT(asked, 30u);
    }
  }
}

}  // namespace
}  // namespace velmo::search
