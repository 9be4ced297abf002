#include "skelvan/fst/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace skelvan::fst {
namespace {

BuilderNode final_node(std::uint64_t output) { return {true, output, {}}; }

TEST(RegistryTest, RowIsFnv1aOverWords) {
  // FNV-1a over the words 1, 7, 'a', 3, 20 is 0x6f01aba823c70f47, whose
  // remainder by 10,000 is 5111 (computed independently).
  const BuilderNode node{true, 7, {{'a', 3, 20}}};
  EXPECT_EQ(Registry::row_of(node), 5111u);
}

// Three different nodes that share a row.
std::vector<BuilderNode> three_nodes_sharing_a_row() {
  std::vector<BuilderNode> same_row;
  const std::size_t row = Registry::row_of(final_node(1));
  for (std::uint64_t out = 1; same_row.size() < 3; ++out) {
    if (Registry::row_of(final_node(out)) == row) same_row.push_back(final_node(out));
  }
  return same_row;
}

TEST(RegistryTest, RowsKeepTheTwoMostRecentlyUsed) {
  const std::vector<BuilderNode> same_row = three_nodes_sharing_a_row();
  const BuilderNode& a = same_row[0];
  const BuilderNode& b = same_row[1];
  const BuilderNode& c = same_row[2];

  Registry registry;
  auto add = [&](const BuilderNode& node, std::uint64_t address) {
    Registry::Entry e = registry.entry(node);
    EXPECT_FALSE(e.found);
    *e.address = address;
  };
  auto found_at = [&](const BuilderNode& node) -> std::optional<std::uint64_t> {
    Registry::Entry e = registry.entry(node);
    if (!e.found) return std::nullopt;
    return *e.address;
  };
  add(a, 100);
  add(b, 200);
  EXPECT_EQ(found_at(a), 100u);  // row: a, b
  add(c, 300);                   // drops b, the least recently used: c, a
  EXPECT_EQ(found_at(a), 100u);  // a, c
  EXPECT_EQ(found_at(c), 300u);  // c, a
  EXPECT_EQ(found_at(b), std::nullopt) << "b was displaced";
  // The failed lookup stored b in place of a (the least recently used), with
  // no address until the caller sets one.
  EXPECT_EQ(found_at(a), std::nullopt);
}

TEST(RegistryTest, EqualityCoversEveryField) {
  Registry registry;
  const BuilderNode base{false, 0, {{'a', 1, 50}, {'b', 0, 60}}};
  *registry.entry(base).address = 70;
  EXPECT_TRUE(registry.entry(base).found);
  for (BuilderNode other :
       {BuilderNode{true, 0, base.transitions}, BuilderNode{false, 0, {{'a', 2, 50}, {'b', 0, 60}}},
        BuilderNode{false, 0, {{'a', 1, 51}, {'b', 0, 60}}},
        BuilderNode{false, 0, {{'a', 1, 50}}}}) {
    EXPECT_FALSE(registry.entry(other).found);
    EXPECT_TRUE(registry.entry(base).found) << "still registered";
  }
}

// Nodes that a cell holds whole and nodes whose transitions it keeps apart
// are equal only in every transition: a node differing from a registered
// one in any field of its first, middle or last transition is not found,
// and the registered one still is.
TEST(RegistryTest, NodesOfAnySizeMatchOnlyInEveryTransition) {
  for (const std::size_t count :
       {std::size_t{1}, Registry::kInlineTransitions, Registry::kInlineTransitions + 1,
        std::size_t{40}, std::size_t{256}}) {
    BuilderNode base{count % 2 == 0, 0, {}};
    for (std::size_t i = 0; i < count; ++i) {
      base.transitions.push_back({static_cast<std::uint8_t>('a' + i), i, 500 + i});
    }
    Registry registry;
    *registry.entry(base).address = 70;
    for (const std::size_t at : {std::size_t{0}, count / 2, count - 1}) {
      for (int field = 0; field < 3; ++field) {
        SCOPED_TRACE(::testing::Message()
                     << count << " transitions, transition " << at << ", field " << field);
        BuilderNode other = base;
        Transition& t = other.transitions[at];
        if (field == 0) t.input = static_cast<std::uint8_t>(t.input + 100);
        if (field == 1) t.output += 1;
        if (field == 2) t.target += 1;
        EXPECT_FALSE(registry.entry(other).found);
        const Registry::Entry again = registry.entry(base);
        ASSERT_TRUE(again.found) << "still registered";
        EXPECT_EQ(*again.address, 70u);
      }
    }
  }
}

TEST(RegistryTest, AReusedTableStartsEmpty) {
  const BuilderNode node{true, 7, {{'a', 3, 20}}};
  {
    Registry first;
    *first.entry(node).address = 90;
    ASSERT_TRUE(first.entry(node).found);
  }
  // The next registry of this thread takes the first one's table back.
  Registry second;
  EXPECT_FALSE(second.entry(node).found) << "a node of the earlier registry leaked";
  *second.entry(node).address = 95;
  Registry::Entry again = second.entry(node);
  ASSERT_TRUE(again.found);
  EXPECT_EQ(*again.address, 95u);

  // Moving keeps the registered nodes; the moved-from registry gives nothing back.
  Registry moved(std::move(second));
  EXPECT_TRUE(moved.entry(node).found);
  Registry assigned;
  assigned = std::move(moved);
  EXPECT_TRUE(assigned.entry(node).found);
}

TEST(RegistryTest, ARowSharedWithAnEarlierRegistryMatchesOnlyItsOwnCells) {
  const std::vector<BuilderNode> same_row = three_nodes_sharing_a_row();
  const BuilderNode& a = same_row[0];
  const BuilderNode& b = same_row[1];
  const BuilderNode& c = same_row[2];
  {
    Registry first;
    *first.entry(a).address = 10;
    *first.entry(b).address = 20;
  }
  Registry second;                // the first one's table: row b, a (both stale)
  *second.entry(c).address = 30;  // c, b (stale)
  const Registry::Entry missed = second.entry(b);
  EXPECT_FALSE(missed.found) << "a stale cell beside a fresh one matched";
  *missed.address = 40;  // b took the stale cell's place, in front of c
  ASSERT_TRUE(second.entry(c).found);
  EXPECT_EQ(*second.entry(c).address, 30u);
  EXPECT_EQ(*second.entry(b).address, 40u);
  EXPECT_FALSE(second.entry(a).found);
}

TEST(RegistryTest, ATableGivenBackOnOneThreadServesTheNextRegistryOfAnother) {
  const BuilderNode node{true, 7, {{'a', 3, 20}}};
  std::thread([&] {
    Registry first;
    *first.entry(node).address = 90;
  }).join();
  // The other thread's table, with the room its node left in a cell: a new
  // table would hold no transition storage at all.
  Registry second;
  EXPECT_GE(second.transition_bytes(), sizeof(Transition)) << "a new table, not the spare";
  EXPECT_FALSE(second.entry(node).found) << "a node of the other thread's registry leaked";
}

// A node of `count` transitions, told apart from others of its size by
// `tag` (its targets).
BuilderNode wide_node(std::size_t count, std::uint64_t tag) {
  BuilderNode node{false, 0, {}};
  for (std::size_t b = 0; b < count; ++b) {
    node.transitions.push_back({static_cast<std::uint8_t>(b), b, tag * 1000 + b});
  }
  return node;
}

// A table keeps the room its large nodes took for the next registry up to
// kKeptPoolBytes, reused there without growing, and frees more: a long
// run's spare table must not hold the room of the largest dictionary it
// ever built.
TEST(RegistryTest, AReusedTableKeepsItsLargeNodesRoomOnlyUpToABound) {
  struct Case {
    const char* name;
    std::size_t nodes;  // of 200 transitions each, 256 of room
    bool kept;
  };
  const std::size_t room_per_node = 256 * sizeof(Transition);
  const Case cases[] = {
      {"a root and a few wide nodes", 3, true},
      {"wide nodes of half the bound", Registry::kKeptPoolBytes / room_per_node / 2, true},
      {"wide nodes of more than the bound", Registry::kKeptPoolBytes / room_per_node + 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<BuilderNode> nodes;
    for (std::size_t i = 0; i < c.nodes; ++i) nodes.push_back(wide_node(200, i + 1));
    std::size_t room = 0;
    {
      Registry first;
      for (std::size_t i = 0; i < nodes.size(); ++i) *first.entry(nodes[i]).address = 100 + i;
      room = first.large_node_room();
      EXPECT_GE(room, c.nodes * room_per_node) << "every node held while its registry lives";
      ASSERT_EQ(room <= Registry::kKeptPoolBytes, c.kept) << "the case's premise";
    }
    Registry second;  // the first one's table
    if (!c.kept) {
      EXPECT_LE(second.large_node_room(), Registry::kKeptPoolBytes);
      continue;
    }
    EXPECT_EQ(second.large_node_room(), room);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      EXPECT_FALSE(second.entry(nodes[i]).found) << "a node of the earlier registry leaked";
    }
    EXPECT_EQ(second.large_node_room(), room) << "the same nodes again took new room";
  }
}

// Cells of nodes of every size, crowding a few rows, over registries one
// after another on the same table, each on two of three rows so that some
// cells are new to a registry and some were filled by an earlier one: each
// lookup finds exactly what a model of the rows (the two most recently
// used nodes of each, emptied when a registry ends) finds. A cell's large
// node sharing room with another cell's, or kept in the room an earlier
// registry gave it, finds a node that is not there or misses one that is.
TEST(RegistryTest, LargeNodesOfAnySizeAreFoundAsAModelOfTheRowsFindsThem) {
  const std::size_t sizes[] = {
      1, Registry::kInlineTransitions, Registry::kInlineTransitions + 1, 5, 8, 9, 17, 64, 200, 256};
  constexpr std::size_t kRowsUsed = 3;
  const std::size_t rows[kRowsUsed] = {Registry::row_of(final_node(1)),
                                       Registry::row_of(final_node(2)),
                                       Registry::row_of(final_node(3))};
  // By row: two nodes of each size, told apart only by their last
  // transition's target, so that only the transitions a cell holds or
  // keeps in the pool tell them apart.
  std::vector<BuilderNode> pool[kRowsUsed];
  for (const std::size_t size : sizes) {
    BuilderNode node = wide_node(size, 1);
    node.is_final = true;
    std::size_t taken[kRowsUsed] = {};
    for (std::uint64_t tag = 1; std::ranges::any_of(taken, [](std::size_t n) { return n < 2; });
         ++tag) {
      node.transitions.back().target = tag;
      const std::size_t r = std::ranges::find(rows, Registry::row_of(node)) - rows;
      if (r < kRowsUsed && taken[r] < 2) {
        pool[r].push_back(node);
        ++taken[r];
      }
    }
  }

  struct Cell {
    BuilderNode node;
    std::uint64_t address;
  };
  std::mt19937_64 rng(43);
  std::uint64_t next_address = 100;
  std::size_t hits = 0;
  std::size_t lookups = 0;
  for (std::size_t registry_number = 0; registry_number < 4; ++registry_number) {
    SCOPED_TRACE(::testing::Message() << "registry " << registry_number);
    std::vector<Cell> model[kRowsUsed];  // by row, most recently used first
    Registry registry;
    for (int i = 0; i < 3000; ++i, ++lookups) {
      const std::size_t r = (registry_number + rng() % 2) % kRowsUsed;
      const BuilderNode& node = pool[r][rng() % pool[r].size()];
      std::vector<Cell>& row = model[r];
      auto held = std::ranges::find_if(row, [&](const Cell& cell) { return cell.node == node; });
      const Registry::Entry e = registry.entry(node);
      if (held != row.end()) {
        ASSERT_TRUE(e.found) << "lookup " << i;
        ASSERT_EQ(*e.address, held->address) << "lookup " << i;
        std::rotate(row.begin(), held, held + 1);
        ++hits;
        continue;
      }
      ASSERT_FALSE(e.found) << "lookup " << i;
      *e.address = next_address;
      row.insert(row.begin(), Cell{node, next_address++});
      if (row.size() > Registry::kCellsPerRow) row.pop_back();
    }
  }
  EXPECT_GT(hits, lookups / 20) << "the walk should hit";
  EXPECT_LT(hits, lookups - lookups / 20) << "the walk should also miss";
}

// The `skip`th node of `size` transitions in `row`, the nodes of a size
// told apart only by their last transition's target.
BuilderNode node_in_row(std::size_t size, std::size_t row, std::size_t skip) {
  BuilderNode node = wide_node(size, 1);
  for (std::uint64_t tag = 1;; ++tag) {
    node.transitions.back().target = tag;
    if (Registry::row_of(node) == row && skip-- == 0) return node;
  }
}

// A cell that outgrows its room gives it up to one later cell, not two:
// two cells in one room would each hold the other's transitions.
TEST(RegistryTest, RoomGivenUpByACellThatOutgrewItServesOneOtherCell) {
  const std::size_t row = Registry::row_of(final_node(1));
  const std::size_t other_row = Registry::row_of(final_node(2));
  const BuilderNode a = node_in_row(4, row, 0);
  const BuilderNode b = node_in_row(4, row, 1);
  const BuilderNode c = node_in_row(9, row, 0);  // outgrows the room of a's cell
  const BuilderNode d = node_in_row(4, other_row, 0);
  const BuilderNode e = node_in_row(4, other_row, 1);

  Registry registry;
  std::uint64_t address = 100;
  for (const BuilderNode* node : {&a, &b, &c, &d, &e}) {
    const Registry::Entry entry = registry.entry(*node);
    ASSERT_FALSE(entry.found);
    *entry.address = address++;
  }
  struct Held {
    const BuilderNode* node;
    std::uint64_t address;
  };
  for (const Held& held : {Held{&b, 101}, Held{&c, 102}, Held{&d, 103}, Held{&e, 104}}) {
    const Registry::Entry entry = registry.entry(*held.node);
    ASSERT_TRUE(entry.found) << "the node of address " << held.address;
    EXPECT_EQ(*entry.address, held.address);
  }
  EXPECT_FALSE(registry.entry(a).found) << "displaced by c";
}

// take_new() and take_new_link() of a node no cell holds change the
// registry as the miss of entry() and entry_link() would: a seeded walk of
// lookups over nodes and links crowding one row, with a row half full of an
// earlier registry's cells, gives the same answers when every miss of the
// first walk is a take in the second.
TEST(RegistryTest, TakingANewNodeIsAMissWithoutTheSearch) {
  const std::size_t row = Registry::row_of(final_node(1));
  std::vector<BuilderNode> pool;
  for (std::uint64_t out = 1; pool.size() < 3; ++out) {
    if (Registry::row_of(final_node(out)) == row) pool.push_back(final_node(out));
  }
  for (std::uint64_t target = 2; pool.size() < 6; ++target) {
    const BuilderNode link{false, 0, {{'k', 0, target}}};
    if (Registry::row_of(link) == row) pool.push_back(link);
  }
  pool.push_back(BuilderNode{false, 0, {{'z', 5, 9}}});  // most likely another row

  struct Step {
    bool found;
    std::uint64_t address;
  };
  // Walks the seeded lookups; `misses`, when given, says which of them to
  // take as new. Returns what each lookup gave.
  const auto walk = [&](const std::vector<Step>* misses) {
    {
      Registry earlier;  // leaves stale cells in the row of the table reused below
      *earlier.entry(pool[0]).address = 5;
    }
    Registry registry;
    std::mt19937_64 rng(17);
    std::vector<Step> steps;
    std::uint64_t next_address = 100;
    for (int i = 0; i < 3000; ++i) {
      const BuilderNode& node = pool[rng() % pool.size()];
      const bool as_link = !node.is_final && node.transitions.size() == 1 && rng() % 2 == 0;
      const bool take = misses != nullptr && !(*misses)[steps.size()].found;
      Registry::Entry e =
          take ? (as_link ? registry.take_new_link(node.transitions[0]) : registry.take_new(node))
               : (as_link ? registry.entry_link(node.transitions[0]) : registry.entry(node));
      if (!e.found) *e.address = next_address++;
      steps.push_back({e.found, *e.address});
    }
    return steps;
  };
  const std::vector<Step> looked_up = walk(nullptr);
  const std::vector<Step> taken = walk(&looked_up);
  ASSERT_EQ(taken.size(), looked_up.size());
  std::size_t misses = 0;
  for (std::size_t i = 0; i < taken.size(); ++i) {
    misses += looked_up[i].found ? 0 : 1;
    ASSERT_EQ(taken[i].found, looked_up[i].found) << "step " << i;
    ASSERT_EQ(taken[i].address, looked_up[i].address) << "step " << i;
  }
  EXPECT_GT(misses, 300u);
  EXPECT_LT(misses, taken.size() - 300u) << "the walk should also hit";
}

}  // namespace
}  // namespace skelvan::fst
