// The simple doc sets and scorers against the walks they must give: bit-set
// doc sets, built at once or gathered on first use, against a sorted list
// under random seeks, the all-documents
// scorer's whole buffers, the default bodies' counts, the scores of the
// constant, boost and empty scorers, and the type tags joins specialise on.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/query/all_scorer.h"
#include "skelvan/query/bit_set_doc_set.h"
#include "skelvan/query/boost_scorer.h"
#include "skelvan/query/const_scorer.h"
#include "skelvan/query/empty_scorer.h"
#include "skelvan/query/union_scorer.h"

namespace skelvan::query {
namespace {

// Callers keep the ids below max_value, which is itself outside the range: a maximum of 7 covers
// ids 0 to 6.
common::BitSet bit_set_of(uint32_t max_value, const std::vector<DocId>& ids) {
  common::BitSet set = common::BitSet::with_max_value(max_value);
  for (DocId id : ids) set.insert(id);
  return set;
}

// The doc set of `ids`, built from its bit set at once or, with
// `deferred`, gathered when first asked.
BitSetDocSet eager_or_deferred(uint32_t max_value, const std::vector<DocId>& ids, bool deferred) {
  if (!deferred) return BitSetDocSet(bit_set_of(max_value, ids));
  // The lambda copies max_value and ids because it runs only when the doc set is first asked,
  // after this function has returned and its parameters are gone.
  return BitSetDocSet::deferred(
      [=] { return SkelvanResult<common::BitSet>(bit_set_of(max_value, ids)); });
}

// Collects from the current document on, not from the first match, so a set that was moved
// beforehand yields only its remainder. The set is left at DOC_SET_END.
std::vector<DocId> drain(DocSet& doc_set) {
  std::vector<DocId> out;
  for (DocId d = doc_set.doc(); d != DOC_SET_END; d = doc_set.advance()) out.push_back(d);
  return out;
}

// Calls fill_buffer until it returns 0 and records that 0 too, so the sizes show both how the
// batches split and that the end is reported by an empty one. The ids are appended to `out` in the
// order handed over.
std::vector<size_t> fill_sizes(DocSet& doc_set, std::vector<DocId>& out) {
  std::array<DocId, kDocBufferLen> buffer{};
  std::vector<size_t> sizes;
  while (true) {
    const size_t n = doc_set.fill_buffer(buffer);
    sizes.push_back(n);
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    if (n == 0) return sizes;
  }
}

TEST(BitSetDocSetTest, EmptySetsStandAtTheEnd) {
  // A maximum of 0 leaves no id to hold at all, while 1 and 100 give a range in which no bit is
  // set; both kinds must stand at the end before any move.
  for (uint32_t max_value : {0u, 1u, 100u}) {
    BitSetDocSet doc_set(common::BitSet::with_max_value(max_value));
    EXPECT_EQ(doc_set.doc(), DOC_SET_END) << max_value;
    EXPECT_EQ(doc_set.advance(), DOC_SET_END);
    std::array<DocId, kDocBufferLen> buffer{};
    EXPECT_EQ(doc_set.fill_buffer(buffer), 0u);
    EXPECT_EQ(doc_set.count_including_deleted(), 0u);
    EXPECT_EQ(doc_set.size_hint(), 0u);
  }
}

TEST(BitSetDocSetTest, SeeksJumpToTheTargetWord) {
  {
    // The ids fall in three different 64-bit words: 3 in word 0, 64 as bit 0 of word 1, and 130 as
    // bit 2 of word 2. Seeking 65 therefore has to drop the one bit of word 1 and carry on into
    // the next word.
    BitSetDocSet doc_set(bit_set_of(200, {3, 64, 130}));
    EXPECT_EQ(doc_set.doc(), 3u);
    EXPECT_EQ(doc_set.seek(3), 3u) << "a target equal to the current document stays";
    EXPECT_EQ(doc_set.seek(65), 130u) << "nothing left in word 1 at or above 65";
    EXPECT_EQ(doc_set.seek(131), DOC_SET_END);
    EXPECT_EQ(doc_set.advance(), DOC_SET_END);
  }
  {
    BitSetDocSet doc_set(bit_set_of(200, {3, 64, 130}));
    // 250 is beyond the range but still falls in word 3, the word of ids 192 to 199, so the seek
    // has to end for lack of a set bit there.
    EXPECT_EQ(doc_set.seek(250), DOC_SET_END) << "a target past max_value";
  }
  {
    BitSetDocSet doc_set(bit_set_of(200, {3, 64, 130}));
    EXPECT_EQ(doc_set.seek(64), 64u);
    EXPECT_EQ(doc_set.advance(), 130u);
    // The hint counts the documents of the whole set, so it stays 3 although the cursor already
    // stands on the last of them.
    EXPECT_EQ(doc_set.size_hint(), 3u) << "fixed at construction";
  }
}

// Keeps the expected position in a sorted vector and makes the same random moves on both sides, so
// a wrong step shows at the move that caused it.
TEST(BitSetDocSetTest, RandomWalksMatchASortedList) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const uint32_t max_value = 1 + rng() % 1000;
    std::vector<DocId> ids;
    // Each id is kept with a chance of 1/64 up to 60/64, which gives sets with long empty
    // stretches as well as nearly full words.
    const uint32_t density = 1 + rng() % 60;
    for (DocId d = 0; d < max_value; ++d) {
      if (rng() % 64 < density) ids.push_back(d);
    }
    // Odd rounds use the deferred form, so both ways of building go through the same random moves.
    BitSetDocSet doc_set = eager_or_deferred(max_value, ids, round % 2 == 1);
    DocId expected = ids.empty() ? DOC_SET_END : ids[0];
    ASSERT_EQ(doc_set.doc(), expected);
    while (expected != DOC_SET_END) {
      if (rng() % 2 == 0) {
        // upper_bound finds the first id strictly above the current one, which is what advance
        // must return; the seek branch uses lower_bound because a document equal to the target
        // counts.
        const auto it = std::upper_bound(ids.begin(), ids.end(), expected);
        expected = it == ids.end() ? DOC_SET_END : *it;
        ASSERT_EQ(doc_set.advance(), expected);
      } else {
        // The target is never below the current document, as seek requires. An offset of 0 must
        // leave the set where it is, and one of up to 199 can pass max_value and so end the walk.
        const DocId target = expected + rng() % 200;
        const auto it = std::lower_bound(ids.begin(), ids.end(), target);
        expected = it == ids.end() ? DOC_SET_END : *it;
        ASSERT_EQ(doc_set.seek(target), expected) << "seek " << target << " of " << max_value;
      }
    }
  }
}

