/*
 * Checks transducers from opening through lookups, streams, ranges, automata and unions, on
 * hand-assembled bytes as well as built ones. The byte-level tests patch or cut a finished
 * transducer and expect either a value or a kDamaged error, which shows up when a node is read and
 * not necessarily at opening. The Differential fixture draws random key sets, builds a transducer
 * from each and holds the answers against std::map, whose order by bytes is also the order streams
 * must yield. Random engines have fixed seeds, so a failing round comes back on the next run.
 */
#include "skelvan/fst/fst.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "skelvan/fst/map.h"
#include "skelvan/fst/test_util.h"
#include "skelvan/fst/union.h"

namespace skelvan::fst {
namespace {

using testing::assemble;
using testing::build;
using testing::Bytes;

Bytes worked_example() { return build({{"cat", 5}, {"cats", 8}, {"dog", 2}}); }

// An unexpected success is recorded here, and the kDamaged then returned fails the caller's
// comparison as well, since no caller expects that kind.
raw::Error::Kind open_error(Bytes bytes) {
  auto fst = Fst::open(std::move(bytes));
  EXPECT_FALSE(fst);
  return fst ? raw::Error::Kind::kDamaged : fst.error().fst().kind();
}

TEST(FstTest, OpeningChecks) {
  // One byte short of the 32 that a 16-byte header and a 16-byte footer take.
  EXPECT_EQ(open_error(Bytes(31, 0)), raw::Error::Kind::kNotAnFst);
  // 40 bytes claiming the root is the empty final state.
  EXPECT_EQ(open_error(assemble(Bytes(8, 0), 1, 0)), raw::Error::Kind::kNotAnFst);
  Bytes v3 = worked_example();
  // The version is little-endian at the very start, so changing byte 0 alone turns 2 into 3.
  v3[0] = 3;
  EXPECT_EQ(open_error(v3), raw::Error::Kind::kUnsupportedVersion);
  Bytes v0 = worked_example();
  v0[0] = 0;
  EXPECT_EQ(open_error(v0), raw::Error::Kind::kUnsupportedVersion);

  // Here the same root address 0 is accepted, as nothing lies between header and footer: the root
  // is the empty final state, which holds just the empty key with output 0.
  auto only_empty = Fst::open(assemble({}, 1, 0));
  ASSERT_TRUE(only_empty);
  EXPECT_EQ(testing::lookup(*only_empty, ""), std::optional<std::uint64_t>(0));
  EXPECT_EQ(testing::lookup(*only_empty, "a"), std::nullopt);
  EXPECT_EQ(only_empty->len(), 1u);

  auto fst = Fst::open(worked_example());
  ASSERT_TRUE(fst);
  EXPECT_EQ(fst->meta().version, 2u);
  // The root's state byte is the last byte of the node area: 52 bytes less the 16-byte footer end
  // that area at 36, so the root sits at 35.
  EXPECT_EQ(fst->meta().root_address, 35u);
  EXPECT_EQ(fst->meta().fst_type, 0u);
  EXPECT_EQ(fst->len(), 3u);
}

TEST(FstTest, GetOnTheWorkedExample) {
  // Both versions read these bytes alike, because the version only decides whether wide nodes
  // carry an index, and the root here has two transitions.
  for (std::uint64_t version : {1, 2}) {
    Bytes bytes = worked_example();
    bytes[0] = static_cast<std::uint8_t>(version);
    auto fst = Fst::open(bytes);
    ASSERT_TRUE(fst);
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"cat", 5},
        {"cats", 8},
        {"dog", 2},
        {"ca", std::nullopt},
        {"do", std::nullopt},
        {"dogs", std::nullopt},
        {"", std::nullopt},
        {"catsup", std::nullopt},
        {"\xFF", std::nullopt},
        {"b", std::nullopt},
    };
    // The outer check tells an error from an answer: a missing key is a successful result that
    // holds nullopt.
    for (const auto& [key, want] : cases) {
      auto got = fst->get(key);
      ASSERT_TRUE(got) << key;
      EXPECT_EQ(*got, want) << key << " v" << version;
    }
  }
}

