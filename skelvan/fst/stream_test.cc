#include "skelvan/fst/stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "skelvan/common/damage_test_util.h"
#include "skelvan/fst/frontier_walk.h"
#include "skelvan/fst/map.h"
#include "skelvan/fst/set_dfa_wrapper.h"
#include "skelvan/fst/test_util.h"
#include "skelvan/fst/union.h"

namespace skelvan::fst {
namespace {

using testing::build;
using testing::collect;
using testing::open_map;
using Items = std::vector<std::pair<std::string, std::uint64_t>>;

Map worked_example() { return open_map(build({{"cat", 5}, {"cats", 8}, {"dog", 2}})); }

TEST(StreamTest, BoundsOnTheWorkedExample) {
  const Map map = worked_example();
  struct Case {
    const char* ge = nullptr;
    const char* gt = nullptr;
    const char* le = nullptr;
    const char* lt = nullptr;
    Items want;
  };
  const Items all = {{"cat", 5}, {"cats", 8}, {"dog", 2}};
  const Case cases[] = {
      {.want = all},
      {.ge = "cat", .want = all},
      {.gt = "cat", .want = {{"cats", 8}, {"dog", 2}}},
      {.ge = "cb", .want = {{"dog", 2}}},
      {.lt = "dog", .want = {{"cat", 5}, {"cats", 8}}},
      {.le = "dog", .want = all},
      {.lt = "cats", .want = {{"cat", 5}}},
      {.ge = "ca", .want = all},
      {.gt = "ca", .want = all},
      {.gt = "cats", .want = {{"dog", 2}}},
      {.ge = "dog", .gt = nullptr, .le = "dog", .want = {{"dog", 2}}},
      {.gt = "dog", .want = {}},
      {.ge = "a", .lt = "b", .want = {}},
      {.ge = "\xFF", .want = {}},
      {.ge = "catsuit", .want = {{"dog", 2}}},
      {.le = "cat", .want = {{"cat", 5}}},
      {.le = "cas", .want = {}},
      {.ge = "", .want = all},
      {.gt = "", .want = all},
  };
  for (const Case& c : cases) {
    auto builder = map.range();
    if (c.ge) builder.ge(c.ge);
    if (c.gt) builder.gt(c.gt);
    if (c.le) builder.le(c.le);
    if (c.lt) builder.lt(c.lt);
    EXPECT_EQ(collect(builder.into_stream()), c.want)
        << (c.ge ? c.ge : "-") << " " << (c.gt ? c.gt : "-") << " " << (c.le ? c.le : "-") << " "
        << (c.lt ? c.lt : "-");
  }
}

TEST(StreamTest, LaterBoundReplacesEarlier) {
  const Map map = worked_example();
  auto builder = map.range();
  builder.ge("dog").ge("cats").lt("a").lt("d");
  EXPECT_EQ(collect(builder.into_stream()), (Items{{"cats", 8}}));
}

TEST(StreamTest, EmptyKey) {
  const Map map = open_map(build({{"", 4}, {"a", 1}, {"b", 2}}));
  const Items all = {{"", 4}, {"a", 1}, {"b", 2}};
  EXPECT_EQ(collect(map.stream()), all);
  auto ge_empty = map.range();
  EXPECT_EQ(collect(ge_empty.ge("").into_stream()), all);
  auto gt_empty = map.range();
  EXPECT_EQ(collect(gt_empty.gt("").into_stream()), (Items{{"a", 1}, {"b", 2}}));
  auto lt_empty = map.range();
  EXPECT_EQ(collect(lt_empty.lt("").into_stream()), Items{});
  auto le_empty = map.range();
  EXPECT_EQ(collect(le_empty.le("").into_stream()), (Items{{"", 4}}));
  auto ge_a = map.range();
  EXPECT_EQ(collect(ge_a.ge("a").into_stream()), (Items{{"a", 1}, {"b", 2}}));

  // The transducer of the empty key alone (root address 0).
  const Map only_empty = open_map(build({{"", 0}}));
  EXPECT_EQ(collect(only_empty.stream()), (Items{{"", 0}}));
  const Map none = open_map(build({}));
  EXPECT_EQ(collect(none.stream()), Items{});
}

// Matches nothing below the start, but accepts the empty key.
struct OnlyEmpty {
  using State = bool;  // still at the start
  State start() const { return true; }
  State accept(State, std::uint8_t) const { return false; }
  bool is_match(State s) const { return s; }
  bool may_match(State) const { return false; }
};

TEST(StreamTest, AutomatonClosedAtTheStart) {
  const Map with_empty = open_map(build({{"", 3}, {"a", 1}}));
  EXPECT_EQ(collect(with_empty.search(OnlyEmpty{}).into_stream()), (Items{{"", 3}}));
  const Map without = open_map(build({{"a", 1}}));
  EXPECT_EQ(collect(without.search(OnlyEmpty{}).into_stream()), Items{});
}

// Keys of at most two bytes that start with 'a': closed (may_match false)
// on a key of two bytes, which still matches, and dead on any other start.
struct ShortKeysFromA {
  struct State {
    int length = 0;   // bytes taken, up to 3 (3: too long)
    bool from_a = true;
  };
  State start() const { return {}; }
  State accept(State s, std::uint8_t b) const {
    return {std::min(s.length + 1, 3), s.from_a && (s.length > 0 || b == 'a')};
  }
  bool is_match(State s) const { return s.from_a && s.length >= 1 && s.length <= 2; }
  bool may_match(State s) const { return s.from_a && s.length < 2; }
};

TEST(StreamTest, KeyThatMatchesWhereTheAutomatonClosesIsYielded) {
  const Map map = open_map(
      build({{"a", 1}, {"ab", 2}, {"abc", 3}, {"ac", 4}, {"b", 5}, {"ba", 6}, {"bz", 7}}));
  EXPECT_EQ(collect(map.search(ShortKeysFromA{}).into_stream()),
            (Items{{"a", 1}, {"ab", 2}, {"ac", 4}}));
  auto below_ac = map.search(ShortKeysFromA{});
  EXPECT_EQ(collect(below_ac.lt("ac").into_stream()), (Items{{"a", 1}, {"ab", 2}}));
  auto from_ab = map.search(ShortKeysFromA{});
  EXPECT_EQ(collect(from_ab.gt("ab").into_stream()), (Items{{"ac", 4}}));
}

// A random automaton over the bytes 'a' to 'f' (every other byte dead);
// state 0 is dead, and stays so.
struct TableAutomaton {
  using State = std::uint32_t;
  std::vector<std::array<State, 256>> next;  // per state and byte
  std::vector<bool> accepting;               // per state