// Draining by words hands over the ids advance() would, then stands where
// a walk of advances up to the horizon would stand; mixed with advances and
// seeks on random sets against the sorted list.
TEST(BitSetDocSetTest, DrainingWordsMatchesAdvancing) {
  std::mt19937 rng(11);
  for (int round = 0; round < 300; ++round) {
    const uint32_t max_value = 1 + rng() % 700;
    std::vector<DocId> ids;
    // Runs from 0 to 64, so unlike in the walk above a round can have no ids (0) or every id below
    // max_value (64, since rng() % 64 is always less).
    const uint32_t density = rng() % 65;
    for (DocId d = 0; d < max_value; ++d) {
      if (rng() % 64 < density) ids.push_back(d);
    }
    BitSetDocSet doc_set = eager_or_deferred(max_value, ids, round % 2 == 1);
    DocId expected = ids.empty() ? DOC_SET_END : ids[0];
    ASSERT_EQ(doc_set.doc(), expected);
    while (expected != DOC_SET_END) {
      // A quarter of the moves are plain advances and the rest drain, so that a drain also starts
      // from positions in the middle of a word left by an advance.
      const uint32_t move = rng() % 4;
      if (move == 0) {
        const auto it = std::upper_bound(ids.begin(), ids.end(), expected);
        expected = it == ids.end() ? DOC_SET_END : *it;
        ASSERT_EQ(doc_set.advance(), expected);
        continue;
      }
      // Horizons at, just past and far past the current document, on and
      // off word boundaries, and the end.
      const DocId horizon = move == 3 && rng() % 8 == 0 ? DOC_SET_END : expected + rng() % 300;
      std::vector<DocId> handed;
      uint32_t last_word = 0;
      // Needed because last_word starts at 0 and the first word handed over may itself be word 0,
      // which would fail a strict comparison.
      bool first = true;
      // An ASSERT in this lambda returns from the lambda only, so a failure is recorded while the
      // drain itself carries on.
      const DocId stood = doc_set.drain_words(horizon, [&](uint32_t word, uint64_t bits) {
        ASSERT_NE(bits, 0u);
        if (!first) {
          ASSERT_GT(word, last_word) << "words in order, each once";
        }
        first = false;
        last_word = word;
        // Clearing the lowest set bit each time visits the ids of a word in ascending order. Bit 2
        // of word 2, for example, is document 2 * 64 + 2 = 130.
        for (; bits != 0; bits &= bits - 1) {
          handed.push_back(word * 64 + static_cast<DocId>(std::countr_zero(bits)));
        }
      });
      // The ids due are those from the current document up to but not including the horizon. With
      // a horizon equal to the current document the range is empty, and nothing may be handed
      // over.
      const auto from = std::lower_bound(ids.begin(), ids.end(), expected);
      const auto to = std::lower_bound(ids.begin(), ids.end(), horizon);
      ASSERT_EQ(handed, std::vector<DocId>(from, std::max(from, to)))
          << "from " << expected << " to " << horizon << " of " << max_value;
      // The set must stop on the first id at or past the horizon, so a document equal to the
      // horizon is not handed over but stood on.
      expected = std::max(from, to) == ids.end() ? DOC_SET_END : *std::max(from, to);
      ASSERT_EQ(stood, expected);
      ASSERT_EQ(doc_set.doc(), expected);
    }
    // At the end, or in a set that was empty to begin with, a drain must return DOC_SET_END
    // without calling back.
    EXPECT_EQ(doc_set.drain_words(DOC_SET_END, [](uint32_t, uint64_t) { FAIL(); }), DOC_SET_END);
  }
}

