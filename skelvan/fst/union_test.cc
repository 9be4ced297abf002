#include "skelvan/fst/union.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "skelvan/fst/map.h"
#include "skelvan/fst/test_util.h"

namespace skelvan::fst {
namespace {

using testing::span_of;
using testing::str;
using Items = std::vector<std::pair<std::string, std::uint64_t>>;
// Each key of a union with its values, as a model computes them.
using Yielded = std::vector<std::pair<std::string, std::vector<IndexedValue>>>;

// A stream that yields fixed items in the order given (sorted or not), then
// ends, with `failure` when one is set.
class ScriptedStream final : public Streamer {
 public:
  ScriptedStream(Items items, std::optional<Error> failure)
      : items_(std::move(items)), failure_(std::move(failure)) {}

  std::optional<StreamItem> next() override {
    if (at_ == items_.size()) {
      error_ = failure_;
      return std::nullopt;
    }
    // Yielded from a buffer of the stream's own, overwritten by the next
    // call, as a transducer stream does.
    const auto& [key, output] = items_[at_++];
    key_.assign(key.begin(), key.end());
    return StreamItem{key_, output};
  }
  const std::optional<Error>& error() const override { return error_; }

 private:
  Items items_;
  std::optional<Error> failure_;
  std::size_t at_ = 0;
  std::vector<std::uint8_t> key_;
  std::optional<Error> error_;
};

// What a union of `sources` yields: every key once, ascending, with the
// values of the sources holding it by (output, index).
Yielded model_union(const std::vector<Items>& sources) {
  std::map<std::string, std::vector<IndexedValue>> keys;
  for (std::size_t s = 0; s < sources.size(); ++s) {
    for (const auto& [key, output] : sources[s]) keys[key].push_back({s, output});
  }
  Yielded want;
  for (auto& [key, values] : keys) {
    std::sort(values.begin(), values.end(), [](const IndexedValue& a, const IndexedValue& b) {
      return std::tie(a.value, a.index) < std::tie(b.value, b.index);
    });
    want.emplace_back(key, std::move(values));
  }
  return want;
}

// Everything `u` yields; at most `limit` items, so that a faulty union ends.
Yielded drain(Union& u, std::size_t limit) {
  Yielded got;
  while (got.size() < limit) {
    const std::optional<UnionItem> item = u.next();
    if (!item) break;
    got.emplace_back(str(item->key),
                     std::vector<IndexedValue>(item->values.begin(), item->values.end()));
  }
  return got;
}

// Random sorted sources: `keys` keys each from a shared pool of `pool` keys
// (so that sources hold many of the same keys), each a long shared prefix or
// none and a tail of up to 11 bytes over a small alphabet with zeros and
// bytes above 0x7f (so that keys are prefixes of others and differ on either
// side of eight bytes), outputs drawn from `outputs` values (few values make
// ties between sources).
std::vector<Items> random_sources(std::mt19937_64& rng, std::size_t count, std::size_t pool,
                                  std::size_t keys, std::uint64_t outputs) {
  const std::string prefixes[] = {"", "abcdefg", "abcdefgh",
                                  "abcdefgh\x80"
                                  "zyxwvu"};
  const char alphabet[] = {'\0', 'a', 'b', '\x80', '\xff'};
  std::vector<std::string> words;
  while (words.size() < pool) {
    std::string word = prefixes[rng() % std::size(prefixes)];
    const std::size_t len = rng() % 12;
    for (std::size_t j = 0; j < len; ++j) word.push_back(alphabet[rng() % std::size(alphabet)]);
    words.push_back(word);
  }
  std::vector<Items> sources(count);
  for (Items& items : sources) {
    std::map<std::string, std::uint64_t> chosen;
    for (std::size_t k = 0; k < keys; ++k) chosen[words[rng() % pool]] = rng() % outputs;
    items.assign(chosen.begin(), chosen.end());
  }
  return sources;
}

Union union_of_maps(const std::vector<Map>& maps) {
  OpBuilder op;
  for (const Map& map : maps) op.push(map.stream());
  return op.into_union();
}

TEST(UnionModelTest, TransducerStreamsGiveEveryKeyOnceWithItsValuesInOrder) {
  struct Case {
    std::size_t sources;
    std::size_t pool;  // distinct keys to draw from
    std::size_t keys;  // draws per source
    std::uint64_t outputs;
  };
  const Case cases[] = {
      {0, 1, 0, 1},        {1, 300, 200, 1000}, {2, 300, 200, 1000}, {3, 300, 200, 4},
      {5, 50, 40, 1000},   {7, 2000, 300, 1},   {8, 300, 250, 1000}, {9, 40, 40, 3},
      {16, 500, 100, 100}, {17, 300, 60, 1000},
  };
  std::mt19937_64 rng(17);
  for (const Case& c : cases) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(::testing::Message() << c.sources << " sources, round " << round);
      const std::vector<Items> sources = random_sources(rng, c.sources, c.pool, c.keys, c.outputs);
      std::vector<Map> maps;
      for (const Items& items : sources) maps.push_back(testing::open_map(testing::build(items)));
      Union u = union_of_maps(maps);
      const Yielded want = model_union(sources);
      EXPECT_EQ(drain(u, want.size() + 1), want);
      EXPECT_FALSE(u.next());
      EXPECT_FALSE(u.error());
    }
  }
}