  State start() const { return 1; }
  State accept(State s, std::uint8_t b) const { return next[s][b]; }
  bool is_match(State s) const { return accepting[s]; }
  bool may_match(State s) const { return s != 0; }
};

// The same automaton naming the live bytes of some states (ascending), so
// that a stream looks them up in each node instead of trying every
// transition.
struct NarrowedTable : TableAutomaton {
  std::vector<std::vector<std::uint8_t>> live;  // per state
  std::vector<bool> named;                      // whether the state names them

  std::optional<std::span<const std::uint8_t>> live_bytes(State s) const {
    if (!named[s]) return std::nullopt;
    return std::span<const std::uint8_t>(live[s]);
  }
};
static_assert(NarrowingAutomaton<NarrowedTable>);
static_assert(!NarrowingAutomaton<TableAutomaton>);

NarrowedTable random_table(std::mt19937& rng) {
  constexpr std::uint32_t kStates = 8;
  NarrowedTable table;
  table.next.assign(kStates, {});
  table.accepting.assign(kStates, false);
  table.live.assign(kStates, {});
  table.named.assign(kStates, true);  // the dead state names none
  for (std::uint32_t s = 1; s < kStates; ++s) {
    table.accepting[s] = rng() % 2 == 0;
    table.named[s] = rng() % 4 != 0;
    for (std::uint8_t b = 'a'; b <= 'f'; ++b) {
      // Mostly dead, so that many states live on a byte or two.
      table.next[s][b] = rng() % 3 == 0 ? 1 + rng() % (kStates - 1) : 0;
      if (table.next[s][b] != 0) table.live[s].push_back(b);
    }
  }
  return table;
}

// Narrowed walks yield exactly what stepping over every transition yields,
// and what the automaton accepts, under every kind of bound.
TEST(StreamTest, NarrowingAutomataYieldWhatEveryTransitionYields) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    const NarrowedTable narrowed = random_table(rng);
    const TableAutomaton& plain = narrowed;
    std::map<std::string, std::uint64_t> keys;
    const size_t num_keys = rng() % 60;
    for (size_t k = 0; k < num_keys; ++k) {
      std::string key(rng() % 6, 'a');
      for (char& c : key) c = static_cast<char>('a' + rng() % 7);  // 'g' is dead
      keys.emplace(key, rng() % 1000);
    }
    const Map map = open_map(
        build(std::vector<std::pair<std::string, std::uint64_t>>(keys.begin(), keys.end())));
    const auto random_key = [&] {
      std::string key(rng() % 4, 'a');
      for (char& c : key) c = static_cast<char>('a' + rng() % 7);
      return key;
    };
    const std::string low = random_key();
    const std::string high = random_key();
    const int lower = static_cast<int>(rng() % 3);  // none, ge, gt
    const int upper = static_cast<int>(rng() % 3);  // none, le, lt
    Items want;
    for (const auto& [key, output] : keys) {
      TableAutomaton::State state = plain.start();
      for (const char c : key) state = plain.accept(state, static_cast<std::uint8_t>(c));
      if (!plain.is_match(state)) continue;
      if ((lower == 1 && key < low) || (lower == 2 && key <= low)) continue;
      if ((upper == 1 && key > high) || (upper == 2 && key >= high)) continue;
      want.emplace_back(key, output);
    }
    const auto bounded = [&](auto builder) {
      if (lower == 1) builder.ge(low);
      if (lower == 2) builder.gt(low);
      if (upper == 1) builder.le(high);
      if (upper == 2) builder.lt(high);
      return collect(builder.into_stream());
    };
    EXPECT_EQ(bounded(map.search(plain)), want) << "round " << round;
    EXPECT_EQ(bounded(map.search(narrowed)), want) << "round " << round;
  }
}

