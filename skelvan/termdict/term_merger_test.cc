/*
 * Tests the merger over dictionaries built and opened in memory. Small hand-written segments pin
 * down order, shared terms and ordinals; random ones are compared with a map filled from the same
 * words. The damage tests feed in corrupted sections, which must end in an error or, where the
 * corruption goes unnoticed, in a full count of terms. The last test checks that a segment index
 * past the end aborts.
 */
#include "skelvan/termdict/term_merger.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/fst/test_util.h"
#include "skelvan/termdict/test_util.h"

namespace skelvan::termdict {
namespace {

using testing::build_section;
using testing::Bytes;
using testing::Entries;
using testing::open_section;
using testing::str;

// One streamer per dictionary in the same order, so dicts[i] becomes segment i.
std::vector<TermStreamer<>> streams_of(const std::vector<TermDictionary>& dicts) {
  std::vector<TermStreamer<>> streams;
  for (const TermDictionary& dict : dicts) {
    auto s = dict.stream();
    EXPECT_TRUE(s.has_value());
    streams.push_back(std::move(*s));
  }
  return streams;
}

// Makes infos that can be told apart: the first number is the key's length, and the ranges follow
// each other in steps of two. For apple and kiwi that gives 5 with 0 to 2, then 4 with 2 to 4.
// Keys must come in increasing order, as build_section needs.
Entries numbered(const std::vector<std::string>& keys) {
  Entries entries;
  uint64_t offset = 0;
  for (const std::string& key : keys) {
    entries.push_back({key, {static_cast<uint32_t>(key.size()), {offset, offset + 2}, {}}});
    offset += 2;
  }
  return entries;
}

TEST(TermMergerTest, TermOfSegmentsZeroAndTwoComesOnceWithBothInOrder) {
  const std::vector<TermDictionary> dicts = {
      open_section(build_section(numbered({"apple", "kiwi"}))),
      open_section(build_section(numbered({"banana"}))),
      open_section(build_section(numbered({"cherry", "kiwi"}))),
  };
  TermMerger merger(streams_of(dicts));
  std::vector<std::pair<std::string, std::vector<SegmentTermOrd>>> got;
  while (merger.advance()) {
    const auto m = merger.matching_segments();
    // Copied out, because advance() clears and refills the list behind the span.
    got.emplace_back(str(merger.key()), std::vector<SegmentTermOrd>(m.begin(), m.end()));
  }
  EXPECT_FALSE(merger.error().has_value());
  const std::vector<std::pair<std::string, std::vector<SegmentTermOrd>>> want = {
      {"apple", {{0, 0}}},
      {"banana", {{1, 0}}},
      {"cherry", {{2, 0}}},
      {"kiwi", {{0, 1}, {2, 1}}},
  };
  EXPECT_EQ(got, want);
  EXPECT_FALSE(merger.advance());
  // In segment 2 kiwi is the second key: ordinal 1, length 4, range 2 to 4. Stores stay readable
  // after the walk has ended.
  EXPECT_EQ(merger.term_info_store(2).get(1), (TermInfo{4, {2, 4}, {}}));
}

TEST(TermMergerTest, RandomSegmentsMatchTheReference) {
  std::vector<TermDictionary> dicts;
  std::vector<std::vector<std::string>> words;
  std::vector<std::vector<TermInfo>> infos;
  std::map<std::string, std::vector<SegmentTermOrd>> reference;
  // Seeds and sizes differ per segment (300, 500, up to 1,100 words), and the odd ones carry
  // positions. Segments are added in ascending order, so each reference list is already sorted the
  // way matching_segments() reports it.
  for (size_t s = 0; s < 5; ++s) {
    words.push_back(testing::random_words(300 + 200 * s, 100 + s));
    infos.push_back(testing::contiguous_infos(words[s].size(), s % 2 == 1, 100 + s));
    dicts.push_back(open_section(build_section(testing::entries_of(words[s], infos[s]))));
    // std::string compares bytes as unsigned, so the map puts 0xC3 after the letters, as the
    // merger's byte order does.
    for (size_t i = 0; i < words[s].size(); ++i) reference[words[s][i]].push_back({s, i});
  }
  TermMerger merger(streams_of(dicts));
  auto it = reference.begin();
  while (merger.advance()) {
    ASSERT_NE(it, reference.end());
    ASSERT_EQ(str(merger.key()), it->first);
    const auto m = merger.matching_segments();
    ASSERT_EQ(std::vector<SegmentTermOrd>(m.begin(), m.end()), it->second) << it->first;
    for (const SegmentTermOrd& at : m) {
      EXPECT_EQ(merger.term_info_store(at.segment).get(at.term_ord),
                infos[at.segment][at.term_ord]);
      EXPECT_EQ(merger.term_info(at), infos[at.segment][at.term_ord]);
    }
    ++it;
  }
  // Catches a merge that stops early: the loop alone would pass with terms left over.
  EXPECT_EQ(it, reference.end());
  EXPECT_FALSE(merger.error().has_value());
}

TEST(TermMergerTest, NoSegmentsAndEmptySegments) {
  TermMerger none({});
  EXPECT_FALSE(none.advance());
  TermMerger empties(streams_of({TermDictionary::empty(), TermDictionary::empty()}));
  EXPECT_FALSE(empties.advance());
  EXPECT_FALSE(empties.error().has_value());
}

// A dictionary of one term whose transducer is 48 levels of two-way nodes
// ending in a dead end: 2^48 paths in a few hundred bytes. Merged with a
// sound one, the walk ends with the damage error after the sound terms that
// came first, instead of visiting every path.
TEST(TermMergerDamageTest, JoinedPathsEndTheMergeWithTheDamageError) {
  const Bytes one = build_section(numbered({"a"}));
  // The term-info store, its length and version and the dictionary type
  // follow the transducer.
  const uint64_t store_len = common::load_le<uint64_t>(one.data() + one.size() - 16);
  Bytes joined = fst::testing::two_way_chain(48, true, 1);
  // Grafts the tail of the one-term section onto the chain: the store's bytes plus 16 for its
  // length, the version and the type.
  joined.insert(joined.end(), one.end() - static_cast<ptrdiff_t>(store_len + 16), one.end());
  const std::vector<TermDictionary> dicts = {open_section(build_section(numbered({"0", "1"}))),
                                             open_section(joined)};
  TermMerger merger(streams_of(dicts));
  int terms = 0;
  while (merger.advance()) ++terms;
  EXPECT_LE(terms, 2);
  ASSERT_TRUE(merger.error().has_value());
  EXPECT_EQ(merger.error()->kind(), IoErrorKind::kInvalidData);
}

// Damaged dictionaries merged with a sound one, as the index merge walks a
// field's terms: every term of both with the term infos they point at, or
// an error, in bounded time. Damage that joins the transducer's paths would
// otherwise make a walk without end.
TEST(TermMergerDamageTest, DamagedDictionariesMergeToEveryTermOrAnError) {
  const auto words = testing::random_words(600, 41);
  const Bytes good =
      build_section(testing::entries_of(words, testing::contiguous_infos(600, true, 41)));
  const TermDictionary sound = open_section(build_section(testing::entries_of(
      testing::random_words(300, 42), testing::contiguous_infos(300, false, 42))));
  skelvan::testing::DamagePlan plan;
  plan.seed = 43;
  plan.truncations = 200;
  plan.flips = 600;
  plan.overwrites = 300;
  size_t copies = 0;
  skelvan::testing::for_each_damage(
      good, plan, [&](std::span<const uint8_t> bytes, const std::string& what) {
        SCOPED_TRACE(what);
        ++copies;
        auto damaged =
            TermDictionary::open(common::FileSlice::from(Bytes(bytes.begin(), bytes.end())));
        // Refusing to open, or to start a stream below, is an accepted outcome for a damaged copy.
        if (!damaged) return;
        std::vector<TermStreamer<>> streams;
        const TermDictionary* sources[] = {&*damaged, &sound};
        for (const TermDictionary* dict : sources) {
          auto stream = dict->stream();
          if (!stream) return;
          streams.push_back(std::move(*stream));
        }
        TermMerger merger(std::move(streams));
        uint64_t held[2] = {0, 0};  // the terms each source gave
        while (merger.advance()) {
          for (const SegmentTermOrd& at : merger.matching_segments()) {
            (void)merger.term_info_store(at.segment).get(at.term_ord);
            ++held[at.segment];
          }
        }
        if (merger.error()) return;  // the damage was found
        // Without an error no term may be missing, so the damaged copy must yield as many terms as
        // it claims itself.
        EXPECT_EQ(held[0], damaged->num_terms());
        EXPECT_EQ(held[1], 300u);
      });
  // The plan asks for 200 + 600 + 300 = 1,100 damages; the floor guards against a run that tests
  // next to nothing.
  EXPECT_GE(copies, 1000u);
}

using TermMergerDeathTest = ::testing::Test;

TEST(TermMergerDeathTest, ASegmentOutsideTheMergeStopsTheProgram) {
  std::vector<TermStreamer<>> streamers;
  for (int i = 0; i < 2; ++i) streamers.push_back(*TermDictionary::empty().stream());
  const TermMerger merger(std::move(streamers));
  // Two streamers make segments 0 and 1, so 2 is the smallest index that must abort.
  EXPECT_DEATH((void)merger.term_info_store(2), "term merger: segment 2 of 2 merged");
}

}  // namespace
}  // namespace skelvan::termdict
