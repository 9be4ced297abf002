/*
 * Carries batches of added documents from the writer to the indexing workers through a queue
 * bounded both by the number of batches and by an estimate of their memory. One mutex guards the
 * queue, its byte count and the closed flags; senders wait for room and receivers for a batch.
 * Closing the sending end lets receivers finish what is queued, while closing the receiving end
 * drops it and makes sends fail.
 */
#include "skelvan/writer/operation_channel.h"

#include <string>
#include <vector>

#include "skelvan/document/value.h"
#include "skelvan/tokenizer/pre_tokenized_string.h"

namespace skelvan::writer {

namespace {

using document::OwnedValue;

// What a string owns beyond the object itself: nothing while it fits in
// place.
size_t owned_bytes(const std::string& text) {
  // An empty string's capacity is what fits in place. Where that is 15, a capacity of 15 counts 0
  // and one of 30 counts 31, with the terminator.
  return text.capacity() > std::string().capacity() ? text.capacity() + 1 : 0;
}

// The bytes `value` owns beyond the object itself. Nested values are walked
// with a list of their own, not by recursion: a caller's document may nest
// deeper than the stack allows (the segment writer refuses it later).
size_t owned_bytes(const OwnedValue& value) {
  size_t bytes = 0;
  std::vector<const OwnedValue*> pending{&value};
  while (!pending.empty()) {
    const OwnedValue& next = *pending.back();
    pending.pop_back();
    switch (next.kind()) {
      case OwnedValue::Kind::kStr:
        bytes += owned_bytes(next.as_str());
        break;
      case OwnedValue::Kind::kPreTokStr: {
        const tokenizer::PreTokenizedString& pre = next.as_pre_tok_str();
        bytes += owned_bytes(pre.text) + pre.tokens.capacity() * sizeof(tokenizer::Token);
        for (const tokenizer::Token& token : pre.tokens) bytes += owned_bytes(token.text);
        break;
      }
      case OwnedValue::Kind::kFacet:
        bytes += next.as_facet().encoded_str().size();
        break;
      case OwnedValue::Kind::kBytes:
        bytes += next.as_bytes().capacity();
        break;
      case OwnedValue::Kind::kArray:
        bytes += next.as_array().capacity() * sizeof(OwnedValue);
        // `pending` points into the batch's own values, which stay put during the walk.
        for (const OwnedValue& element : next.as_array()) pending.push_back(&element);
        break;
      case OwnedValue::Kind::kObject:
        bytes += next.as_object().capacity() * sizeof(document::ObjectEntry);
        for (const document::ObjectEntry& entry : next.as_object()) {
          bytes += owned_bytes(entry.first);
          pending.push_back(&entry.second);
        }
        break;
      default:
        break;
    }
  }
  return bytes;
}

}  // namespace

size_t batch_bytes(const OperationBatch& batch) {
  size_t bytes = sizeof(OperationBatch);
  for (const indexer::AddOperation& operation : batch) {
    const std::span<const document::FieldValue> values = operation.document.field_values();
    bytes += sizeof(indexer::AddOperation) + values.size() * sizeof(document::FieldValue);
    for (const document::FieldValue& value : values) bytes += owned_bytes(value.value());
  }
  return bytes;
}

namespace channel_internal {

bool Queue::send(OperationBatch batch) {
  // Measured before locking, so that walking a large document does not hold up the other threads.
  const size_t bytes = batch_bytes(batch);
  std::unique_lock lock(mutex_);
  const auto may_send = [&] {
    // An empty queue takes a batch of any size; one larger than `byte_capacity_` would otherwise
    // wait forever.
    return receiver_closed_ || queue_.empty() ||
           (queue_.size() < capacity_ && queued_bytes_ + bytes <= byte_capacity_);
  };
  if (!may_send()) {
    // Changed only under the mutex; recv reads it to skip notifying when nobody waits.
    ++senders_waiting_;
    has_room_.wait(lock, may_send);
    --senders_waiting_;
  }
  if (receiver_closed_) return false;
  queue_.push_back(Queued{std::move(batch), bytes});
  queued_bytes_ += bytes;
  lock.unlock();
  not_empty_.notify_one();
  return true;
}

bool Queue::drained_to_half() const {
  // Waking senders only at half saves a wake-up for every batch. With a capacity of 4 they wake
  // once 2 or fewer remain and the bytes are down to half as well; an empty queue meets both
  // limits, so waiting senders are not forgotten.
  return queue_.size() <= capacity_ / 2 && queued_bytes_ <= byte_capacity_ / 2;
}

std::optional<OperationBatch> Queue::recv() {
  std::unique_lock lock(mutex_);
  not_empty_.wait(lock, [&] { return sender_closed_ || !queue_.empty(); });
  // Empty after the wait means the sender has closed; batches queued before that were still handed
  // out.
  if (queue_.empty()) return std::nullopt;
  Queued oldest = std::move(queue_.front());
  queue_.pop_front();
  queued_bytes_ -= oldest.bytes;
  // Senders may wait for room for batches of different sizes: each one
  // woken checks its own.
  const bool wake_senders = senders_waiting_ > 0 && drained_to_half();
  lock.unlock();
  if (wake_senders) has_room_.notify_all();
  return std::move(oldest.batch);
}

void Queue::close_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
  }
  // Every waiting worker must learn of the end, so one notification would not do.
  not_empty_.notify_all();
}

void Queue::close_receiver() {
  std::deque<Queued> dropped;
  {
    std::lock_guard lock(mutex_);
    receiver_closed_ = true;
    dropped.swap(queue_);
    queued_bytes_ = 0;
  }
  has_room_.notify_all();
  // The batches are freed here, outside the lock.
}

}  // namespace channel_internal

std::pair<OperationSender, OperationReceiver> operation_channel(size_t capacity,
                                                                size_t byte_capacity) {
  auto queue = std::make_shared<channel_internal::Queue>(capacity, byte_capacity);
  // Copies of the receiver share this object, separately from the queue that the sender also
  // holds.
  auto side = std::make_shared<channel_internal::ReceivingSide>(queue);
  return {OperationSender(std::move(queue)), OperationReceiver(std::move(side))};
}

}  // namespace skelvan::writer
