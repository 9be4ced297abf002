// The sort of a segment's term entries: the order of a plain sort by field,
// path and bytes, on term sets whose keys tie often.
#include "skelvan/postings/term_entry_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace skelvan::postings {
namespace {

// A term as its owner knows it; `bytes` compares as unsigned bytes.
using Term = std::tuple<uint32_t, uint32_t, std::vector<uint8_t>>;

TEST(TermEntrySortTest, OrderPrefixIsTheFirstEightBytesBigEndianZeroPadded) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t prefix;
  };
  const Case cases[] = {
      {{}, 0},
      {{0x61}, 0x6100000000000000},
      {{0x61, 0x00}, 0x6100000000000000},
      {{0xff, 0x80, 0x01}, 0xff80010000000000},
      {{1, 2, 3, 4, 5, 6, 7, 8}, 0x0102030405060708},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 0x0102030405060708},
  };
  // Behind headers of every length, which a short term's load may read.
  for (size_t header = 0; header <= 12; ++header) {
    for (const Case& c : cases) {
      std::vector<uint8_t> key(header, 0xee);
      key.insert(key.end(), c.bytes.begin(), c.bytes.end());
      EXPECT_EQ(term_order_prefix(key, header), c.prefix)
          << "header " << header << ", " << c.bytes.size() << " bytes";
    }
  }
}

// Sorts `terms` with sort_term_entries and returns them in its order.
std::vector<Term> sorted_through_entries(const std::vector<Term>& terms) {
  std::vector<TermEntry> entries;
  for (const auto& [field, path, bytes] : terms) {
    entries.push_back({.order_prefix = term_order_prefix(bytes, 0),
                       .ordered_path_id = path,
                       .field = field,
                       .bytes_data = bytes.data(),
                       .bytes_len = static_cast<uint32_t>(bytes.size())});
  }
  sort_term_entries(entries);
  std::vector<Term> out;
  for (const TermEntry& e : entries) {
    out.emplace_back(e.field, e.ordered_path_id,
                     std::vector<uint8_t>(e.bytes().begin(), e.bytes().end()));
  }
  return out;
}

// Random terms: each a shared head (one of `heads`, some longer than the
// key's eight bytes) and a tail of 0 to max_tail bytes from `alphabet`.
struct TermSet {
  const char* name;
  size_t count;
  uint32_t fields;  // field ids 0..fields-1, and one with high bytes set
  uint32_t paths;
  std::vector<std::string> heads;
  std::vector<uint8_t> alphabet;
  size_t max_tail;
};

std::vector<Term> random_terms(const TermSet& set, uint32_t seed) {
  std::mt19937 rng(seed);
  const auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  std::set<Term> unique;
  while (unique.size() < set.count) {
    const uint32_t field = pick(set.fields + 1) == set.fields ? 0x01020300 : pick(set.fields);
    const uint32_t path = static_cast<uint32_t>(pick(set.paths));
    const std::string& head = set.heads[pick(set.heads.size())];
    std::vector<uint8_t> bytes(head.begin(), head.end());
    const size_t tail = pick(set.max_tail + 1);
    for (size_t i = 0; i < tail; ++i) bytes.push_back(set.alphabet[pick(set.alphabet.size())]);
    unique.insert({field, path, bytes});
  }
  std::vector<Term> terms(unique.begin(), unique.end());
  std::shuffle(terms.begin(), terms.end(), rng);
  return terms;
}

TEST(TermEntrySortTest, EqualsAPlainSortByFieldPathAndBytes) {
  const std::vector<uint8_t> letters = {'a', 'b', 'c', 'd', 'e', 's', 't', 'z'};
  const std::vector<uint8_t> edges = {0x00, 0x01, 'a', 0x7f, 0x80, 0xc3, 0xff};
  const std::string long_head(300, 'q');
  const TermSet sets[] = {
      {"a few words", 40, 2, 1, {""}, letters, 6},
      {"words of one field", 4000, 1, 1, {""}, letters, 9},
      {"words of several fields", 4000, 5, 1, {"", "s", "st"}, letters, 7},
      {"heads longer than the key",
       4000,
       2,
       1,
       {"2024-05-01T", "folder/subfolder/", "abcdefgh", "abcdefg"},
       letters,
       6},
      {"zero and high bytes, tied prefixes", 4000, 2, 1, {"", "a", "abcdefg"}, edges, 10},
      {"JSON paths", 4000, 2, 300, {"", "k"}, letters, 4},
      {"long terms", 1000, 1, 2, {"", long_head, long_head + "r"}, edges, 300},
      {"one byte and empty", 50, 3, 2, {""}, edges, 1},
  };
  for (const TermSet& set : sets) {
    for (uint32_t seed = 1; seed <= 2; ++seed) {
      const std::vector<Term> terms = random_terms(set, seed);
      std::vector<Term> expected = terms;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(sorted_through_entries(terms), expected) << set.name << ", seed " << seed;
    }
  }
}

}  // namespace
}  // namespace skelvan::postings
