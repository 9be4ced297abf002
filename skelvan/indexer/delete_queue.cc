#include "skelvan/indexer/delete_queue.h"

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace skelvan::indexer {

// The link from a block to its successor: open (the successor will be
// formed from the queue's pending list) until it is formed, closed for good
// afterwards.
class NextBlock {
 public:
  explicit NextBlock(DeleteQueue queue) : queue_(std::move(queue)) {}

  // The successor, formed now from the pending list if there is none yet
  // and some operation is pending; null otherwise.
  std::shared_ptr<DeleteBlock> successor();

  // Gives up the successor, so that a chain is released one block at a
  // time instead of by nested destructors.
  std::shared_ptr<DeleteBlock> take_successor() {
    const std::unique_lock lock(mutex_);
    return std::move(successor_);
  }

 private:
  std::shared_mutex mutex_;                 // guards both fields
  std::optional<DeleteQueue> queue_;        // present while open
  std::shared_ptr<DeleteBlock> successor_;  // set once closed
};

struct DeleteBlock {
  DeleteBlock(std::shared_ptr<const std::vector<DeleteOperation>> ops, DeleteQueue queue)
      : operations(std::move(ops)), next(std::move(queue)) {}
  ~DeleteBlock();

  std::shared_ptr<const std::vector<DeleteOperation>> operations;  // never changes
  NextBlock next;
};

struct DeleteQueue::Inner {
  std::shared_mutex mutex;                // guards both fields
  std::vector<DeleteOperation> pending;   // pushed since the last block was formed
  std::weak_ptr<DeleteBlock> last_block;  // the newest block, while someone holds it
};

DeleteBlock::~DeleteBlock() {
  // A cursor left far behind holds a long chain; release it iteratively.
  // Only the newest block can be reached other than through its
  // predecessor, and it has no successor to take.
  std::shared_ptr<DeleteBlock> next_block = next.take_successor();
  while (next_block && next_block.use_count() == 1) {
    std::shared_ptr<DeleteBlock> after = next_block->next.take_successor();
    next_block = std::move(after);
  }
}

std::shared_ptr<DeleteBlock> NextBlock::successor() {
  {
    const std::shared_lock lock(mutex_);
    if (!queue_) return successor_;
  }
  const std::unique_lock lock(mutex_);
  if (!queue_) return successor_;
  // The link's lock first, the queue's second: cursor() takes the queue's
  // lock alone, so no cycle arises.
  DeleteQueue::Inner& inner = *queue_->inner_;
  const std::unique_lock queue_lock(inner.mutex);
  if (inner.pending.empty()) return nullptr;
  auto operations = std::make_shared<const std::vector<DeleteOperation>>(std::move(inner.pending));
  inner.pending.clear();
  auto block = std::make_shared<DeleteBlock>(std::move(operations), *queue_);
  inner.last_block = block;
  queue_.reset();
  successor_ = block;
  return block;
}

DeleteQueue::DeleteQueue() : inner_(std::make_shared<Inner>()) {}

void DeleteQueue::push(DeleteOperation operation) {
  const std::unique_lock lock(inner_->mutex);
  inner_->pending.push_back(std::move(operation));
}

DeleteCursor DeleteQueue::cursor() const {
  std::shared_ptr<DeleteBlock> block;
  {
    const std::shared_lock lock(inner_->mutex);
    block = inner_->last_block.lock();
  }
  if (!block) {
    const std::unique_lock lock(inner_->mutex);
    block = inner_->last_block.lock();
    if (!block) {
      block = std::make_shared<DeleteBlock>(std::make_shared<const std::vector<DeleteOperation>>(),
                                            *this);
      inner_->last_block = block;
    }
  }
  const size_t end = block->operations->size();
  return DeleteCursor(std::move(block), end);
}

bool DeleteCursor::load_block_if_required() {
  if (pos_ < block_->operations->size()) return true;
  std::shared_ptr<DeleteBlock> successor = block_->next.successor();
  if (!successor) return false;
  block_ = std::move(successor);
  pos_ = 0;
  // A formed block is never empty, yet stay correct if one were.
  return load_block_if_required();
}

const DeleteOperation* DeleteCursor::current() {
  if (!load_block_if_required()) return nullptr;
  return &(*block_->operations)[pos_];
}

void DeleteCursor::step() {
  if (load_block_if_required()) ++pos_;
}

void DeleteCursor::skip_to(OperationStamp target_opstamp) {
  for (const DeleteOperation* op = current(); op != nullptr && op->opstamp < target_opstamp;
       op = current()) {
    step();
  }
}

}  // namespace skelvan::indexer
