/*
 * Tests the two ways indexing messages travel. Stamped adds go into a batch that is filled past
 * its inline capacity, moved as a channel would move it, and read back in order. A segment updater
 * result is then followed through its three endings: a value sent by a worker thread, a sender
 * dropped unsent, and an error given without any worker.
 */
#include "skelvan/indexer/operation.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

#include "skelvan/error/future_result.h"

namespace skelvan::indexer {
namespace {

using schema::Field;

// Each call draws a fresh stamp, so the order of calls fixes the order of stamps.
AddOperation add(const Stamper& stamper, std::string text) {
  AddOperation operation{.opstamp = stamper.stamp().value(), .document = {}};
  operation.document.add_text(Field(0), std::move(text));
  return operation;
}

TEST(OperationBatchTest, CarriesAddsInStampOrderInlineUpToFour) {
  const Stamper stamper(7);
  OperationBatch batch;
  EXPECT_TRUE(batch.empty());  // workers skip these
  for (int i = 0; i < 4; ++i) batch.push_back(add(stamper, "doc " + std::to_string(i)));
  EXPECT_TRUE(batch.is_inline());
  batch.push_back(add(stamper, "doc 4"));
  EXPECT_FALSE(batch.is_inline());

  OperationBatch received = std::move(batch);  // through the channel
  ASSERT_EQ(received.size(), 5u);
  for (size_t i = 0; i < received.size(); ++i) {
    // The stamper starts at 7, so the five adds carry 7 to 11, the fifth having forced the move to
    // the heap.
    EXPECT_EQ(received[i].opstamp, 7 + i);
    const document::OwnedValue* text = received[i].document.get_first(Field(0));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, document::OwnedValue::str("doc " + std::to_string(i)));
  }
}

// The segment updater hands a task's stamp back through a FutureResult.
TEST(SegmentUpdaterFutureTest, DeliversTheStampTheTaskSent) {
  const Stamper stamper(40);
  auto [result, sender] =
      FutureResult<OperationStamp>::create(std::string(kSegmentUpdaterFutureFailure));
  // The lambda is mutable because sending consumes the captured sender. It borrows the stamper,
  // which must outlive the worker.
  result.attach_worker(std::jthread(
      [&stamper, s = std::move(sender)]() mutable { std::move(s).send(stamper.stamp().value()); }));
  const auto stamp = std::move(result).wait();
  ASSERT_TRUE(stamp.has_value());
  EXPECT_EQ(*stamp, 40u);
}

TEST(SegmentUpdaterFutureTest, ATaskThatDropsItsSenderGivesTheFixedText) {
  auto [result, sender] = FutureResult<void>::create(std::string(kSegmentUpdaterFutureFailure));
  // The thread owns the sender and its body does nothing, so the sender is destroyed unsent.
  result.attach_worker(std::jthread([s = std::move(sender)] {}));
  const auto outcome = std::move(result).wait();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), SkelvanError::Kind::kSystemError);
  EXPECT_EQ(outcome.error().text(),
            "A segment_updater future did not succeed. This should never happen.");
}

TEST(SegmentUpdaterFutureTest, AnErrorKnownAtOnceComesBackWithoutATask) {
  const auto outcome =
      FutureResult<OperationStamp>::from_error(SkelvanError::system_error("killed")).wait();
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().text(), "killed");
}

}  // namespace
}  // namespace skelvan::indexer
