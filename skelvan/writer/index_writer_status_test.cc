/*
 * Checks that a status outlives bombs that were defused, and that one bomb destroyed undefused
 * marks every copy dead and takes the receiver from all of them. The last case mixes both kinds of
 * bomb across threads that keep reading the receiver.
 */
#include "skelvan/writer/index_writer_status.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace skelvan::writer {
namespace {

TEST(IndexWriterStatusTest, ADefusedBombLeavesTheStatusAlive) {
  auto [sender, receiver] = operation_channel(4);
  const IndexWriterStatus status(std::move(receiver));
  { std::move(status.create_bomb()).defuse(); }
  {
    IndexWriterBomb moved = status.create_bomb();
    std::move(moved).defuse();
  }
  EXPECT_TRUE(status.is_alive());
  EXPECT_TRUE(status.operation_receiver().has_value());
}

TEST(IndexWriterStatusTest, ABombDroppedUndefusedKillsTheStatusAndReleasesItsReceiver) {
  auto [sender, receiver] = operation_channel(4);
  const IndexWriterStatus status(std::move(receiver));
  // The copy shares the same inner state, so what the bomb does through its own handle must show
  // here too.
  const IndexWriterStatus copy = status;
  { IndexWriterBomb bomb = status.create_bomb(); }
  EXPECT_FALSE(copy.is_alive());
  EXPECT_FALSE(copy.operation_receiver().has_value());
  // That was the last receiving end: nothing can be sent any more.
  indexer::OperationBatch batch;
  batch.push_back(indexer::AddOperation{});
  EXPECT_FALSE(sender.send(std::move(batch)));
}

TEST(IndexWriterStatusConcurrencyTest, BombsGoingOffWhileWorkersReadTheReceiver) {
  auto [sender, receiver] = operation_channel(4);
  const IndexWriterStatus status(std::move(receiver));
  std::vector<std::jthread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([status, i] {
      IndexWriterBomb bomb = status.create_bomb();
      for (int n = 0; n < 200; ++n) (void)status.operation_receiver();
      // Bombs 0 and 2 are defused, 1 and 3 go off; the later kill finds the receiver already gone.
      if (i % 2 == 0) std::move(bomb).defuse();
    });
  }
  // Destroying a jthread joins it, so both bombs have gone off before the checks.
  threads.clear();
  EXPECT_FALSE(status.is_alive());
  EXPECT_FALSE(status.operation_receiver().has_value());
}

}  // namespace
}  // namespace skelvan::writer
