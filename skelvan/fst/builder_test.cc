#include "skelvan/fst/builder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "skelvan/common/counting_writer.h"
#include "skelvan/fst/map.h"
#include "skelvan/fst/test_util.h"

namespace skelvan::fst {
namespace {

using testing::assemble;
using testing::build;
using testing::Bytes;

TEST(BuilderTest, WorkedExampleIsExactly52Bytes) {
  const Bytes nodes = {
      0x00, 0x03, 0x00, 0x73, 0x11, 0x41,              // 16..21 after "cat": final, s/3 -> 0
      0xC1,                                            // 22 after "ca": t -> 21
      0xC5,                                            // 23 after "c": a -> 22
      0x00, 0x10, 0x97,                                // 24..26 after "do": g -> 0
      0xC4,                                            // 27 after "d": o -> 26
      0x02, 0x05, 0x01, 0x05, 0x64, 0x63, 0x11, 0x02,  // 28..35 root: c/5 -> 23, d/2 -> 27
  };
  const Bytes expected = assemble(nodes, 3, 35);
  ASSERT_EQ(expected.size(), 52u);
  EXPECT_EQ(build({{"cat", 5}, {"cats", 8}, {"dog", 2}}), expected);
}

TEST(BuilderTest, SmallTransducersByteForByte) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    Bytes expected;
  };
  const Case cases[] = {
      // A non-final root with no transitions: sizes 0, count 0, state 0.
      {"no keys", {}, assemble({0x00, 0x00, 0x00}, 0, 18)},
      // The root is the empty final state: no node bytes at all.
      {"empty key, output 0", {{"", 0}}, assemble({}, 1, 0)},
      // A final StateAnyTrans root carrying the output: 7, sizes 0x01, count 0, 0x40.
      {"empty key, output 7", {{"", 7}}, assemble({0x07, 0x01, 0x00, 0x40}, 1, 19)},
      // StateOneTrans with an uncommon input and a two-byte output.
      {"one uncommon byte, output 300",
       {{"\x01", 300}},
       assemble({0x2C, 0x01, 0x00, 0x12, 0x01, 0x80}, 1, 21)},
      // StateOneTrans (target 0 is never adjacent), then StateOneTransAdjacent
      // with an uncommon input byte written before its state byte.
      {"adjacent, uncommon input",
       {{"\x01\x02", 0}},
       assemble({0x00, 0x10, 0x02, 0x80, 0x01, 0xC0}, 1, 21)},
      // An output of 2^56 needs all 8 bytes.
      {"eight-byte output",
       {{"a", std::uint64_t{1} << 56}},
       assemble({0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x18, 0x85}, 1, 26)},
      // Decreasing outputs: the transition on a keeps 3, the surplus 7 moves
      // into the final output of the node after a.
      {"surplus pushed down",
       {{"a", 10}, {"ab", 3}},
       assemble({0x07, 0x00, 0x00, 0x62, 0x11, 0x41,  // after "a": final 7, b/0 -> 0
                 0x03, 0x01, 0x11, 0x85},             // root: a/3 -> 21 (delta 1)
                2, 25)},
      // Equal suffixes in a row are shared: both root transitions reach 19.
      {"shared suffix",
       {{"xab", 0}, {"yab", 0}},
       assemble({0x00, 0x10, 0x9A,                     // after "xa"/"ya": b -> 0
                 0xC5,                                 // after "x"/"y": a -> 18
                 0x01, 0x01, 0x79, 0x78, 0x10, 0x02},  // root: x, y -> 19
                2, 25)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(c.entries), c.expected) << c.name;
  }
}

// The root of the transducer of `n` one-byte keys 0..n-1 (outputs 0) as it
// ends the node area: [index] sizes [count] state.
Bytes one_byte_keys(int n) {
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  for (int b = 0; b < n; ++b) entries.push_back({std::string(1, static_cast<char>(b)), 0});
  return build(entries);
}

