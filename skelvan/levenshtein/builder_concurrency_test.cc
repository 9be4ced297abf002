// Threads that first ask for one builder at the same moment share one.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "skelvan/levenshtein/builder.h"

namespace skelvan::levenshtein {
namespace {

TEST(LevenshteinBuilderConcurrencyTest, FirstUsersOnTwoThreadsShareOneBuilder) {
  // The count must equal the number of threads, or arrive_and_wait would not release them
  // properly.
  std::latch start(2);
  const LevenshteinAutomatonBuilder* seen[2] = {nullptr, nullptr};
  bool matched[2] = {false, false};
  {
    // Leaving this scope joins both threads, so the plain arrays are read below without a race.
    std::jthread threads[2];
    for (int i = 0; i < 2; ++i) {
      threads[i] = std::jthread([&, i] {
        start.arrive_and_wait();
        const LevenshteinAutomatonBuilder& builder = shared_builder(2, true);
        seen[i] = &builder;
        // Swapping the t and o of "notebook" gives "ntoebook", one exchange, within distance 2.
        matched[i] = builder.build_dfa("notebook").eval("ntoebook").is_exact();
      });
    }
  }
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_TRUE(matched[0]);
  EXPECT_TRUE(matched[1]);
  EXPECT_EQ(&shared_builder(2, true), seen[0]);
  EXPECT_NE(&shared_builder(2, false), seen[0]);
}

}  // namespace
}  // namespace skelvan::levenshtein