TEST(FstTest, EmptyKeyOutputs) {
  auto with_output = Fst::open(build({{"", 7}, {"a", 1}}));
  ASSERT_TRUE(with_output);
  // The empty key's output is the root's final output. It must not leak into longer keys, so "a"
  // still gives 1 and not 8.
  EXPECT_EQ(testing::lookup(*with_output, ""), std::optional<std::uint64_t>(7));
  EXPECT_EQ(*with_output->empty_final_output(), std::optional<std::uint64_t>(7));
  EXPECT_EQ(testing::lookup(*with_output, "a"), std::optional<std::uint64_t>(1));
  auto without = Fst::open(build({{"a", 1}}));
  EXPECT_EQ(*without->empty_final_output(), std::nullopt);
  // Without keys the root must not be final, or the empty key would be found.
  auto none = Fst::open(build({}));
  ASSERT_TRUE(none);
  EXPECT_EQ(testing::lookup(*none, ""), std::nullopt);
  EXPECT_EQ(none->len(), 0u);
}

// A version-1 node with 33 transitions has no 256-byte index.
TEST(FstTest, VersionOneNodesHaveNoIndex) {
  // Laid out from the lowest address up, while decoding goes down from the state byte. Inputs are
  // stored last transition first, hence the descending loops.
  Bytes nodes;
  for (int i = 32; i >= 0; --i) nodes.push_back(0x00);                          // deltas: target 0
  for (int i = 32; i >= 0; --i) nodes.push_back(static_cast<std::uint8_t>(i));  // inputs
  nodes.push_back(0x10);  // delta size 1, no outputs
  nodes.push_back(33);    // state: 33 transitions
  // The root is the last of the 68 node bytes, at address 83. Below the sizes byte at 82 lie 66
  // bytes, exactly 33 inputs and 33 deltas; expecting an index would need 256 more and fail the
  // decoding.
  auto fst = Fst::open(assemble(nodes, 33, 16 + nodes.size() - 1, /*version=*/1));
  ASSERT_TRUE(fst);
  // Bytes 33 to 39 have no transition and must be reported as absent.
  for (int b = 0; b < 40; ++b) {
    const std::uint8_t key[] = {static_cast<std::uint8_t>(b)};
    EXPECT_EQ(testing::lookup(*fst, key), b < 33 ? std::optional<std::uint64_t>(0) : std::nullopt)
        << b;
  }
  auto map = testing::open_map(assemble(nodes, 33, 16 + nodes.size() - 1, 1));
  EXPECT_EQ(testing::collect(map.stream()).size(), 33u);
}

// Big outputs, long keys, large fan-out: everything round-trips through get.
TEST(FstTest, WideNodesAndLargeOutputs) {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (int a = 0; a < 256; ++a) {
    for (int b : {0, 7, 200}) {
      std::string key = {static_cast<char>(a), static_cast<char>(b)};
      // The shift covers each bit position from 0 to 63, so the outputs range from one byte to the
      // full eight.
      entries.push_back({key, (std::uint64_t{1} << (a % 64)) + static_cast<std::uint64_t>(b)});
    }
  }
  entries.push_back({std::string(300, 'z') + "!", ~std::uint64_t{0}});
  // The long key was appended last but belongs between "z\x07" and "z\xC8". std::string compares
  // its characters as unsigned bytes, so this order is also the one the stream is compared with
  // below.
  std::sort(entries.begin(), entries.end());
  auto fst = Fst::open(build(entries));
  ASSERT_TRUE(fst);
  for (const auto& [key, value] : entries)
    EXPECT_EQ(testing::lookup(*fst, key), std::optional(value)) << key;

  // Streams seek through the indexed root and its 3-way children alike.
  const Map map(*fst);
  EXPECT_EQ(testing::collect(map.stream()), entries);
  auto from = map.range();
  // Under 0x80 the children are 0, 7 and 200, and only 200 is at least 8; under 0x81 only 0 is
  // below 7. The lengths are spelled out because a key may contain a zero byte, which would end a
  // plain literal.
  from.ge(std::string("\x80\x08", 2)).lt(std::string("\x81\x07", 2));
  EXPECT_EQ(testing::collect(from.into_stream()),
            (std::vector<std::pair<std::string, std::uint64_t>>{
                {std::string("\x80\xC8", 2), (std::uint64_t{1} << 0) + 200},
                {std::string("\x81\x00", 2), (std::uint64_t{1} << 1) + 0}}));
}