TEST(BuilderTest, IndexAndCountByteThresholds) {
  struct Case {
    int transitions;
    bool index;
    std::optional<std::uint8_t> count_byte;
    std::uint8_t state;
  };
  const Case cases[] = {
      {32, false, std::nullopt, 32},
      {33, true, std::nullopt, 33},
      {63, true, std::nullopt, 63},
      {64, true, 64, 0},
      {256, true, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transitions);
    const Bytes b = one_byte_keys(c.transitions);
    const std::size_t t = c.transitions;
    // deltas + inputs + [index] + sizes + [count] + state
    const std::size_t node = 2 * t + (c.index ? 256 : 0) + 1 + (c.count_byte ? 1 : 0) + 1;
    ASSERT_EQ(b.size(), 16 + node + 16);
    const std::size_t state_at = b.size() - 17;
    EXPECT_EQ(b[state_at], c.state);
    std::size_t sizes_at = state_at - 1;
    if (c.count_byte) {
      EXPECT_EQ(b[state_at - 1], *c.count_byte);
      --sizes_at;
    }
    EXPECT_EQ(b[sizes_at], 0x10);  // delta size 1, no outputs
    const std::size_t inputs_at = 16 + t;
    for (std::size_t j = 0; j < t; ++j) {
      EXPECT_EQ(b[inputs_at + j], t - 1 - j) << "inputs are written last first";
    }
    if (c.index) {
      const std::size_t index_at = inputs_at + t;
      for (std::size_t input = 0; input < 256; ++input) {
        EXPECT_EQ(b[index_at + input], input < t ? input : 255) << input;
      }
    }
  }
}

TEST(BuilderTest, RefusedKeysChangeNothing) {
  auto builder = MapBuilder<common::VecWriter>::create({});
  ASSERT_TRUE(builder);
  ASSERT_TRUE(builder->insert("a", 1));
  auto repeated = builder->insert("a", 2);
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().fst().kind(), raw::Error::Kind::kRepeatedKey);
  ASSERT_TRUE(builder->insert("c", 3));
  auto out_of_order = builder->insert("b", 4);
  ASSERT_FALSE(out_of_order);
  EXPECT_EQ(out_of_order.error().fst().kind(), raw::Error::Kind::kKeyOutOfOrder);
  ASSERT_TRUE(builder->insert("d", 5));
  EXPECT_EQ(builder->len(), 3u);
  auto bytes = std::move(*builder).into_inner();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->bytes(), build({{"a", 1}, {"c", 3}, {"d", 5}}));
}

TEST(BuilderTest, KeysMustIncreaseInByteOrderAPrefixFirst) {
  enum Outcome { kAccepted, kRepeated, kOutOfOrder };
  struct Case {
    std::string first, second;
    Outcome outcome;
  };
  const Case cases[] = {
      {"ab", "abc", kAccepted},
      {"abc", "ab", kOutOfOrder},
      {"abc", "abc", kRepeated},
      {"abd", "abc", kOutOfOrder},
      {"a\x7f", "a\x80", kAccepted},  // bytes compare unsigned
      {"a\x80", "a\x7f", kOutOfOrder},
      {"", "a", kAccepted},
      // Keys past eight bytes: the first byte that differs decides, wherever
      // it lies in a word of eight, not a later one.
      {"abcdefzh9", "accdefah9", kAccepted},
      {"accdefah9", "abcdefzh9", kOutOfOrder},
      {"abcdefgh\x7fxyz", "abcdefgh\x80xyz", kAccepted},
      {"abcdefghijklmnoq", "abcdefghijklmnop", kOutOfOrder},
      {"abcdefghijklmnop", "abcdefghijklmnopq", kAccepted},
      {"abcdefghijklmnopq", "abcdefghijklmnop", kOutOfOrder},
      {"abcdefghijklmnopq", "abcdefghijklmnopq", kRepeated},
  };
  for (const Case& c : cases) {
    auto builder = MapBuilder<common::VecWriter>::create({});
    ASSERT_TRUE(builder->insert(c.first, 1));
    auto second = builder->insert(c.second, 2);
    if (c.outcome == kAccepted) {
      EXPECT_TRUE(second) << c.first << " then " << c.second;
      continue;
    }
    ASSERT_FALSE(second) << c.first << " then " << c.second;
    EXPECT_EQ(second.error().fst().kind(), c.outcome == kRepeated
                                               ? raw::Error::Kind::kRepeatedKey
                                               : raw::Error::Kind::kKeyOutOfOrder)
        << c.first << " then " << c.second;
  }
}

TEST(BuilderTest, EmptyKeyTwiceIsRepeated) {
  auto builder = MapBuilder<common::VecWriter>::create({});
  ASSERT_TRUE(builder->insert("", 1));
  auto r = builder->insert("", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fst().kind(), raw::Error::Kind::kRepeatedKey);
}

// A writer that accepts a fixed number of bytes and then fails.
class FailingWriter final : public common::Write {
 public:
  explicit FailingWriter(std::size_t room) : room_(room) {}
  IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override {
    if (bytes.size() > room_) return std::unexpected(IoError::from_errno(ENOSPC));
    room_ -= bytes.size();
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }

