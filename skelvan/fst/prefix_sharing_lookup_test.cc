#include "skelvan/fst/prefix_sharing_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/fst/test_util.h"

namespace skelvan::fst {
namespace {

using testing::Bytes;
using testing::span_of;

// What a lookup answered, comparable: the output or its absence, or the
// error's text.
using Answer = std::pair<std::optional<std::uint64_t>, std::string>;

Answer answer_of(const Result<std::optional<std::uint64_t>>& got) {
  if (!got) return {std::nullopt, got.error().message()};
  return {*got, ""};
}

// Asks `keys` in order through one lookup, each answer beside a fresh walk's.
void expect_answers_of_get(const Fst& fst, const std::vector<std::string>& keys) {
  PrefixSharingLookup lookup(fst);
  for (const std::string& key : keys) {
    EXPECT_EQ(answer_of(lookup.get(span_of(key))), answer_of(fst.get(key))) << key;
  }
}

// The n-grams of 2 to 6 letters of `word`, by start and then by length, as
// a phrase of them asks its terms.
std::vector<std::string> ngrams(const std::string& word) {
  std::vector<std::string> out;
  for (size_t start = 0; start + 2 <= word.size(); ++start) {
    for (size_t len = 2; len <= 6 && start + len <= word.size(); ++len) {
      out.push_back(word.substr(start, len));
    }
  }
  return out;
}

TEST(PrefixSharingLookupTest, AnswersAsGetInEveryOrder) {
  const Bytes bytes = testing::build(
      {{"", 9}, {"ab", 1}, {"abc", 2}, {"abcd", 3}, {"abd", 4}, {"b", 5}, {"bcd", 6}, {"cd", 7}});
  const std::vector<std::vector<std::string>> orders = {
      {"ab", "abc", "abcd", "abcde"},           // each key extending the last
      {"abcd", "abc", "ab", "a", ""},           // each key a prefix of the last
      {"abc", "abd", "abx", "b", "bcd", "bc"},  // keys parting at each depth
      {"zz", "ab", "zz", "abcd"},               // a miss on the first byte, then resumed
      {"abcdx", "abcd", "abcdxy", "abc"},       // a miss below a key, then its prefixes
      ngrams("abcdefg"),
  };
  for (const std::uint8_t version : {2, 1}) {
    Bytes versioned = bytes;
    versioned[0] = version;
    auto fst = Fst::open(versioned);
    ASSERT_TRUE(fst);
    for (const auto& keys : orders) expect_answers_of_get(*fst, keys);
  }
}

// Keys longer than the path a lookup makes room for at first: the path
// grows past it and is cut back below it again.
TEST(PrefixSharingLookupTest, LongKeysAnswerAsGet) {
  const std::string long_key(40, 'q');
  auto fst = Fst::open(testing::build({{long_key.substr(0, 3), 1},
                                       {long_key.substr(0, 30), 2},
                                       {long_key, 3},
                                       {long_key + "r", 4},
                                       {"qr", 5}}));
  ASSERT_TRUE(fst);
  expect_answers_of_get(*fst, {long_key, long_key.substr(0, 30), long_key + "r", "qr",
                               long_key + "rs", long_key.substr(0, 3), long_key});
}

// Random keys over a small alphabet, asked in random order and as n-grams
// of random words: every answer is get's.
TEST(PrefixSharingLookupTest, RandomKeysAnswerAsGet) {
  skelvan::testing::DamageRng rng(11);
  const auto word = [&](size_t max_len) {
    std::string w(rng.below(max_len + 1), 'a');
    for (char& c : w) c = static_cast<char>('a' + rng.below(4));
    return w;
  };
  std::set<std::string> keys;
  while (keys.size() < 300) keys.insert(word(7));
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (const std::string& key : keys) entries.emplace_back(key, rng.below(1000));
  auto fst = Fst::open(testing::build(entries));
  ASSERT_TRUE(fst);
  std::vector<std::string> asked;
  for (int i = 0; i < 500; ++i) asked.push_back(word(8));
  expect_answers_of_get(*fst, asked);
  for (int i = 0; i < 50; ++i) expect_answers_of_get(*fst, ngrams(word(12)));
}

// One lookup restarted on one transducer after another answers each as its
// own get, whatever path the one before left.
TEST(PrefixSharingLookupTest, RestartedLookupAnswersAsGet) {
  auto first = Fst::open(testing::build({{"ab", 1}, {"abc", 2}, {"b", 3}}));
  auto second = Fst::open(testing::build({{"abc", 8}, {"abd", 7}, {"c", 9}}));
  ASSERT_TRUE(first && second);
  const std::vector<std::string> asked = {"abc", "ab", "abd", "b", "c", ""};
  PrefixSharingLookup lookup(*first);
  for (const Fst* fst : {&*first, &*second, &*first}) {
    lookup.restart(*fst);
    EXPECT_TRUE(lookup.reads(*fst));
    for (const std::string& key : asked) {
      EXPECT_EQ(answer_of(lookup.get(span_of(key))), answer_of(fst->get(key))) << key;
    }
  }
}

// Damaged transducers: each resumed answer, error or not, is the one a
// fresh walk gives, whatever the lookups before it read.
TEST(PrefixSharingLookupTest, DamagedBytesAnswerAsGet) {
  const std::vector<std::pair<std::string, std::uint64_t>> entries = {
      {"ab", 1}, {"abc", 300}, {"abcd", 3}, {"abcde", 70000}, {"bc", 5}, {"bcd", 6}, {"cd", 7}};
  const std::vector<std::string> asked = ngrams("abcdef");
  skelvan::testing::DamagePlan plan;
  plan.seed = 5;
  skelvan::testing::for_each_damage(
      testing::build(entries), plan,
      [&](std::span<const std::uint8_t> damaged, const std::string& what) {
        SCOPED_TRACE(what);
        auto fst = Fst::open(Bytes(damaged.begin(), damaged.end()));
        if (fst) expect_answers_of_get(*fst, asked);
      });
}

}  // namespace
}  // namespace skelvan::fst