// Reads every key and streams everything from a possibly damaged transducer:
// each call must give a value or kDamaged, never read outside the bytes
// (the sanitizers check that).
void exercise(const Bytes& bytes, const std::vector<std::string>& keys) {
  auto map = Map::from_bytes(bytes);
  // Refusing the bytes at opening is a valid outcome too, for example when the damage hits the
  // root address.
  if (!map) return;
  for (const std::string& key : keys) {
    auto got = map->get(key);
    if (!got) {
      EXPECT_EQ(got.error().fst().kind(), raw::Error::Kind::kDamaged);
    }
  }
  // The lower bound makes the stream seek into the middle first, so damaged nodes are met while
  // seeking as well as while stepping.
  auto stream = map->range().ge("b").into_stream();
  // The cap keeps the test finite when a changed footer claims a huge number of keys.
  std::size_t n = 0;
  while (stream.next() && n < 100'000) ++n;
  if (stream.error()) {
    EXPECT_EQ(stream.error()->fst().kind(), raw::Error::Kind::kDamaged);
  }
}

TEST(FstTest, DamagedBytesGiveErrorsNotCrashes) {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  std::vector<std::string> keys;
  std::mt19937 rng(7);
  for (int i = 0; i < 150; ++i) {
    std::string key;
    const int len = 1 + static_cast<int>(rng() % 6);
    for (int j = 0; j < len; ++j) key.push_back(static_cast<char>('a' + rng() % 5));
    keys.push_back(key);
  }
  // These give one node 40 transitions, enough for the 256-byte index, so that the damage below
  // reaches an index too.
  for (int b = 0; b < 40; ++b) keys.push_back("q" + std::string(1, static_cast<char>(b)));
  std::sort(keys.begin(), keys.end());
  // unique() drops only neighbouring duplicates, so it relies on the sort before it.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (std::size_t i = 0; i < keys.size(); ++i) entries.push_back({keys[i], i * 977});
  const Bytes good = build(entries);

  // Truncations keep the footer's shape but cut nodes away.
  for (std::size_t cut = 1; cut < good.size() - 32; cut += 3) {
    // The loop bound is the length of the node area, so at least one node byte stays between
    // header and footer.
    Bytes bytes(good.begin(), good.end() - 16 - cut);
    bytes.insert(bytes.end(), good.end() - 16, good.end());
    exercise(bytes, keys);
  }
  // Single-byte changes everywhere, and random multi-byte damage.
  for (std::size_t at = 16; at < good.size(); ++at) {
    // Read as a state byte, 0x00 and 0x40 call for a separate count byte, 0x80 and 0xC0 select the
    // one-transition forms; read as a count byte, 0x01 means 256 transitions.
    for (std::uint8_t value : {0x00, 0x01, 0x3F, 0x40, 0x80, 0xC0, 0xFF}) {
      Bytes bytes = good;
      bytes[at] = value;
      exercise(bytes, keys);
    }
  }
  for (int round = 0; round < 300; ++round) {
    Bytes bytes = good;
    for (int k = 0; k < 4; ++k)
      bytes[16 + rng() % (bytes.size() - 16)] = static_cast<std::uint8_t>(rng());
    exercise(bytes, keys);
  }
}

TEST(FstTest, DamageIsReported) {
  // The root address points past the node area.
  Bytes bytes = worked_example();
  // The footer's last eight bytes hold the root address, lowest byte first: 35 becomes 200, past
  // the node area's end at 36. Opening still succeeds, and the lookup reports it.
  bytes[bytes.size() - 8] = 200;
  auto fst = Fst::open(bytes);
  ASSERT_TRUE(fst);
  auto got = fst->get("cat");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().fst().kind(), raw::Error::Kind::kDamaged);
  EXPECT_EQ(got.error().message(),
            "Error reading FST: the node at address 200 is damaged or reaches outside the FST's "
            "52 bytes.");

  // A delta that reaches into the header: the root's delta for "c" becomes 20.
  bytes = worked_example();
  // The root's lowest byte is at 28, and a target is that address less the delta: 28 - 20 = 8,
  // inside the 16-byte header. The delta for "d" is a byte of its own, so "dog" stays readable.
  bytes[31] = 20;
  fst = Fst::open(bytes);
  ASSERT_TRUE(fst);
  EXPECT_FALSE(fst->get("cat"));
  EXPECT_EQ(testing::lookup(*fst, "dog"), std::optional<std::uint64_t>(2));
  auto map = Map(*fst);
  auto stream = map.stream();
  // "cat" comes first in key order, so the stream fails before it yields anything.
  EXPECT_FALSE(stream.next());
  ASSERT_TRUE(stream.error());
  EXPECT_EQ(stream.error()->fst().address(), 8u);
  EXPECT_FALSE(stream.next()) << "a failed stream stays ended";

  // A 32-byte transducer whose root is not the empty state has no nodes.
  fst = Fst::open(assemble({}, 1, 16));
  ASSERT_TRUE(fst);
  // False means an error here, not an absent key: even the empty key needs the root to be read.
  EXPECT_FALSE(fst->get(""));

  // A root address near 2^64 (a file cut inside its nodes reads one from
  // node bytes) must not wrap around into the bytes.
  for (const std::uint64_t root : {~std::uint64_t{0}, ~std::uint64_t{0} - 15}) {
    // 0xC1 is a complete one-transition node in a single byte, so a wrapped address would find
    // something readable instead of failing.
    fst = Fst::open(assemble(Bytes(8, 0xC1), 1, root));
    ASSERT_TRUE(fst);
    got = fst->get("a");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().fst().address(), root);
    EXPECT_FALSE(fst->empty_final_output());
    auto from_root = Map(*fst).stream();
    EXPECT_FALSE(from_root.next());
    EXPECT_TRUE(from_root.error());
  }
}

