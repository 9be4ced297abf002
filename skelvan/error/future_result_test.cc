/*
 * Exercises the one-shot hand-over between a sender and the result waiting on it: a value sent
 * from another thread, an error sent, a sender dropped unsent, and an error known beforehand. The
 * sleeps only make it likely that waiting starts before the outcome arrives; the checks hold in
 * either order.
 */
#include "skelvan/error/future_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace skelvan {
namespace {

TEST(FutureResultTest, DeliversWhatTheWorkSends) {
  auto [result, sender] = FutureResult<uint64_t>::create("the task failed");
  std::jthread worker([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::move(s).send(42);
  });
  result.attach_worker(std::move(worker));
  auto value = std::move(result).wait();
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42u);
}

TEST(FutureResultTest, AnErrorSentIsReturnedAsIs) {
  auto [result, sender] = FutureResult<void>::create("unused");
  // Something is sent, so the failure message given to create() plays no part.
  std::move(sender).send(std::unexpected(SkelvanError::invalid_argument("bad")));
  auto outcome = std::move(result).wait();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), SkelvanError::Kind::kInvalidArgument);
}

TEST(FutureResultTest, ASenderDroppedWithoutSendingGivesTheFailureText) {
  auto [result, sender] =
      FutureResult<uint64_t>::create("A segment_updater future did not succeed.");
  // The lambda only owns the sender; destroying the thread's copy of it closes the channel and
  // wakes wait().
  std::jthread worker(
      [s = std::move(sender)] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); });
  auto outcome = std::move(result).wait();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), SkelvanError::Kind::kSystemError);
  EXPECT_EQ(outcome.error().text(), "A segment_updater future did not succeed.");
}

TEST(FutureResultTest, AnErrorKnownAtOnceDoesNotBlock) {
  // There is no channel on this path: the stored error is returned before one is looked for.
  auto outcome = FutureResult<void>::from_error(SkelvanError::system_error("now")).wait();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text(), "now");
}

}  // namespace
}  // namespace skelvan