 private:
  std::size_t room_;
};

TEST(BuilderTest, WriterFailuresAreIoErrors) {
  FailingWriter no_room(0);
  auto refused = MapBuilder<common::Write*>::create(&no_room);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Error::Kind::kIo);
  EXPECT_EQ(refused.error().io().kind(), IoErrorKind::kStorageFull);
  EXPECT_EQ(refused.error().message(), refused.error().io().text());
  EXPECT_EQ(refused.error().debug_string(), "Io(" + refused.error().io().debug_string() + ")");

  auto header_only =
      MapBuilder<std::unique_ptr<common::Write>>::create(std::make_unique<FailingWriter>(16));
  ASSERT_TRUE(header_only);
  ASSERT_TRUE(header_only->insert("a", 1));
  ASSERT_TRUE(header_only->insert("b", 2));  // "a" ends in the empty final state: nothing written
  auto end = std::move(*header_only).into_inner();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), Error::Kind::kIo);
}

// Over a counting writer the offsets of the enclosing file go on, while the
// transducer's own addresses start at 0.
TEST(BuilderTest, WritesThroughLayeredWriters) {
  common::VecWriter file;
  ASSERT_TRUE(file.write_all(Bytes{9, 9, 9}));
  common::CountingWriter counting(&file);
  auto builder = MapBuilder<common::CountingWriter<common::VecWriter*>*>::create(&counting);
  ASSERT_TRUE(builder);
  ASSERT_TRUE(builder->insert("cat", 5));
  ASSERT_TRUE(builder->insert("cats", 8));
  ASSERT_TRUE(builder->insert("dog", 2));
  ASSERT_TRUE(std::move(*builder).into_inner());
  EXPECT_EQ(counting.written_bytes(), 52u);
  Bytes expected = {9, 9, 9};
  const Bytes fst = build({{"cat", 5}, {"cats", 8}, {"dog", 2}});
  expected.insert(expected.end(), fst.begin(), fst.end());
  EXPECT_EQ(file.bytes(), expected);
}