// A deferred doc set gathers once, on the first ask of any kind, and then
// stands and walks as one built at once; a gathering that fails leaves it
// at its end, empty, with the error as its status.
TEST(BitSetDocSetTest, DeferredGathersOnceOnTheFirstAsk) {
  // One id in each of the words 0 to 3, so the expected positions differ between a call that
  // stays, one that steps and one that jumps.
  const std::vector<DocId> ids = {3, 64, 130, 199};
  struct Ask {
    const char* name;
    std::function<DocId(BitSetDocSet&)> ask;  // answers where the set then stands
    DocId stands_on;                          // when the gathering succeeds
  };
  // Each entry makes its call the first one on a fresh set. Where that call returns no position, a
  // wrong result is turned into DOC_SET_END - 1 or 0, values that differ from stands_on, so one
  // comparison checks both the result and the position.
  const Ask asks[] = {
      {"doc", [](BitSetDocSet& s) { return s.doc(); }, 3},
      {"advance", [](BitSetDocSet& s) { return s.advance(); }, 64},
      {"seek", [](BitSetDocSet& s) { return s.seek(100); }, 130},
      {"drain_words", [](BitSetDocSet& s) { return s.drain_words(100, [](uint32_t, uint64_t) {}); },
       130},
      {"size_hint", [](BitSetDocSet& s) { return s.size_hint() == 4 ? s.doc() : DOC_SET_END - 1; },
       3},
      {"bit_set",
       [](BitSetDocSet& s) { return s.bit_set().len() == 4 ? s.doc() : DOC_SET_END - 1; }, 3},
      {"count", [](BitSetDocSet& s) { return s.count_including_deleted() == 4 ? s.doc() : 0; },
       DOC_SET_END},
  };
  for (const bool fails : {false, true}) {
    for (const Ask& a : asks) {
      SCOPED_TRACE(::testing::Message() << a.name << (fails ? ", failing" : ""));
      int gathered = 0;
      // Capturing by reference is sound here because gathered, fails and ids are declared before
      // doc_set and so outlive it; the counter has to be shared for the test to see the calls.
      BitSetDocSet doc_set = BitSetDocSet::deferred([&]() -> SkelvanResult<common::BitSet> {
        ++gathered;
        if (fails) return std::unexpected(SkelvanError::invalid_argument("damaged"));
        return bit_set_of(200, ids);
      });
      // The count is read after pending(), which shows that neither building the set nor asking
      // whether it is pending starts the gathering.
      EXPECT_TRUE(doc_set.pending());
      EXPECT_EQ(gathered, 0);
      const DocId stood = a.ask(doc_set);
      EXPECT_FALSE(doc_set.pending());
      // The answer in `stood` is not compared on failure: an ask such as size_hint sees 0 instead
      // of 4 and returns its mismatch value. The end position, the hint and the status are checked
      // directly.
      if (fails) {
        EXPECT_EQ(doc_set.doc(), DOC_SET_END);
        EXPECT_EQ(doc_set.size_hint(), 0u);
        EXPECT_FALSE(doc_set.status().has_value());
      } else {
        EXPECT_EQ(stood, a.stands_on);
        EXPECT_TRUE(doc_set.status().has_value());
      }
      // Walking whatever is left asks the set many more times, or once more at its end after a
      // failure, and neither may gather again.
      drain(doc_set);
      EXPECT_EQ(gathered, 1);
    }
  }
}

