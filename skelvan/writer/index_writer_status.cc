#include "skelvan/writer/index_writer_status.h"

#include <mutex>
#include <utility>

namespace skelvan::writer {

IndexWriterStatus::IndexWriterStatus(OperationReceiver receiver)
    : inner_(std::make_shared<Inner>()) {
  inner_->receiver.emplace(std::move(receiver));
}

std::optional<OperationReceiver> IndexWriterStatus::operation_receiver() const {
  std::shared_lock lock(inner_->mutex);
  return inner_->receiver;
}

IndexWriterBomb IndexWriterStatus::create_bomb() const { return IndexWriterBomb(*this); }

void IndexWriterStatus::kill() const {
  inner_->alive.store(false, std::memory_order_release);
  std::optional<OperationReceiver> released;
  {
    std::unique_lock lock(inner_->mutex);
    released.swap(inner_->receiver);
  }
  // `released` goes out of scope here, outside the lock: if it was the last
  // receiving end, the channel drops its queued batches now.
}

IndexWriterBomb::~IndexWriterBomb() {
  if (status_) status_->kill();
}

}  // namespace skelvan::writer
