// The tables kept beside a column: built once per type and key and then
// shared, a failed build not kept, and no more than kMaxTables kept.
#include "skelvan/columnar/derived_tables.h"

#include <gtest/gtest.h>

#include <expected>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace skelvan::columnar {
namespace {

// Numbers and Names are two unrelated types, so that one key can be asked for under both.
struct Numbers {
  std::vector<int> values;
};
struct Names {
  std::string name;
};

using NumbersResult = std::expected<std::shared_ptr<const Numbers>, std::string>;

TEST(DerivedTablesTest, ATableIsBuiltOncePerTypeAndKey) {
  DerivedTables tables;
  int builds = 0;
  // Makes a build function that counts its calls and yields the given value, so a result shows
  // which build it came from.
  const auto build = [&](int value) {
    return [&builds, value]() -> NumbersResult {
      ++builds;
      return std::make_shared<const Numbers>(Numbers{{value}});
    };
  };
  const NumbersResult first = tables.get_or_build<Numbers>("a", build(1));
  const NumbersResult again = tables.get_or_build<Numbers>("a", build(2));
  const NumbersResult other_key = tables.get_or_build<Numbers>("b", build(3));
  ASSERT_TRUE(first && again && other_key);
  EXPECT_EQ(first->get(), again->get());
  // The second call passed build(2), yet the value is 1: the kept table was found and the new
  // function never ran. Only build(1) and build(3) count.
  EXPECT_EQ((*again)->values, std::vector<int>{1});
  EXPECT_EQ((*other_key)->values, std::vector<int>{3});
  EXPECT_EQ(builds, 2);

  // The same key for another type is another table.
  auto names = tables.get_or_build<Names>("a", [] {
    return std::expected<std::shared_ptr<const Names>, std::string>(
        std::make_shared<const Names>(Names{"x"}));
  });
  ASSERT_TRUE(names);
  EXPECT_EQ((*names)->name, "x");
  EXPECT_EQ(tables.size(), 3u);
}

TEST(DerivedTablesTest, AFailedBuildIsReturnedAndNotKept) {
  DerivedTables tables;
  const NumbersResult failed =
      tables.get_or_build<Numbers>("a", []() -> NumbersResult { return std::unexpected("bad"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "bad");
  EXPECT_EQ(tables.size(), 0u);
  // The failure left nothing under "a", so the same key can be built again and now succeeds.
  const NumbersResult built = tables.get_or_build<Numbers>(
      "a", []() -> NumbersResult { return std::make_shared<const Numbers>(Numbers{{7}}); });
  ASSERT_TRUE(built);
  EXPECT_EQ((*built)->values, std::vector<int>{7});
}

TEST(DerivedTablesTest, PastTheLimitTablesAreBuiltForEachCallerAndNotKept) {
  DerivedTables tables;
  int builds = 0;
  const auto build = [&]() -> NumbersResult {
    ++builds;
    // The table holds the running count, so each build gives a different one.
    return std::make_shared<const Numbers>(Numbers{{builds}});
  };
  for (size_t i = 0; i < DerivedTables::kMaxTables; ++i) {
    ASSERT_TRUE(tables.get_or_build<Numbers>(std::to_string(i), build));
  }
  const NumbersResult once = tables.get_or_build<Numbers>("past", build);
  const NumbersResult twice = tables.get_or_build<Numbers>("past", build);
  ASSERT_TRUE(once && twice);
  // Both results are still held here, so their addresses can't coincide by reuse; different
  // pointers mean two separate tables.
  EXPECT_NE(once->get(), twice->get());
  EXPECT_EQ(tables.size(), DerivedTables::kMaxTables);
  EXPECT_EQ(builds, static_cast<int>(DerivedTables::kMaxTables) + 2);
  // The kept ones are still handed out.
  ASSERT_TRUE(tables.get_or_build<Numbers>("0", build));
  EXPECT_EQ(builds, static_cast<int>(DerivedTables::kMaxTables) + 2);
}

TEST(DerivedTablesTest, ThreadsAskingAtOnceAllGetTheOneTableKept) {
  DerivedTables tables;
  // Raw pointers are enough because `tables` outlives the threads and keeps the shared table
  // alive. Each thread writes only its own slot, so the vector needs no lock.
  std::vector<const Numbers*> seen(8);
  {
    // A jthread joins when destroyed, so the end of this scope waits for all eight before `seen`
    // is read.
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&, t] {
        const NumbersResult table = tables.get_or_build<Numbers>("a", [t]() -> NumbersResult {
          return std::make_shared<const Numbers>(Numbers{{static_cast<int>(t)}});
        });
        seen[t] = table ? table->get() : nullptr;
      });
    }
  }
  // Several threads may have built a table of their own, but each must come away with the one kept
  // first.
  for (const Numbers* table : seen) EXPECT_EQ(table, seen.front());
  EXPECT_NE(seen.front(), nullptr);
  EXPECT_EQ(tables.size(), 1u);
}

}  // namespace
}  // namespace skelvan::columnar
