#include "skelvan/fst/registry.h"

#include <gtest/gtest.h>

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
  for (const std::size_t count : {std::size_t{1}, Registry::kInlineTransitions,
                                  Registry::kInlineTransitions + 1, std::size_t{40}}) {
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

TEST(RegistryTest, LargeNodesLeaveNoStorageBehindInAReusedTable) {
  // A node with many transitions, as a dictionary's root has, and a small one.
  BuilderNode wide{false, 0, {}};
  for (std::uint64_t b = 0; b < 200; ++b) {
    wide.transitions.push_back({static_cast<std::uint8_t>(b), b, 1000 + b});
  }
  const BuilderNode narrow{true, 7, {{'a', 3, 20}, {'b', 0, 30}}};
  std::size_t kept = 0;
  {
    Registry first;
    *first.entry(wide).address = 90;
    *first.entry(narrow).address = 91;
    EXPECT_TRUE(first.entry(wide).found) << "held while its registry lives";
    EXPECT_GE(first.transition_bytes(), 202 * sizeof(Transition));
    kept = first.transition_bytes() - wide.transitions.capacity() * sizeof(Transition);
  }
  Registry second;  // the first one's table
  EXPECT_LE(second.transition_bytes(), kept) << "the wide node's storage stayed in its cell";
  EXPECT_GE(second.transition_bytes(), 2 * sizeof(Transition)) << "small nodes keep their room";
  EXPECT_FALSE(second.entry(wide).found);
  *second.entry(wide).address = 92;
  EXPECT_EQ(*second.entry(wide).address, 92u);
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