// Every string of 12 letters from {a, b}: 4096 keys in a chain of twelve
// two-way nodes. With a footer counting fewer keys (as damage that joins
// paths leaves it), a stream ends with kDamaged after that many, rather than
// walking every path the bytes spell.
TEST(FstTest, StreamsYieldNoMoreKeysThanTheFooterCounts) {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (int i = 0; i < 4096; ++i) {
    std::string key;
    // The highest bit gives the first letter, so counting up yields the keys in ascending order: 0
    // is twelve a's, and 1 ends in b.
    for (int bit = 11; bit >= 0; --bit) key.push_back((i >> bit) & 1 ? 'b' : 'a');
    entries.emplace_back(key, 0);
  }
  Bytes bytes = build(entries);
  ASSERT_LT(bytes.size(), 200u) << "the keys share one chain of nodes";
  auto sound = Map::from_bytes(bytes);
  ASSERT_TRUE(sound);
  EXPECT_EQ(testing::collect(sound->stream()).size(), 4096u);

  // The count 4096 is stored as 0x00, 0x10; setting these two bytes to 100 and 0 makes it 100.
  bytes[bytes.size() - 16] = 100;  // the key count, little-endian
  bytes[bytes.size() - 15] = 0;
  auto short_count = Map::from_bytes(bytes);
  ASSERT_TRUE(short_count);
  auto stream = short_count->stream();
  std::size_t n = 0;
  while (stream.next()) ++n;
  EXPECT_EQ(n, 100u);
  ASSERT_TRUE(stream.error());
  EXPECT_EQ(stream.error()->fst().kind(), raw::Error::Kind::kDamaged);
  EXPECT_FALSE(stream.next());

  // The empty key counts too.
  auto only_empty = Fst::open(assemble({}, 0, 0));
  // The footer counts no keys while the root accepts the empty one, so the stream must fail before
  // its first key.
  ASSERT_TRUE(only_empty);
  auto empty_stream = Map(*only_empty).stream();
  EXPECT_FALSE(empty_stream.next());
  EXPECT_TRUE(empty_stream.error());
}