// A state may name more live bytes than a walk looks up one by one; the walk
// then tries every transition, and still yields exactly the accepted keys.
// Keys of 'a' to 'l', of which 'a' to 'k' live (eleven named bytes).
TEST(StreamTest, StatesNamingManyLiveBytesYieldWhatTheyAccept) {
  struct ManyLive {
    std::vector<std::uint8_t> live;  // 'a' to 'k'
    using State = bool;              // false: dead
    State start() const { return true; }
    State accept(State s, std::uint8_t b) const { return s && b >= 'a' && b <= 'k'; }
    bool is_match(State s) const { return s; }
    bool may_match(State s) const { return s; }
    std::optional<std::span<const std::uint8_t>> live_bytes(State s) const {
      if (!s) return std::span<const std::uint8_t>();
      return std::span<const std::uint8_t>(live);
    }
  };
  static_assert(NarrowingAutomaton<ManyLive>);
  ManyLive automaton;
  for (std::uint8_t b = 'a'; b <= 'k'; ++b) automaton.live.push_back(b);
  std::mt19937 rng(11);
  std::map<std::string, std::uint64_t> keys;
  while (keys.size() < 400) {
    std::string key(1 + rng() % 4, 'a');
    for (char& c : key) c = static_cast<char>('a' + rng() % 12);
    keys.emplace(key, rng() % 1000);
  }
  Items want;
  for (const auto& [key, output] : keys) {
    if (key.find('l') == std::string::npos) want.emplace_back(key, output);
  }
  const Map map =
      open_map(build(std::vector<std::pair<std::string, std::uint64_t>>(keys.begin(), keys.end())));
  EXPECT_EQ(collect(map.search(automaton).into_stream()), want);
  auto bounded = map.search(automaton);
  bounded.ge("c").lt("j");
  Items inside;
  for (const auto& item : want) {
    if (item.first >= "c" && item.first < "j") inside.push_back(item);
  }
  EXPECT_EQ(collect(bounded.into_stream()), inside);
}

// The outputs walk_frontier gives under `prefix`, sorted; fails the test on
// an error.
template <class A>
std::vector<std::uint64_t> frontier_outputs(const Map& map, const A& automaton,
                                            const std::string& prefix) {
  std::vector<std::uint64_t> outputs;
  auto walked =
      walk_frontier(map.as_fst(), automaton, testing::span_of(prefix), [&](std::uint64_t output) {
        outputs.push_back(output);
        return true;
      });
  EXPECT_TRUE(walked.has_value()) << walked.error().message();
  std::sort(outputs.begin(), outputs.end());
  return outputs;
}

