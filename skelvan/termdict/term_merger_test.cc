#include "skelvan/termdict/term_merger.h"

#include <gtest/gtest.h>

#include <map>

#include "skelvan/termdict/test_util.h"

namespace skelvan::termdict {
namespace {

using testing::build_section;
using testing::Entries;
using testing::open_section;
using testing::str;

std::vector<TermStreamer<>> streams_of(const std::vector<TermDictionary>& dicts) {
  std::vector<TermStreamer<>> streams;
  for (const TermDictionary& dict : dicts) {
    auto s = dict.stream();
    EXPECT_TRUE(s.has_value());
    streams.push_back(std::move(*s));
  }
  return streams;
}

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
  EXPECT_EQ(merger.term_info_store(2).get(1), (TermInfo{4, {2, 4}, {}}));
}

TEST(TermMergerTest, RandomSegmentsMatchTheReference) {
  std::vector<TermDictionary> dicts;
  std::vector<std::vector<std::string>> words;
  std::vector<std::vector<TermInfo>> infos;
  std::map<std::string, std::vector<SegmentTermOrd>> reference;
  for (size_t s = 0; s < 5; ++s) {
    words.push_back(testing::random_words(300 + 200 * s, 100 + s));
    infos.push_back(testing::contiguous_infos(words[s].size(), s % 2 == 1, 100 + s));
    dicts.push_back(open_section(build_section(testing::entries_of(words[s], infos[s]))));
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
    }
    ++it;
  }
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

using TermMergerDeathTest = ::testing::Test;

TEST(TermMergerDeathTest, ASegmentOutsideTheMergeStopsTheProgram) {
  std::vector<TermStreamer<>> streamers;
  for (int i = 0; i < 2; ++i) streamers.push_back(*TermDictionary::empty().stream());
  const TermMerger merger(std::move(streamers));
  EXPECT_DEATH((void)merger.term_info_store(2), "term merger: segment 2 of 2 merged");
}

}  // namespace
}  // namespace skelvan::termdict