// Compares lookups, bounded ranges, automata and unions with std::map.
class Differential : public ::testing::Test {
 protected:
  using Model = std::map<std::string, std::uint64_t>;

  Model random_model(std::mt19937_64& rng, std::size_t n, int alphabet) {
    Model model;
    // Runs until n distinct keys are held, since a repeated draw adds nothing. Lengths are 0 to 8,
    // so the empty key can occur.
    while (model.size() < n) {
      std::string key;
      const int len = static_cast<int>(rng() % 9);
      for (int j = 0; j < len; ++j) {
        // Mostly a small alphabet (for shared prefixes and suffixes), now
        // and then any byte.
        key.push_back(rng() % 16 == 0 ? static_cast<char>(rng() % 256)
                                      : static_cast<char>('a' + rng() % alphabet));
      }
      // Picks how wide the output is, so that a model mixes zeros, one-byte values, values of up
      // to three bytes and full 64-bit ones.
      const int width = static_cast<int>(rng() % 4);
      const std::uint64_t output = width == 0   ? 0
                                   : width == 1 ? rng() % 256
                                   : width == 2 ? rng() % 100000
                                                : rng();
      // emplace() keeps the first output when a key is drawn again.
      model.emplace(key, output);
    }
    return model;
  }

  Map to_map(const Model& model) { return testing::open_map(build({model.begin(), model.end()})); }

  // Draws from one letter more than the model's usual alphabet, so that lookups and bounds also
  // fall on keys that are absent.
  std::string random_key(std::mt19937_64& rng, int alphabet) {
    std::string key;
    const int len = static_cast<int>(rng() % 6);
    for (int j = 0; j < len; ++j) key.push_back(static_cast<char>('a' + rng() % (alphabet + 1)));
    return key;
  }
};

TEST_F(Differential, GetAndRanges) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 4; ++round) {
    const Model model = random_model(rng, 3000, 3 + round * 4);
    const Map map = to_map(model);
    ASSERT_EQ(map.len(), model.size());
    for (const auto& [key, value] : model)
      ASSERT_EQ(testing::lookup(map, key), std::optional(value)) << key;
    for (int i = 0; i < 2000; ++i) {
      const std::string key = random_key(rng, 3 + round * 4);
      const auto it = model.find(key);
      ASSERT_EQ(testing::lookup(map, key),
                it == model.end() ? std::nullopt : std::optional(it->second));
    }
    ASSERT_EQ(testing::collect(map.stream()),
              (std::vector<std::pair<std::string, std::uint64_t>>(model.begin(), model.end())));

    for (int i = 0; i < 100; ++i) {
      // lo may lie above hi: the loop below then stops at its first key, and the stream must be
      // empty as well.
      const std::string lo = random_key(rng, 3 + round * 4);
      const std::string hi = random_key(rng, 3 + round * 4);
      const int lower_kind = static_cast<int>(rng() % 3);  // none, ge, gt
      const int upper_kind = static_cast<int>(rng() % 3);  // none, le, lt
      auto builder = map.range();
      if (lower_kind == 1) builder.ge(lo);
      if (lower_kind == 2) builder.gt(lo);
      if (upper_kind == 1) builder.le(hi);
      if (upper_kind == 2) builder.lt(hi);
      // lower_bound() includes lo itself, as ge does, and upper_bound() skips it, as gt does.
      auto it = lower_kind == 0   ? model.begin()
                : lower_kind == 1 ? model.lower_bound(lo)
                                  : model.upper_bound(lo);
      std::vector<std::pair<std::string, std::uint64_t>> want;
      for (; it != model.end(); ++it) {
        if (upper_kind == 1 && it->first > hi) break;
        if (upper_kind == 2 && it->first >= hi) break;
        want.emplace_back(*it);
      }
      ASSERT_EQ(testing::collect(builder.into_stream()), want)
          << "lo=" << lo << " " << lower_kind << " hi=" << hi << " " << upper_kind;
    }
  }
}

