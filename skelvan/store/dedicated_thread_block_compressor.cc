/*
 * Moves block compression and file writing onto a worker thread. The owner sends messages through
 * a bounded channel, and the worker loops over them until the channel is closed or a step fails.
 * Its outcome goes into a shared slot that the owner reads only after joining, so the join is what
 * orders the two accesses. The outcome can be collected once, by the first failing send or by
 * close.
 */
#include "skelvan/store/dedicated_thread_block_compressor.h"

#include <pthread.h>

#include <string>
#include <system_error>

namespace skelvan::store {

namespace {

// Linux keeps the first 15 bytes of a thread's name.
constexpr char kThreadName[] = "docstore-compressor-thread";

using Channel = BoundedChannel<BlockCompressorMessage>;

// Returns at the first failed step without calling close(); the file is closed here only after the
// sender has closed the channel and the loop has ended.
IoResult<void> run(BlockCompressorImpl& block_compressor, Channel& channel,
                   BlockBufferPool& spare_blocks) {
  while (auto message = channel.recv()) {
    IoResult<void> done;
    if (auto* block = std::get_if<CompressBlockMessage>(&*message)) {
      done = block_compressor.compress_block_and_write(block->block, block->num_docs);
      // Given back before `done` is checked, so the buffer returns to the pool even when the write
      // failed.
      spare_blocks.give_back(std::move(block->block));
    } else {
      const auto& stack = std::get<StackStoreMessage>(*message);
      done = block_compressor.stack(stack.reader, stack.piece_written);
    }
    if (!done) return done;
  }
  return std::move(block_compressor).close();
}

}  // namespace

IoResult<DedicatedThreadBlockCompressorImpl> DedicatedThreadBlockCompressorImpl::create(
    BlockCompressorImpl block_compressor) {
  auto channel = std::make_shared<Channel>(kChannelCapacity);
  auto spare_blocks = std::make_shared<BlockBufferPool>(kSpareBlocks, kMaxSpareBlockBytes);
  auto result = std::make_shared<ThreadResult>();
  std::jthread thread;
  try {
    thread = std::jthread(
        [block_compressor = std::move(block_compressor), channel, spare_blocks, result]() mutable {
          // Cut to "docstore-compre", since pthread_setname_np rejects a longer name instead of
          // shortening it.
          pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
          try {
            IoResult<void> done = run(block_compressor, *channel, *spare_blocks);
            // Closing the receiver lets a sender learn that the worker is gone. The result may be
            // set after this because harvest_thread_result joins before reading it.
            channel->close_receiver();
            *result = std::move(done);
          } catch (...) {
            // Left without a result: the writer reports an abnormal end.
            channel->close_receiver();
          }
        });
  } catch (const std::system_error& error) {
    return std::unexpected(IoError::from_errno(error.code().value()));
  }
  return DedicatedThreadBlockCompressorImpl(std::move(channel), std::move(spare_blocks),
                                            std::move(result), std::move(thread));
}

DedicatedThreadBlockCompressorImpl::~DedicatedThreadBlockCompressorImpl() {
  // Also covers a moved-from object, whose channel_ is null.
  if (!thread_.joinable()) return;
  // Has to precede the join: the worker may be waiting in recv() and would otherwise never finish.
  channel_->close_sender();
  thread_.join();
}

IoResult<void> DedicatedThreadBlockCompressorImpl::send(BlockCompressorMessage message) {
  if (channel_->send(std::move(message))) return {};
  if (auto done = harvest_thread_result(); !done) return done;
  // Reached when the worker ended with success although the message could not be delivered.
  return std::unexpected(IoError::other("Unidentified error."));
}

IoResult<void> DedicatedThreadBlockCompressorImpl::close() {
  channel_->close_sender();
  return harvest_thread_result();
}

IoResult<void> DedicatedThreadBlockCompressorImpl::harvest_thread_result() {
  if (!thread_.joinable()) return std::unexpected(IoError::other("Thread already joined."));
  thread_.join();
  if (!result_->has_value()) return std::unexpected(IoError::other("Compressing thread panicked."));
  return **result_;
}

}  // namespace skelvan::store
