// DedicatedThreadBlockCompressorImpl: runs a BlockCompressorImpl on a thread
// of its own ("docstore-compressor-thread"), fed through a channel of at most
// three messages, so that compression and writing overlap with indexing.
//
// Messages are handled in the order sent. The thread ends when the channel is
// closed (it then closes the file) or at its first error; later sends fail
// and report the thread's result. Each block's buffer goes back to a small
// pool once written, for the sender's next block (spare_block).
#ifndef SKELVAN_STORE_DEDICATED_THREAD_BLOCK_COMPRESSOR_H_
#define SKELVAN_STORE_DEDICATED_THREAD_BLOCK_COMPRESSOR_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/store/block_buffer_pool.h"
#include "skelvan/store/block_compressor.h"
#include "skelvan/store/bounded_channel.h"
#include "skelvan/store/store_reader.h"

namespace skelvan::store {

// Compress and write one block.
struct CompressBlockMessage {
  std::vector<uint8_t> block;  // the uncompressed block, owned by the message
  uint32_t num_docs = 0;       // documents in the block
};

// Append another store's blocks.
struct StackStoreMessage {
  StoreReader reader;
  StackedPieceWritten piece_written;  // may be empty
};

using BlockCompressorMessage = std::variant<CompressBlockMessage, StackStoreMessage>;

class DedicatedThreadBlockCompressorImpl {
 public:
  // The capacity of the channel, in messages.
  static constexpr size_t kChannelCapacity = 3;
  // Block buffers kept for reuse: one per queued message and the one being
  // written, so that a sender that keeps up never allocates a block.
  static constexpr size_t kSpareBlocks = kChannelCapacity + 1;
  // The largest block buffer kept: a block is handed over past the block
  // size (16 KiB by default), so only a block grown by a large document
  // reaches this, and is freed rather than held.
  static constexpr size_t kMaxSpareBlockBytes = size_t{256} << 10;

  // Starts the thread, which takes `block_compressor`; a thread that cannot
  // be started is the system's I/O error.
  static IoResult<DedicatedThreadBlockCompressorImpl> create(BlockCompressorImpl block_compressor);

  DedicatedThreadBlockCompressorImpl(DedicatedThreadBlockCompressorImpl&&) noexcept = default;
  DedicatedThreadBlockCompressorImpl& operator=(DedicatedThreadBlockCompressorImpl&&) = delete;
  // Closes the channel and waits for the thread (which then closes the file).
  ~DedicatedThreadBlockCompressorImpl();

  // Queues `message`, waiting while three are queued. When the thread has
  // ended, the message is dropped and the thread's error is returned, or
  // "Unidentified error." (kind other) when it ended without one.
  IoResult<void> send(BlockCompressorMessage message);

  // An empty buffer for a block to send: one the thread gave back after
  // writing an earlier block, or a new one.
  std::vector<uint8_t> spare_block(size_t capacity) { return spare_blocks_->take(capacity); }

  // Closes the channel, so that the thread closes the file, and returns the
  // thread's result.
  IoResult<void> close();

 private:
  // What the thread left: its result, or nothing when it ended abnormally.
  using ThreadResult = std::optional<IoResult<void>>;

  DedicatedThreadBlockCompressorImpl(
      std::shared_ptr<BoundedChannel<BlockCompressorMessage>> channel,
      std::shared_ptr<BlockBufferPool> spare_blocks, std::shared_ptr<ThreadResult> result,
      std::jthread thread)
      : channel_(std::move(channel)),
        spare_blocks_(std::move(spare_blocks)),
        result_(std::move(result)),
        thread_(std::move(thread)) {}

  // Joins the thread: "Thread already joined." when it was joined before,
  // "Compressing thread panicked." when it ended abnormally, else its result.
  IoResult<void> harvest_thread_result();

  std::shared_ptr<BoundedChannel<BlockCompressorMessage>> channel_;  // to the thread
  std::shared_ptr<BlockBufferPool> spare_blocks_;  // written blocks, given back by the thread
  std::shared_ptr<ThreadResult> result_;           // written by the thread before it ends
  std::jthread thread_;                            // not joinable once joined
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_DEDICATED_THREAD_BLOCK_COMPRESSOR_H_
