/*
 * Exercises the warming state against searchers over an empty index, where each searcher carries a
 * generation with an id picked by the test. Recording warmers note which ids they prepared, on
 * which thread, and which live ids a collection pass handed them; thread counts by name show when
 * the collector or the pool exists. A generation dies when its searcher is dropped, so the
 * lifetime of searcher variables drives the collection tests. Thread endings are polled rather
 * than asserted at once, because the collector is detached and cannot be joined.
 */
#include "skelvan/reader/warming_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "skelvan/common/thread_test_util.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/index/index.h"
#include "skelvan/reader/test_warmer.h"
#include "skelvan/schema/schema.h"

namespace skelvan::reader {
namespace {

using directory::testing::eventually;
using skelvan::testing::running_threads;
using testing::RecordingWarmer;

schema::Schema one_field_schema() {
  schema::SchemaBuilder builder;
  builder.add_field(schema::FieldEntry::new_text("body", schema::TextOptions{}));
  return std::move(builder).build();
}

// Warming over searchers of an empty index, each of its own generation.
class WarmingStateTest : public ::testing::Test {
 protected:
  WarmingStateTest() {
    auto directory = directory::MmapDirectory::open(folder_.path());
    auto index = index::Index::open_or_create(std::move(*directory), one_field_schema());
    SKELVAN_CHECK(index.has_value(), "the test index opens");
    // The index is built only once the folder has been opened, hence the optional that is filled
    // here instead of in the initialiser list.
    index_.emplace(std::move(*index));
    // Collection threads of earlier tests in this process end on their own.
    EXPECT_TRUE(eventually([] { return running_threads("skelvan-warm") == 0; }));
  }

  // The tracked generation is moved into the searcher, so a searcher passed as a temporary leaves
  // a dead generation behind once its statement ends.
  core::Searcher searcher(uint64_t generation_id) {
    auto generation =
        inventory_->track(core::SearcherGeneration{.segments = {}, .generation_id = generation_id});
    return *core::Searcher::create(*index_, {}, std::move(generation), 10);
  }

  std::shared_ptr<WarmingState> state(
      size_t threads, const std::vector<std::shared_ptr<RecordingWarmer>>& warmers) {
    // The iterator pair converts each shared pointer to a weak one, so the test's own pointers
    // stay the only owners of the warmers.
    return WarmingState::create(threads, {warmers.begin(), warmers.end()}, inventory_);
  }