// The breadth-first walk finds exactly the keys a stream bounded to the
// keys that start with the prefix yields, narrowed or not, each once (the
// outputs are distinct ordinals, as in a term dictionary).
TEST(FrontierWalkTest, FindsWhatAStreamOverThePrefixYields) {
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    const NarrowedTable narrowed = random_table(rng);
    const TableAutomaton& plain = narrowed;
    std::set<std::string> keys;
    const size_t num_keys = rng() % 80;
    for (size_t k = 0; k < num_keys; ++k) {
      std::string key(rng() % 6, 'a');
      for (char& c : key) c = static_cast<char>('a' + rng() % 7);  // 'g' is dead
      keys.insert(key);
    }
    std::vector<std::pair<std::string, std::uint64_t>> entries;
    for (const std::string& key : keys) entries.emplace_back(key, entries.size());
    const Map map = open_map(build(entries));
    std::string prefix(rng() % 3, 'a');
    for (char& c : prefix) c = static_cast<char>('a' + rng() % 7);
    std::vector<std::uint64_t> want;
    auto bounded = map.search(plain);
    bounded.ge(prefix);
    std::string successor = prefix;
    if (!successor.empty()) {
      ++successor.back();
      bounded.lt(successor);
    }
    for (const auto& [key, output] : collect(bounded.into_stream())) want.push_back(output);
    SCOPED_TRACE(::testing::Message() << "round " << round << " prefix " << prefix);
    EXPECT_EQ(frontier_outputs(map, plain, prefix), want);
    EXPECT_EQ(frontier_outputs(map, narrowed, prefix), want);
  }
}

// The empty key is found at the root and at a prefix that is itself a key;
// a walk whose visitor answers false ends there.
TEST(FrontierWalkTest, KeysEndingAtTheWalksFirstNodeAndAnEarlyEnd) {
  const Map map = open_map(build({{"", 0}, {"ab", 1}, {"abc", 2}, {"b", 3}}));
  EXPECT_EQ(frontier_outputs(map, AlwaysMatch{}, ""), (std::vector<std::uint64_t>{0, 1, 2, 3}));
  EXPECT_EQ(frontier_outputs(map, AlwaysMatch{}, "ab"), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(frontier_outputs(map, AlwaysMatch{}, "abd"), (std::vector<std::uint64_t>{}));
  EXPECT_EQ(frontier_outputs(map, AlwaysMatch{}, "c"), (std::vector<std::uint64_t>{}));
  size_t visited = 0;
  auto walked = walk_frontier(map.as_fst(), AlwaysMatch{}, {}, [&](std::uint64_t) {
    ++visited;
    return false;
  });
  EXPECT_TRUE(walked.has_value());
  EXPECT_EQ(visited, 1u);
}

TEST(StreamTest, ExhaustedStreamStaysExhausted) {
  auto stream = worked_example().stream();
  while (stream.next()) {
  }
  EXPECT_FALSE(stream.next());
  EXPECT_FALSE(stream.next());
  EXPECT_FALSE(stream.error());
}

// Accepts every key as AlwaysMatch does, but as an automaton of its own
// type: a stream under it steps one node per level, as under any automaton,
// while a stream without one takes a chain of single transitions at once.
struct AcceptsEverything {
  using State = int;
  State start() const { return 0; }
  State accept(State, std::uint8_t) const { return 0; }
  bool is_match(State) const { return true; }
  bool may_match(State) const { return true; }
};

struct Walked {
  Items items;
  std::optional<std::string> error;
  friend bool operator==(const Walked&, const Walked&) = default;
};

template <class S>
Walked walk(S stream) {
  Walked walked;
  while (auto item = stream.next()) walked.items.emplace_back(testing::str(item->key), item->output);
  if (stream.error()) walked.error = stream.error()->message();
  return walked;
}

// Keys with long unshared tails (chains of one-transition nodes, some longer
// than the stream's initial room for a key) over a small alphabet, so that
// chains also branch off and end at final nodes with more keys below.
std::map<std::string, std::uint64_t> chain_model(std::mt19937_64& rng, std::size_t n) {
  std::map<std::string, std::uint64_t> model;
  while (model.size() < n) {
    std::string key;
    const std::size_t head = rng() % 6;
    for (std::size_t j = 0; j < head; ++j) key.push_back(static_cast<char>('a' + rng() % 3));
    const std::size_t tail = rng() % 4 == 0 ? rng() % 300 : rng() % 12;
    for (std::size_t j = 0; j < tail; ++j) key.push_back(static_cast<char>(rng() % 256));
    model.emplace(key, rng() % 3 == 0 ? 0 : rng() % 100000);
  }
  return model;
}

TEST(StreamTest, ChainsTakenAtOnceYieldWhatAStepPerNodeYields) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 3; ++round) {
    const auto model = chain_model(rng, 500);
    const Map map = open_map(build({model.begin(), model.end()}));
    const Walked whole = walk(map.stream());
    EXPECT_EQ(whole, (Walked{Items(model.begin(), model.end()), std::nullopt}));
    for (int i = 0; i < 60; ++i) {
      // Bounds on keys of the model, cut short or lengthened, or random.
      auto bound = [&] {
        auto it = model.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(rng() % model.size()));
        std::string key = it->first;
        switch (rng() % 4) {
          case 0: key.resize(rng() % (key.size() + 1)); break;
          case 1: key.push_back(static_cast<char>(rng() % 256)); break;
          case 2: key = std::string(1, static_cast<char>('a' + rng() % 3)); break;
          default: break;
        }
        return key;
      };
      const std::string lo = bound();
      const std::string hi = bound();
      const auto lower = rng() % 3;  // none, ge, gt
      const auto upper = rng() % 3;  // none, le, lt
      auto bounded = [&](auto builder) {
        if (lower == 1) builder.ge(lo);
        if (lower == 2) builder.gt(lo);
        if (upper == 1) builder.le(hi);
        if (upper == 2) builder.lt(hi);
        return builder.into_stream();
      };
      ASSERT_EQ(walk(bounded(map.range())), walk(bounded(map.search(AcceptsEverything{}))))
          << "round " << round << ", bounds " << lower << " " << upper;
    }
  }
}

