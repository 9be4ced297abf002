// The operation channel: adds travel from the index writer to its indexing
// workers through it, at most kOperationChannelCapacity batches and
// kOperationChannelByteCapacity bytes of documents at a time, which is the
// writer's back-pressure.
//
// One sending end (the writer's, move-only) and any number of copies of the
// receiving end (one per worker, one in the writer's status). Each batch
// reaches one receiver, in the order sent. Once the sending end is gone,
// receivers get every batch still queued and then the end; once every copy
// of the receiving end is gone, sending fails and queued batches are dropped.
#ifndef SKELVAN_WRITER_OPERATION_CHANNEL_H_
#define SKELVAN_WRITER_OPERATION_CHANNEL_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "skelvan/indexer/operation.h"

namespace skelvan::writer {

using indexer::OperationBatch;

// The batches that may wait in the channel before add_document blocks.
inline constexpr size_t kOperationChannelCapacity = 10'000;

// The bytes of documents that may wait in the channel before add_document
// blocks, a batch being let in alone whatever its size. Ten thousand notes
// queued would take over a hundred megabytes: when the caller reads notes
// faster than the workers index them (while several workers write their
// segments at once, or at the end of a vault's first scan), the queue grew
// to thousands of notes and was the least steady part of the writer's
// memory. A caller that keeps ahead of the workers for long (a vault's
// first scan, whose notes several threads prepare) keeps the queue full the
// whole time, beside the workers' growing segments and the merges: at 16 MB
// that raised the scan's peak, and a shorter queue did not slow it. This
// many bytes are some 250 notes, an eighth of a second of three workers'
// indexing, and the caller only waits while they are queued.
inline constexpr size_t kOperationChannelByteCapacity = size_t{4} << 20;

// The heap bytes `batch` holds: its operations and their documents' values
// with what they own (texts, facets, bytes, tokens, nested values).
size_t batch_bytes(const OperationBatch& batch);

namespace channel_internal {

// A queue of batches bounded by their count and by their bytes, for any
// number of senders and receivers, under one mutex. Each batch sent wakes
// one waiting receiver, and a waiting sender is woken once the queue is
// down to half its batches and bytes, not for every batch taken: with one
// signal for every change, each batch woke every waiting worker and the
// sender, and a vault's first scan spent more time switching threads than
// indexing in some of them.
class Queue {
 public:
  Queue(size_t capacity, size_t byte_capacity)
      : capacity_(capacity), byte_capacity_(byte_capacity) {}

  // Queues `batch`, waiting while the queue is full: `capacity` batches, or
  // not empty and without room for the batch's bytes. False (dropping the
  // batch) once the receiver is gone.
  bool send(OperationBatch batch);
  // The oldest batch, waiting for one; nothing once the sender is gone and
  // the queue is empty.
  std::optional<OperationBatch> recv();
  // The sender will send nothing more.
  void close_sender();
  // The receiver takes nothing more; queued batches are dropped.
  void close_receiver();

 private:
  struct Queued {
    OperationBatch batch;
    size_t bytes;
  };

  // Whether a waiting sender should be woken: the queue is down to half its
  // capacity. REQUIRES: mutex_ held.
  bool drained_to_half() const;

  const size_t capacity_;              // the most batches queued at once
  const size_t byte_capacity_;         // the most bytes queued at once, but for a lone batch
  std::mutex mutex_;                   // guards everything below
  std::condition_variable not_empty_;  // a batch was queued, or the sender closed
  std::condition_variable has_room_;   // drained to half, or the receiver closed
  std::deque<Queued> queue_;           // oldest first
  size_t queued_bytes_ = 0;            // the sum of queue_'s bytes
  size_t senders_waiting_ = 0;         // senders waiting on has_room_
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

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

// A new channel of `capacity` batches and `byte_capacity` bytes: its
// sending end and a receiving end.
std::pair<OperationSender, OperationReceiver> operation_channel(
    size_t capacity = kOperationChannelCapacity,
    size_t byte_capacity = kOperationChannelByteCapacity);

// A copy of the receiving end; copies share it.
class OperationReceiver {
 public:
  // The oldest queued batch, waiting for one; nothing at the end of the
  // channel (sending end gone, queue drained).
  std::optional<OperationBatch> recv() const { return side_->queue->recv(); }

 private:
  friend std::pair<OperationSender, OperationReceiver> operation_channel(size_t, size_t);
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
  friend std::pair<OperationSender, OperationReceiver> operation_channel(size_t, size_t);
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