// Accepts the keys that start with a prefix.
struct StartsWith {
  std::string prefix;
  // How many prefix bytes matched so far, or -1 once a byte differed.
  using State = int;
  State start() const { return 0; }
  // With the prefix "ab", the key "abc" takes the state through 1 and 2 and stays at 2, while "ax"
  // goes to 1 and then -1, which no byte leaves.
  State accept(State s, std::uint8_t b) const {
    if (s < 0) return -1;
    if (static_cast<std::size_t>(s) == prefix.size()) return s;
    // The cast matters where char is signed: a prefix byte from 0x80 up would be negative and
    // never equal b.
    return static_cast<std::uint8_t>(prefix[s]) == b ? s + 1 : -1;
  }
  // The sign is tested first, since -1 converted to std::size_t is a huge number. An empty prefix
  // matches from the start state on.
  bool is_match(State s) const { return s >= 0 && static_cast<std::size_t>(s) == prefix.size(); }
  // False only in the state that can never match again, which allows a stream to leave out
  // everything below that node.
  bool may_match(State s) const { return s >= 0; }
};

TEST_F(Differential, PrefixAutomata) {
  std::mt19937_64 rng(5);
  const Model model = random_model(rng, 4000, 4);
  const Map map = to_map(model);
  for (int i = 0; i < 150; ++i) {
    // Cuts the prefix to at most three letters; an empty one makes the automaton accept every key.
    const std::string prefix = random_key(rng, 4).substr(0, rng() % 4);
    const std::string lo = random_key(rng, 4);
    auto builder = map.search(StartsWith{prefix});
    const bool bounded = i % 2 == 1;
    if (bounded) builder.ge(lo);
    std::vector<std::pair<std::string, std::uint64_t>> want;
    for (const auto& [key, value] : model) {
      if (key.starts_with(prefix) && (!bounded || key >= lo)) want.emplace_back(key, value);
    }
    ASSERT_EQ(testing::collect(builder.into_stream()), want) << prefix << " ge " << lo;
  }
}

TEST_F(Differential, Unions) {
  std::mt19937_64 rng(9);
  for (int round = 0; round < 5; ++round) {
    std::vector<Model> models;
    std::vector<Map> maps;
    for (int s = 0; s < 1 + round; ++s) {
      // Three usual letters and short keys make the models overlap, so many keys carry values from
      // several maps.
      models.push_back(random_model(rng, 1000, 3));
      maps.push_back(to_map(models.back()));
    }
    std::map<std::string, std::vector<IndexedValue>> want;
    for (std::size_t s = 0; s < models.size(); ++s) {
      for (const auto& [key, value] : models[s]) want[key].push_back({s, value});
    }
    for (auto& [key, values] : want) {
      std::stable_sort(values.begin(), values.end(),
                       [](auto& a, auto& b) { return a.value < b.value; });
    }
    OpBuilder op;
    // Pushed in the order of the models, so that a value's index in the union is the model's
    // position s in want.
    for (const Map& map : maps) op.push(map.stream());
    Union u = op.into_union();
    auto it = want.begin();
    while (auto item = u.next()) {
      // Stops at a surplus key before the end iterator would be read.
      ASSERT_NE(it, want.end());
      ASSERT_EQ(testing::str(item->key), it->first);
      std::vector<IndexedValue> got(item->values.begin(), item->values.end());
      // Equal outputs come in no fixed order: compare as sorted by (value, index).
      auto by_value = [](auto& a, auto& b) {
        return std::tie(a.value, a.index) < std::tie(b.value, b.index);
      };
      // Checked before the sort below, which would hide values delivered out of order.
      for (std::size_t k = 1; k < got.size(); ++k) ASSERT_LE(got[k - 1].value, got[k].value);
      std::sort(got.begin(), got.end(), by_value);
      std::vector<IndexedValue> expected = it->second;
      std::sort(expected.begin(), expected.end(), by_value);
      ASSERT_EQ(got, expected) << it->first;
      ++it;
    }
    // A union that ended too early leaves keys of want unvisited.
    EXPECT_EQ(it, want.end());
    // The loop ends on failure just as at the end of the keys; only the error tells them apart.
    EXPECT_FALSE(u.error());
  }
}

}  // namespace
}  // namespace skelvan::fst
