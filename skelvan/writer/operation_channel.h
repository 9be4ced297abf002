// The operation channel: adds travel from the index writer to its indexing
// workers through it, at most kOperationChannelCapacity batches at a time,
// which is the writer's back-pressure.
//
// One sending end (the writer's, move-only) and any number of copies of the
// receiving end (one per worker, one in the writer's status). Each batch
// reaches one receiver, in the order sent. Once the sending end is gone,
// receivers get every batch still queued and then the end; once every copy
// of the receiving end is gone, sending fails and queued batches are dropped.
#ifndef SKELVAN_WRITER_OPERATION_CHANNEL_H_
#define SKELVAN_WRITER_OPERATION_CHANNEL_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "skelvan/store/bounded_channel.h"
#include "skelvan/indexer/operation.h"

namespace skelvan::writer {

using indexer::OperationBatch;

// The batches that may wait in the channel before add_document blocks.
inline constexpr size_t kOperationChannelCapacity = 10'000;

namespace channel_internal {

// The store's bounded queue serves any number of senders and receivers:
// every change is made and signalled under its one mutex.
using Queue = store::BoundedChannel<OperationBatch>;

// Closes its side of the queue when the last handle of that side is gone.
struct ReceivingSide {
  explicit ReceivingSide(std::shared_ptr<Queue> q) : queue(std::move(q)) {}
  ~ReceivingSide() { queue->close_receiver(); }
  ReceivingSide(const ReceivingSide&) = delete;
  ReceivingSide& operator=(const ReceivingSide&) = delete;
  std::shared_ptr<Queue> queue;
};

}  // namespace channel_internal

class OperationSender;
class OperationReceiver;

// A new channel of `capacity` batches: its sending end and a receiving end.
std::pair<OperationSender, OperationReceiver> operation_channel(
    size_t capacity = kOperationChannelCapacity);

// A copy of the receiving end; copies share it.
class OperationReceiver {
 public:
  // The oldest queued batch, waiting for one; nothing at the end of the
  // channel (sending end gone, queue drained).
  std::optional<OperationBatch> recv() const { return side_->queue->recv(); }

 private:
  friend std::pair<OperationSender, OperationReceiver> operation_channel(size_t);
  explicit OperationReceiver(std::shared_ptr<channel_internal::ReceivingSide> side)
      : side_(std::move(side)) {}

  std::shared_ptr<channel_internal::ReceivingSide> side_;  // shared by every copy
};

// The one sending end. Destroying it (or assigning another over it) ends
// the channel for its receivers.
class OperationSender {
 public:
  OperationSender(OperationSender&& other) noexcept = default;
  OperationSender& operator=(OperationSender&& other) noexcept {
    if (this != &other) {
      close();
      queue_ = std::move(other.queue_);
    }
    return *this;
  }
  ~OperationSender() { close(); }

  // Queues `batch`, waiting while the channel is full. False, with the batch
  // dropped, once no receiving end is left.
  bool send(OperationBatch batch) const { return queue_->send(std::move(batch)); }

 private:
  friend std::pair<OperationSender, OperationReceiver> operation_channel(size_t);
  explicit OperationSender(std::shared_ptr<channel_internal::Queue> queue)
      : queue_(std::move(queue)) {}

  void close() {
    if (queue_ != nullptr) queue_->close_sender();
    queue_.reset();
  }

  std::shared_ptr<channel_internal::Queue> queue_;  // null once moved from
};

}  // namespace skelvan::writer

#endif  // SKELVAN_WRITER_OPERATION_CHANNEL_H_