// Every source holds every key, the empty one too: each item gathers all of
// them, equal outputs ordered by index.
TEST(UnionModelTest, KeysHeldByEverySource) {
  for (const std::size_t count : {1, 2, 3, 4, 6, 8, 11}) {
    SCOPED_TRACE(count);
    std::vector<Items> sources;
    for (std::size_t s = 0; s < count; ++s) {
      sources.push_back({{"", 0}, {"a", s % 2}, {"ab", 7}, {"b", 100 - s}, {"ba", 5}});
    }
    std::vector<Map> maps;
    for (const Items& items : sources) maps.push_back(testing::open_map(testing::build(items)));
    Union u = union_of_maps(maps);
    const Yielded want = model_union(sources);
    EXPECT_EQ(drain(u, want.size() + 1), want);
    EXPECT_FALSE(u.error());
  }
}

// Keys that differ only by trailing zero bytes, on either side of eight
// bytes, spread over sources: a zero byte and a key's end must not be taken
// for one another.
TEST(UnionModelTest, TrailingZeroBytesKeepKeysApart) {
  const std::string z(1, '\0');
  std::vector<std::string> keys;
  for (const std::string& stem : {std::string(), std::string("a"), std::string("abcdefg"),
                                  std::string("abcdefgh"), std::string("abcdefghi")}) {
    for (std::size_t zeros = 0; zeros <= 9; ++zeros) {
      std::string key = stem;
      for (std::size_t k = 0; k < zeros; ++k) key += z;
      keys.push_back(key);
    }
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<Items> sources(3);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // Every key in source k % 3, every other one in the next source too.
    sources[k % 3].emplace_back(keys[k], k);
    if (k % 2 == 0) sources[(k + 1) % 3].emplace_back(keys[k], k + 1);
  }
  OpBuilder op;
  for (const Items& items : sources) op.push(ScriptedStream(items, std::nullopt));
  Union u = op.into_union();
  const Yielded want = model_union(sources);
  ASSERT_EQ(want.size(), keys.size());
  EXPECT_EQ(drain(u, want.size() + 1), want);
  EXPECT_FALSE(u.error());
}

// A source that fails after some keys ends the union with its error, once
// the keys before its failure have come out; nothing is yielded after.
TEST(UnionModelTest, AFailingSourceEndsTheUnionWithItsError) {
  const Error failure(raw::Error::damaged(99, 10));
  struct Case {
    std::size_t failing;  // which of three sources fails
    Items before;         // what it yields before it fails
  };
  const Case cases[] = {{0, {}}, {1, {{"b", 1}}}, {2, {{"a", 1}, {"c", 2}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    OpBuilder op;
    for (std::size_t s = 0; s < 3; ++s) {
      if (s == c.failing) {
        op.push(ScriptedStream(c.before, failure));
      } else {
        op.push(ScriptedStream({{"a", 1}, {"b", 2}, {"d", 3}, {"e", 4}}, std::nullopt));
      }
    }
    Union u = op.into_union();
    const Yielded got = drain(u, 10);
    EXPECT_FALSE(u.next());
    ASSERT_TRUE(u.error());
    EXPECT_EQ(u.error()->fst().kind(), raw::Error::Kind::kDamaged);
    // No key past the failing source's last one comes out.
    const std::string last = c.before.empty() ? "" : c.before.back().first;
    for (const auto& [key, values] : got) EXPECT_LE(key, last);
  }
}

// Sources whose keys do not ascend (as damage can make them) still have each
// of their items yielded once, in bounded time; the union's order is then
// the caller's to refuse.
TEST(UnionModelTest, SourcesOutOfOrderHaveEachItemYieldedOnce) {
  std::mt19937_64 rng(23);
  for (const std::size_t count : {2, 3, 8, 9}) {
    SCOPED_TRACE(count);
    std::vector<Items> sources(count);
    std::size_t total = 0;
    OpBuilder op;
    for (std::size_t s = 0; s < count; ++s) {
      for (int k = 0; k < 40; ++k) {
        sources[s].emplace_back(std::string(1, static_cast<char>('a' + rng() % 3)), s);
      }
      total += sources[s].size();
      op.push(ScriptedStream(sources[s], std::nullopt));
    }
    Union u = op.into_union();
    std::vector<std::size_t> per_source(count, 0);
    std::size_t yielded = 0;
    for (const auto& [key, values] : drain(u, total + 1)) {
      for (const IndexedValue& v : values) ++per_source[v.index];
      yielded += values.size();
    }
    EXPECT_EQ(yielded, total);
    for (std::size_t s = 0; s < count; ++s) EXPECT_EQ(per_source[s], sources[s].size());
  }
}

}  // namespace
}  // namespace skelvan::fst
