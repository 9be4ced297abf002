/*
 * Exercises the channel through its two public ends: delivery order, the end of the stream,
 * failure after the receivers are gone, and the waits at the batch and byte limits. Batches carry
 * an opstamp that the tests read back as an identity, and documents of a chosen text size drive
 * the byte limit. Where a send has to wait, it runs on its own thread while the test thread
 * receives, since a single thread would block itself.
 */
#include "skelvan/writer/operation_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace skelvan::writer {
namespace {

OperationBatch batch_of(uint64_t opstamp) {
  OperationBatch batch;
  batch.push_back(indexer::AddOperation{opstamp, {}});
  return batch;
}

// A batch of one document holding `text_bytes` bytes of text.
OperationBatch batch_with_text(uint64_t opstamp, size_t text_bytes) {
  document::SkelvanDocument doc;
  doc.add_text(schema::Field{0}, std::string(text_bytes, 'x'));
  OperationBatch batch;
  batch.push_back(indexer::AddOperation{opstamp, std::move(doc)});
  return batch;
}

TEST(OperationChannelTest, ReceiversDrainWhatWasQueuedThenSeeTheEnd) {
  auto [sender, receiver] = operation_channel(4);
  ASSERT_TRUE(sender.send(batch_of(1)));
  ASSERT_TRUE(sender.send(batch_of(2)));
  { OperationSender gone = std::move(sender); }
  // The copy is made after the sending end is gone, yet it shares the same receiving side, so it
  // takes batch 2 and sees the same end.
  const OperationReceiver copy = receiver;
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 1u);
  EXPECT_EQ(copy.recv()->data()[0].opstamp, 2u);
  EXPECT_FALSE(receiver.recv().has_value());
  EXPECT_FALSE(copy.recv().has_value());
}

TEST(OperationChannelTest, SendingFailsOnceEveryReceivingEndIsGone) {
  auto [sender, receiver] = operation_channel(4);
  // Moving out of receiver leaves it without a share in the receiving side; otherwise that binding
  // would keep the side open until the test ends and the last send would succeed.
  std::optional<OperationReceiver> first(std::move(receiver));
  std::optional<OperationReceiver> second = *first;
  first.reset();
  EXPECT_TRUE(sender.send(batch_of(1)));
  second.reset();
  EXPECT_FALSE(sender.send(batch_of(2)));
}

TEST(OperationChannelTest, ASenderWaitingOnAFullChannelGoesOnOnceABatchIsTaken) {
  auto [sender, receiver] = operation_channel(2);
  ASSERT_TRUE(sender.send(batch_of(1)));
  ASSERT_TRUE(sender.send(batch_of(2)));
  std::jthread third([&sender] { EXPECT_TRUE(sender.send(batch_of(3))); });
  // With a capacity of 2, taking one batch leaves 1, which is half, so a waiting sender is woken.
  // If the third send has not started yet, it finds room instead, and the order is the same.
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 1u);
  third.join();
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 2u);
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 3u);
}

TEST(OperationChannelTest, BatchBytesCountWhatTheDocumentsOwn) {
  const size_t empty = batch_bytes(batch_of(1));
  EXPECT_GE(batch_bytes(batch_with_text(1, 5'000)), empty + 5'000);
  // The upper bound leaves under 1,000 bytes for overhead beyond the text, so counting the 5,000
  // bytes twice would fail.
  EXPECT_LT(batch_bytes(batch_with_text(1, 5'000)), empty + 6'000);

  document::SkelvanDocument nested;
  std::vector<document::OwnedValue> texts;
  for (int i = 0; i < 3; ++i) texts.push_back(document::OwnedValue::str(std::string(1'000, 'y')));
  nested.add_field_value(schema::Field{0}, document::OwnedValue::array(std::move(texts)));
  OperationBatch batch;
  batch.push_back(indexer::AddOperation{1, std::move(nested)});
  // The three texts of 1,000 bytes sit inside an array value, so the sum is reached only if the
  // count descends into nested values.
  EXPECT_GE(batch_bytes(batch), empty + 3'000);
}

TEST(OperationChannelTest, ASenderWaitsWhileTheQueuedDocumentsHoldTheByteCapacity) {
  const size_t one = batch_bytes(batch_with_text(1, 4'000));
  // The byte capacity is measured from a real batch, so exactly two fit. The limit of 100 batches
  // stays out of play.
  auto [sender, receiver] = operation_channel(100, 2 * one);
  ASSERT_TRUE(sender.send(batch_with_text(1, 4'000)));
  ASSERT_TRUE(sender.send(batch_with_text(2, 4'000)));
  std::atomic<bool> third_sent = false;
  std::jthread third([&] {
    EXPECT_TRUE(sender.send(batch_with_text(3, 4'000)));
    third_sent = true;
  });
  // Gives a send that wrongly passes time to set the flag. A slow thread cannot make the check
  // fail, because the flag then simply stays false.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(third_sent);
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 1u);
  third.join();
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 2u);
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 3u);
}

TEST(OperationChannelTest, ABatchLargerThanTheByteCapacityPassesAnEmptyChannel) {
  auto [sender, receiver] = operation_channel(100, 1'000);
  ASSERT_TRUE(sender.send(batch_with_text(1, 10'000)));
  // The first batch entered because the queue was empty, though it exceeds 1,000 bytes. The second
  // has to wait until the first is taken.
  std::jthread second([&sender] { EXPECT_TRUE(sender.send(batch_with_text(2, 10'000))); });
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 1u);
  second.join();
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 2u);
}

TEST(OperationChannelConcurrencyTest, EachBatchReachesOneReceiverInChannelOrder) {
  constexpr uint64_t kBatches = 20'000;
  constexpr size_t kReceivers = 4;
  auto [sender, receiver] = operation_channel(64);
  std::vector<std::vector<uint64_t>> seen(kReceivers);
  {
    std::vector<std::jthread> receivers;
    for (size_t r = 0; r < kReceivers; ++r) {
      receivers.emplace_back([&seen, r, copy = receiver] {
        while (auto batch = copy.recv()) seen[r].push_back(batch->data()[0].opstamp);
      });
    }
    for (uint64_t i = 0; i < kBatches; ++i) ASSERT_TRUE(sender.send(batch_of(i)));
    // Declared after the threads, so it is destroyed before them: that closes the channel, the
    // receivers' loops end, and the joins that follow can finish.
    OperationSender done = std::move(sender);
  }
  std::vector<bool> delivered(kBatches, false);
  for (const auto& one : seen) {
    for (size_t i = 0; i < one.size(); ++i) {
      if (i > 0) {
        // One receiver may miss opstamps that others took, but those it gets must rise.
        EXPECT_LT(one[i - 1], one[i]);
      }
      EXPECT_FALSE(delivered[one[i]]) << one[i];
      delivered[one[i]] = true;
    }
  }
  EXPECT_EQ(std::count(delivered.begin(), delivered.end(), true), static_cast<long>(kBatches));
}

}  // namespace
}  // namespace skelvan::writer
