// IndexWriterStatus: whether the indexing workers of one operation channel
// are still sound, and the receiving end they read; IndexWriterBomb: the
// guard each worker holds, which marks the status dead if the worker ends
// on an error.
//
// The writer checks the status before every add, so that adds fail at once
// with the killed message after a worker failed, instead of feeding a
// channel whose workers may all be gone. A commit replaces the status with a
// new one for its new channel; the old one lives on in the bombs of the
// workers still draining the old channel.
#ifndef SKELVAN_WRITER_INDEX_WRITER_STATUS_H_
#define SKELVAN_WRITER_INDEX_WRITER_STATUS_H_

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "skelvan/writer/operation_channel.h"

namespace skelvan::writer {

class IndexWriterBomb;

// A shared handle: copies share one status. Safe to use from any thread.
class IndexWriterStatus {
 public:
  // An alive status holding `receiver`.
  explicit IndexWriterStatus(OperationReceiver receiver);

  // False once a bomb went off. Read without the lock.
  bool is_alive() const { return inner_->alive.load(std::memory_order_acquire); }

  // A copy of the receiving end, or nothing once a bomb removed it.
  std::optional<OperationReceiver> operation_receiver() const;

  // A bomb that kills this status unless defused.
  IndexWriterBomb create_bomb() const;

 private:
  friend class IndexWriterBomb;

  struct Inner {
    std::atomic<bool> alive{true};
    mutable std::shared_mutex mutex;  // guards receiver
    std::optional<OperationReceiver> receiver;
  };

  // Clears the alive flag, then drops the receiving end.
  void kill() const;

  std::shared_ptr<Inner> inner_;  // shared by every copy and every bomb
};

// Owned by one indexing worker. Move-only.
class IndexWriterBomb {
 public:
  IndexWriterBomb(IndexWriterBomb&& other) noexcept
      : status_(std::exchange(other.status_, std::nullopt)) {}
  IndexWriterBomb& operator=(IndexWriterBomb&&) = delete;
  ~IndexWriterBomb();

  // The worker ended well: releasing the bomb changes nothing.
  void defuse() && { status_.reset(); }

 private:
  friend class IndexWriterStatus;
  explicit IndexWriterBomb(IndexWriterStatus status) : status_(std::move(status)) {}

  std::optional<IndexWriterStatus> status_;  // none once defused or moved from
};

}  // namespace skelvan::writer

#endif  // SKELVAN_WRITER_INDEX_WRITER_STATUS_H_