// Keys that share long prefixes and long suffixes: their tails end in nodes
// the builder shares, so chains run through adjacent nodes into targets far
// below them, and through tails of common and uncommon bytes (one or two
// bytes a node), some longer than the stream's first room for a key.
TEST(StreamTest, ChainsThroughSharedPrefixesAndSuffixesYieldEveryKey) {
  std::mt19937_64 rng(31);
  const std::string bytes_seen = std::string("etaoin") + "\x01\xfe\x80";
  auto text = [&](std::size_t n) {
    std::string s;
    for (std::size_t j = 0; j < n; ++j) s.push_back(bytes_seen[rng() % bytes_seen.size()]);
    return s;
  };
  std::vector<std::string> prefixes;
  std::vector<std::string> suffixes;
  for (int i = 0; i < 6; ++i) prefixes.push_back(text(rng() % 40));
  for (int i = 0; i < 6; ++i) suffixes.push_back(text(rng() % 200));
  std::map<std::string, std::uint64_t> model;
  while (model.size() < 400) {
    const std::string key =
        prefixes[rng() % prefixes.size()] + text(rng() % 4) + suffixes[rng() % suffixes.size()];
    model.emplace(key, rng() % 2 == 0 ? 0 : rng() % 1000);
  }
  const Map map = open_map(build({model.begin(), model.end()}));
  const Walked expected{Items(model.begin(), model.end()), std::nullopt};
  EXPECT_EQ(walk(map.stream()), expected);
  EXPECT_EQ(walk(map.search(AcceptsEverything{}).into_stream()), expected);
}

// Damaged transducers end a walk without an automaton, chains and all,
// with the items and the error of a walk that steps one node per level (a
// whole walk also checks the footer's key count, which a walk under an
// automaton cannot).
TEST(StreamTest, ChainsTakenAtOnceEndOnDamageAsAStepPerNodeDoes) {
  std::mt19937_64 rng(23);
  const auto model = chain_model(rng, 16);
  const testing::Bytes good = build({model.begin(), model.end()});
  skelvan::testing::DamagePlan plan;
  plan.seed = 4;
  plan.truncations = 128;
  plan.flips = 600;
  plan.overwrites = 300;
  skelvan::testing::for_each_damage(
      good, plan, [&](std::span<const std::uint8_t> bytes, const std::string& what) {
        SCOPED_TRACE(what);
        auto fst = Fst::open(testing::Bytes(bytes.begin(), bytes.end()));
        if (!fst) return;
        const Map map(*fst);
        const Walked whole = walk(map.stream());
        const Walked stepped = walk(map.search(AcceptsEverything{}).into_stream());
        EXPECT_EQ(whole.items, stepped.items);
        if (stepped.error || whole.items.size() == fst->len()) {
          EXPECT_EQ(whole.error, stepped.error);
        }
        EXPECT_EQ(walk(map.range().ge("b").lt("c\xff").into_stream()),
                  walk(map.search(AcceptsEverything{}).ge("b").lt("c\xff").into_stream()));
      });
}

