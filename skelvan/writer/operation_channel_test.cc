#include "skelvan/writer/operation_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace skelvan::writer {
namespace {

OperationBatch batch_of(uint64_t opstamp) {
  OperationBatch batch;
  batch.push_back(indexer::AddOperation{opstamp, {}});
  return batch;
}

TEST(OperationChannelTest, ReceiversDrainWhatWasQueuedThenSeeTheEnd) {
  auto [sender, receiver] = operation_channel(4);
  ASSERT_TRUE(sender.send(batch_of(1)));
  ASSERT_TRUE(sender.send(batch_of(2)));
  { OperationSender gone = std::move(sender); }
  const OperationReceiver copy = receiver;
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 1u);
  EXPECT_EQ(copy.recv()->data()[0].opstamp, 2u);
  EXPECT_FALSE(receiver.recv().has_value());
  EXPECT_FALSE(copy.recv().has_value());
}

TEST(OperationChannelTest, SendingFailsOnceEveryReceivingEndIsGone) {
  auto [sender, receiver] = operation_channel(4);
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
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 1u);
  third.join();
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 2u);
  EXPECT_EQ(receiver.recv()->data()[0].opstamp, 3u);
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
    OperationSender done = std::move(sender);
  }
  std::vector<bool> delivered(kBatches, false);
  for (const auto& one : seen) {
    for (size_t i = 0; i < one.size(); ++i) {
      if (i > 0) {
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