// Seeded key sets of the shapes a dictionary holds: short words over small
// alphabets (shared prefixes and suffixes), long keys (long chains of
// one-transition nodes), keys built from a few long prefixes and suffixes
// (nodes shared across keys), keys that end inside another's path (final
// nodes within a chain), any byte (wide nodes), and outputs as ordinals or
// drawn at random (surpluses pushed down the chains). `count` keys, or 300
// long ones and 3000 of the other shapes when 0.
std::map<std::string, std::uint64_t> seeded_keys(std::uint64_t seed, int shape,
                                                 std::size_t count = 0) {
  std::mt19937_64 rng(seed);
  const auto pick = [&rng](std::uint64_t n) { return rng() % n; };
  const std::string affixes[] = {
      "inter", "nationalisation",           "xyzzy", "qqqqqqqqqqqqqqqq", "ab", "ment",
      "ingly", "abcdefghijklmnopqrstuvwxyz"};
  std::map<std::string, std::uint64_t> keys;
  if (count == 0) count = shape == 1 ? 300 : 3000;
  while (keys.size() < count) {
    std::string key;
    switch (shape) {
      case 0:  // short words over four letters
        for (std::uint64_t n = pick(13); n > 0; --n)
          key.push_back(static_cast<char>('a' + pick(4)));
        break;
      case 1:  // long keys over two letters, some prefixes of others
        for (std::uint64_t n = 1 + pick(400); n > 0; --n) key.push_back(pick(2) ? 'a' : 'b');
        break;
      case 2:  // long shared prefixes and suffixes around a short middle
        key = affixes[pick(8)];
        for (std::uint64_t n = pick(4); n > 0; --n)
          key.push_back(static_cast<char>('a' + pick(26)));
        key += affixes[pick(8)];
        if (pick(3) == 0) key += affixes[pick(8)];
        break;
      default:  // any byte
        for (std::uint64_t n = pick(7); n > 0; --n) key.push_back(static_cast<char>(pick(256)));
        break;
    }
    keys.emplace(key, 0);
  }
  std::uint64_t ordinal = 0;
  for (auto& [key, value] : keys) {
    const std::uint64_t width = pick(4);
    value = seed % 2 == 0 ? ordinal++
            : width == 0  ? 0
            : width == 1  ? pick(256)
            : width == 2  ? pick(100'000)
                          : rng();
  }
  return keys;
}

// FNV-1a over `bytes`: a transducer's bytes pinned in one number.
std::uint64_t digest(const Bytes& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}

// The bytes of these transducers were taken from a builder compiling every
// node alike; a change to how nodes are compiled, shared or written must
// leave them as they were, and every key must still map to its output.
TEST(BuilderTest, SeededKeySetsKeepTheirBytes) {
  struct Case {
    std::uint64_t seed;
    int shape;
    std::size_t size;
    std::uint64_t digest;
    std::size_t count = 0;  // 0: the shape's usual count
  };
  const Case cases[] = {
      {10, 0, 20575, 0x63f02224d9dfa88cULL}, {11, 0, 36613, 0xdd4fbfbc9e99e1f0ULL},
      {20, 1, 59955, 0x4d2acfc7a002860cULL}, {21, 1, 60878, 0xa80c968d4585b9b8ULL},
      {30, 2, 19248, 0xf6dbb02847441a4bULL}, {31, 2, 40266, 0xd91ff62f688899c5ULL},
      {40, 3, 24445, 0xfecd0bb3c2ac7eabULL}, {41, 3, 44402, 0x28dae431b1772202ULL},
      // More nodes than the registry has rows: cells are displaced and
      // equal nodes written again.
      {50, 0, 230877, 0xba3f3930b2066d1eULL, 40000},
      {51, 2, 530303, 0xdc62e3c22d4ddb1dULL, 40000},
      {53, 3, 708309, 0x1d5110c05ca378b2ULL, 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed << " shape " << c.shape);
    const std::map<std::string, std::uint64_t> keys = seeded_keys(c.seed, c.shape, c.count);
    const Bytes bytes = build({keys.begin(), keys.end()});
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(digest(bytes), c.digest);
    const Map map = testing::open_map(bytes);
    EXPECT_EQ(testing::collect(map.stream()),
              (std::vector<std::pair<std::string, std::uint64_t>>(keys.begin(), keys.end())));
  }
}

TEST(BuilderTest, FewKeysKeepTheirBytes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    std::size_t size;
    std::uint64_t digest;
  };
  const std::string chain(300, 'c');
  const Case cases[] = {
      {"no keys", {}, 35, 0x7db233137a0a29dfULL},
      {"the empty key", {{"", 9}}, 36, 0x18876f8e2e84988bULL},
      {"one long key", {{chain, 77}}, 337, 0x16d4b83e80152cd8ULL},
      {"a key inside another's chain",
       {{chain.substr(0, 100), 5}, {chain, 3}},
       342,
       0x6defffc79bced00cULL},
      {"equal suffixes",
       {{"a" + chain, 1}, {"b" + chain, 2}, {"c" + chain, 3}},
       345,
       0x7865587678012d92ULL},
  };
  for (const Case& c : cases) {
    const Bytes bytes = build(c.entries);
    EXPECT_EQ(bytes.size(), c.size) << c.name;
    EXPECT_EQ(digest(bytes), c.digest) << c.name;
    EXPECT_EQ(testing::collect(testing::open_map(bytes).stream()), c.entries) << c.name;
  }
}

// A key whose value is below what the levels it shares with the previous
// key give out splits their outputs, and the keys after it, rising again,
// build on the split outputs: every key keeps its value.
TEST(BuilderTest, ValuesBelowTheSharedOutputsSplitThem) {
  using Entries = std::vector<std::pair<std::string, std::uint64_t>>;
  const Entries cases[] = {
      {{"abc", 10}, {"abd", 3}, {"abe", 20}, {"abf", 21}},
      {{"a", 5}, {"ab", 7}, {"abc", 2}, {"abcd", 9}, {"abd", 9}, {"b", 1}},
      {{"x", 100}, {"xy", 0}, {"xyz", 0}, {"xz", 50}},
      {{"aaaa", 40}, {"aaab", 30}, {"aab", 20}, {"ab", 10}, {"b", 0}},
      {{"pre", 1000}, {"pref", 999}, {"prefix", 1001}, {"prefixes", 998}, {"prg", 1002}},
      {{"m", 7}, {"ma", 7}, {"mb", 6}, {"mc", 8}, {"md", 6}},
  };
  for (const Entries& entries : cases) {
    SCOPED_TRACE(::testing::Message() << "first key " << entries.front().first);
    EXPECT_EQ(testing::collect(testing::open_map(build(entries)).stream()), entries);
  }
}

}  // namespace
}  // namespace skelvan::fst