TEST(UnionTest, TwoMaps) {
  const Map first = open_map(build({{"a", 1}, {"b", 2}}));
  const Map second = open_map(build({{"b", 5}, {"c", 3}}));
  OpBuilder op;
  op.push(first.stream()).push(second.stream());
  Union u = op.into_union();
  std::vector<std::pair<std::string, std::vector<IndexedValue>>> got;
  while (auto item = u.next()) {
    got.emplace_back(testing::str(item->key),
                     std::vector<IndexedValue>(item->values.begin(), item->values.end()));
  }
  const std::vector<std::pair<std::string, std::vector<IndexedValue>>> want = {
      {"a", {{0, 1}}}, {"b", {{0, 2}, {1, 5}}}, {"c", {{1, 3}}}};
  EXPECT_EQ(got, want);
  EXPECT_FALSE(u.next());
  EXPECT_FALSE(u.error());
}

TEST(UnionTest, ValuesOrderedByOutput) {
  const Map first = open_map(build({{"k", 9}}));
  const Map second = open_map(build({{"k", 4}}));
  const Map third = open_map(build({}));
  OpBuilder op;
  op.push(first.stream()).push(third.stream()).push(second.stream());
  Union u = op.into_union();
  auto item = u.next();
  ASSERT_TRUE(item);
  EXPECT_EQ(std::vector<IndexedValue>(item->values.begin(), item->values.end()),
            (std::vector<IndexedValue>{{2, 4}, {0, 9}}));
  EXPECT_FALSE(u.next());
  OpBuilder empty;
  EXPECT_FALSE(empty.into_union().next());
}

TEST(UnionTest, AFailedStreamEndsTheUnionWithItsError) {
  testing::Bytes damaged = build({{"cat", 5}, {"cats", 8}, {"dog", 2}});
  damaged[31] = 20;  // the delta of "c" now reaches into the header
  const Map broken = open_map(damaged);
  const Map sound = open_map(build({{"a", 1}, {"z", 2}}));
  OpBuilder op;
  op.push(sound.stream()).push(broken.stream());
  Union u = op.into_union();
  EXPECT_FALSE(u.next());
  ASSERT_TRUE(u.error());
  EXPECT_EQ(u.error()->fst().kind(), raw::Error::Kind::kDamaged);
}

TEST(SetDfaWrapperTest, FiltersByTheSet) {
  const Map terms = open_map(build({{"apple", 1}, {"apply", 2}, {"banana", 3}, {"cherry", 4}}));
  auto set = Fst::open(build({{"", 0}, {"apply", 0}, {"banana", 0}, {"date", 0}}));
  ASSERT_TRUE(set);
  SetDfaWrapper wrapper(*set);
  EXPECT_EQ(collect(terms.search(wrapper).into_stream()), (Items{{"apply", 2}, {"banana", 3}}));

  // States: present while inside the set, final where a set key ends.
  SetDfaWrapper::State s = wrapper.start();
  EXPECT_TRUE(wrapper.may_match(s));
  EXPECT_TRUE(wrapper.is_match(s)) << "the set holds the empty key";
  for (char c : std::string("appl")) s = wrapper.accept(s, static_cast<std::uint8_t>(c));
  EXPECT_TRUE(wrapper.may_match(s));
  EXPECT_FALSE(wrapper.is_match(s));
  s = wrapper.accept(s, 'y');
  EXPECT_EQ(s, std::optional<std::uint64_t>(0)) << "the empty final state";
  EXPECT_TRUE(wrapper.is_match(s));
  s = wrapper.accept(s, 'x');
  EXPECT_FALSE(wrapper.may_match(s));
  EXPECT_FALSE(wrapper.is_match(s));
  EXPECT_FALSE(wrapper.accept(s, 'a'));
}

}  // namespace
}  // namespace skelvan::fst