  // Declared first and so destroyed last: the index is gone before its folder is.
  directory::testing::TempFolder folder_;
  std::optional<index::Index> index_;
  std::shared_ptr<GenerationInventory> inventory_ = std::make_shared<GenerationInventory>();
};

TEST_F(WarmingStateTest, StaysDormantWithoutALiveWarmer) {
  for (size_t threads : {1u, 4u}) {
    // Dropping the sole owner yields an expired pointer to a warmer that did exist, which is a
    // different case from the empty list tried beside it.
    auto gone = std::make_shared<RecordingWarmer>();
    std::weak_ptr<Warmer> expired = gone;
    gone.reset();
    for (const auto& warmers : {std::vector<std::weak_ptr<Warmer>>{},
                                std::vector<std::weak_ptr<Warmer>>{expired, expired}}) {
      auto warming = WarmingState::create(threads, warmers, inventory_);
      for (uint64_t id = 0; id < 3; ++id) {
        // Each searcher dies with this statement, so if its id had been recorded, the pass below
        // would find a dead generation.
        EXPECT_TRUE(warming->warm_new_searcher_generation(searcher(id)).has_value());
      }
      warming->collect_dead_generations();
      EXPECT_EQ(running_threads("skelvan-warm"), 0u) << threads << " threads";
    }
  }
}

// Four threads are allowed, yet a single warmer needs no pool: both warmings must report the
// calling thread's name.
TEST_F(WarmingStateTest, OneWarmerRunsOnTheCallingThreadAndStartsTheCollector) {
  auto warmer = std::make_shared<RecordingWarmer>();
  auto warming = state(4, {warmer});
  const core::Searcher first = searcher(0);
  ASSERT_TRUE(warming->warm_new_searcher_generation(first).has_value());
  ASSERT_TRUE(warming->warm_new_searcher_generation(searcher(1)).has_value());

  EXPECT_EQ(warmer->prepared_ids(), (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(warmer->prepare_threads(), (std::vector<std::string>(2, testing::this_thread_name())));
  // Two warmings, one collector: the second warming must find the thread already started.
  EXPECT_EQ(running_threads("skelvan-warm-gc"), 1u);
  EXPECT_EQ(running_threads("skelvan-warm-0"), 0u);

  // The collection thread ends soon after its state is gone.
  warming.reset();
  EXPECT_TRUE(eventually([] { return running_threads("skelvan-warm") == 0; }));
}

// Three warmers share two threads, so which thread runs which warmer is not fixed and either pool
// name is accepted.
TEST_F(WarmingStateTest, SeveralThreadsRunTheWarmersOnANamedPoolForOneWarming) {
  std::vector<std::shared_ptr<RecordingWarmer>> warmers;
  for (int i = 0; i < 3; ++i) warmers.push_back(std::make_shared<RecordingWarmer>());
  auto warming = state(2, warmers);
  ASSERT_TRUE(warming->warm_new_searcher_generation(searcher(5)).has_value());

  for (const auto& warmer : warmers) {
    EXPECT_EQ(warmer->prepared_ids(), (std::vector<uint64_t>{5}));
    const std::vector<std::string> threads = warmer->prepare_threads();
    ASSERT_EQ(threads.size(), 1u);
    const std::string& thread = threads[0];
    EXPECT_TRUE(thread == "skelvan-warm-0" || thread == "skelvan-warm-1") << thread;
  }
  EXPECT_TRUE(eventually([] {
    return running_threads("skelvan-warm-0") == 0 && running_threads("skelvan-warm-1") == 0;
  }));
  // The collector outlives the pool because the warming state is still held here.
  EXPECT_EQ(running_threads("skelvan-warm-gc"), 1u);
}

// The error is chosen by position in the warmer list, not by which task finishes first. With one
// thread the run stops at "first", so the last warmer prepares nothing; with three threads all of
// them run and "first" is still the one returned.
TEST_F(WarmingStateTest, TheFirstFailingWarmerInOrderIsTheError) {
  struct Case {
    size_t threads;
    bool later_warmers_run;  // on the calling thread the first error stops the rest
  };
  for (const Case& c : {Case{1, false}, Case{3, true}}) {
    auto fine = std::make_shared<RecordingWarmer>();
    auto first_failure = std::make_shared<RecordingWarmer>("first");
    auto second_failure = std::make_shared<RecordingWarmer>("second");
    auto warming = state(c.threads, {fine, first_failure, second_failure});

    SkelvanResult<void> warmed = warming->warm_new_searcher_generation(searcher(0));
    ASSERT_FALSE(warmed.has_value());
    EXPECT_EQ(warmed.error().kind(), SkelvanError::Kind::kInternalError);
    EXPECT_EQ(warmed.error().text(), "first") << c.threads << " threads";
    EXPECT_EQ(fine->prepared_ids().size(), 1u);
    EXPECT_EQ(second_failure->prepared_ids().size(), c.later_warmers_run ? 1u : 0u);
  }
}

// Generations 0 and 1 are warmed, then 0 dies. The next pass reports the live list {1} and forgets
// id 0, so the pass after it has nothing to report and exactly one call is recorded. A background
// tick in between would not change that, since whichever pass notices the death first uses it up.
TEST_F(WarmingStateTest, WarmersHearOfDeadGenerationsOnceWithTheLiveOnes) {
  auto warmer = std::make_shared<RecordingWarmer>();
  auto gone = std::make_shared<RecordingWarmer>();
  auto warming = state(1, {warmer, gone});
  std::optional<core::Searcher> first = searcher(0);
  const core::Searcher second = searcher(1);
  ASSERT_TRUE(warming->warm_new_searcher_generation(*first).has_value());
  ASSERT_TRUE(warming->warm_new_searcher_generation(second).has_value());

  warming->collect_dead_generations();
  EXPECT_TRUE(warmer->gc_calls().empty()) << "every warmed generation is alive";

  first.reset();
  std::weak_ptr<RecordingWarmer> gone_watch = gone;
  gone.reset();
  warming->collect_dead_generations();
  warming->collect_dead_generations();
  EXPECT_EQ(warmer->gc_calls(), (std::vector<std::vector<uint64_t>>{{1}}));
  EXPECT_TRUE(gone_watch.expired()) << "the warming state never keeps a warmer alive";
}

}  // namespace
}  // namespace skelvan::reader