TEST(DocSetTest, FillBufferEndsOnTheBatchBoundary) {
  std::vector<DocId> ids(64);
  // The even ids 0 to 126, as many as one buffer holds, so the set runs out exactly when the
  // buffer is full.
  for (DocId i = 0; i < 64; ++i) ids[i] = 2 * i;
  BitSetDocSet exactly_64(bit_set_of(200, ids));
  std::vector<DocId> out;
  EXPECT_EQ(fill_sizes(exactly_64, out), (std::vector<size_t>{64, 0}));
  EXPECT_EQ(out, ids);

  BitSetDocSet ten(bit_set_of(200, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  std::array<DocId, kDocBufferLen> buffer{};
  EXPECT_EQ(ten.fill_buffer(buffer), 10u);
  EXPECT_EQ(ten.doc(), DOC_SET_END);
}

TEST(DocSetTest, CountsSkipDeletedDocumentsAndConsume) {
  // Of the documents 0 to 6, 2 and 5 are deleted, which leaves 0, 1, 3, 4 and 6 alive.
  common::BitSet alive = common::BitSet::with_max_value_and_full(7);
  alive.remove(2);
  alive.remove(5);
  const auto alive_set = fastfield::AliveBitSet::from_bit_set(alive);

  AllScorer counted(7);
  EXPECT_EQ(counted.count(alive_set), 5u);
  EXPECT_EQ(counted.doc(), DOC_SET_END);
  // Counting consumes the set, so the count that includes deleted documents needs a scorer of its
  // own.
  AllScorer all(7);
  EXPECT_EQ(all.count_including_deleted(), 7u);
  EXPECT_EQ(all.doc(), DOC_SET_END);

  BitSetDocSet from_three(bit_set_of(7, {0, 2, 3, 5, 6}));
  // Moves past 0 and 2, so 0 is left out although it is alive; of the remaining 3, 5 and 6, the
  // deleted 5 is not counted.
  from_three.seek(3);
  EXPECT_EQ(from_three.count(alive_set), 2u) << "from the current document on: 3 and 6";
}

TEST(AllScorerTest, FillsWholeBuffersWhileMoreThan64Remain) {
  // 130 is two full buffers and a rest of 2, so the scorer has to switch from whole buffers to a
  // partial one before it reports the end.
  AllScorer all(130);
  std::vector<DocId> out;
  EXPECT_EQ(fill_sizes(all, out), (std::vector<size_t>{64, 64, 2, 0}));
  ASSERT_EQ(out.size(), 130u);
  for (DocId d = 0; d < 130; ++d) EXPECT_EQ(out[d], d);

  AllScorer none(0);
  EXPECT_EQ(none.doc(), DOC_SET_END);
  EXPECT_TRUE(drain(none).empty());
  EXPECT_EQ(none.size_hint(), 0u);

  AllScorer some(5);
  EXPECT_EQ(some.seek(3), 3u);
  EXPECT_EQ(drain(some), (std::vector<DocId>{3, 4}));
}

TEST(ScorerTest, ConstantBoostAndEmptyScores) {
  // 0.5 and 2.0 are exact in binary floating point, so the scores can be compared for equality.
  ConstScorer<BitSetDocSet> constant(BitSetDocSet(bit_set_of(100, {4, 50, 99})), 0.5f);
  EXPECT_EQ(constant.size_hint(), 3u);
  for (DocId d = constant.doc(); d != DOC_SET_END; d = constant.advance()) {
    EXPECT_EQ(constant.score(), 0.5f);
  }

  BoostScorer<AllScorer> boosted(AllScorer(3), 2.0f);
  std::vector<DocId> seen;
  for (DocId d = boosted.doc(); d != DOC_SET_END; d = boosted.advance()) {
    seen.push_back(d);
    EXPECT_EQ(boosted.score(), 2.0f);
  }
  EXPECT_EQ(seen, (std::vector<DocId>{0, 1, 2}));

  EmptyScorer empty;
  EXPECT_EQ(empty.doc(), DOC_SET_END);
  EXPECT_EQ(empty.seek(10), DOC_SET_END);
  EXPECT_EQ(empty.size_hint(), 0u);
  EXPECT_EQ(empty.count_including_deleted(), 0u);
  EXPECT_EQ(empty.score(), 0.0f);
}

TEST(ScorerTest, DowncastTakesTheConcreteScorerBack) {
  std::unique_ptr<Scorer> boxed = std::make_unique<EmptyScorer>();
  EXPECT_EQ(downcast_scorer<AllScorer>(boxed), nullptr);
  ASSERT_NE(boxed, nullptr) << "a failed downcast keeps the box";
  // On a match the ownership moves out of `boxed` into the result, which leaves the box null; the
  // box is passed by reference for that reason.
  auto empty = downcast_scorer<EmptyScorer>(boxed);
  EXPECT_NE(empty, nullptr);
  EXPECT_EQ(boxed, nullptr);
}

// Joins specialise on a scorer's type by its tag and then cast statically:
// a tag shared by two types would hand one out as the other.
TEST(ScorerTest, TypeTagsNameOnlyTheirOwnType) {
  using Boxed = std::unique_ptr<Scorer>;
  using SummingUnion = Union<Boxed, SumWithCoordsCombiner>;
  using PlainUnion = Union<Boxed, DoNothingCombiner>;
  using BitSetScorer = ConstScorer<BitSetDocSet>;
  // Makes new scorers on each call, since a union takes over its members and a unique_ptr cannot
  // be copied.
  const auto members = [] {
    std::vector<Boxed> scorers;
    scorers.push_back(std::make_unique<BitSetScorer>(BitSetDocSet(bit_set_of(8, {1, 3})), 1.0f));
    return scorers;
  };
  std::vector<Boxed> scorers;
  scorers.push_back(std::make_unique<EmptyScorer>());
  // The temporary vector lives until the end of this statement, so its scorer can be moved out of
  // it before the vector is destroyed.
  scorers.push_back(std::move(members().front()));
  scorers.push_back(SummingUnion::build(members()));
  scorers.push_back(PlainUnion::build(members()));
  // Tries the three types in a fixed order, so a correct tag shows as exactly one true in its own
  // place. The two unions differ only in their combiner and must still be told apart.
  const auto tags = [](Scorer& scorer) {
    return std::array<bool, 3>{scorer_as<BitSetScorer>(scorer) != nullptr,
                               scorer_as<SummingUnion>(scorer) != nullptr,
                               scorer_as<PlainUnion>(scorer) != nullptr};
  };
  EXPECT_EQ(tags(*scorers[0]), (std::array<bool, 3>{false, false, false})) << "untagged";
  EXPECT_EQ(tags(*scorers[1]), (std::array<bool, 3>{true, false, false}));
  EXPECT_EQ(tags(*scorers[2]), (std::array<bool, 3>{false, true, false}));
  EXPECT_EQ(tags(*scorers[3]), (std::array<bool, 3>{false, false, true}));
  // The const form of the cast must give back the same object, hence the comparison of addresses.
  const Scorer& unchanged = *scorers[2];
  EXPECT_EQ(scorer_as<SummingUnion>(unchanged), scorers[2].get());
}

}  // namespace
}  // namespace skelvan::query
