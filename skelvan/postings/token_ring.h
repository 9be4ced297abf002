// TokenRing: the fixed ring of tokens in flight that the postings writer's
// token queues are built on (each waits a few tokens for memory it asked
// for, and hands them on in order).
#ifndef SKELVAN_POSTINGS_TOKEN_RING_H_
#define SKELVAN_POSTINGS_TOKEN_RING_H_

#include <bit>
#include <cstddef>
#include <span>

namespace skelvan::postings {

// Up to kDepth slots, oldest first. A token is written into back() in
// place and then counted in by push_back(); pop_front() hands out the
// oldest, whose slot stays as it is until the ring comes round to it again
// (a slot keeps what was written into it, so a queue can fill once what
// every token shares). Without bounds checks: it sits in the token loop.
template <class Slot, std::size_t kDepth>
class TokenRing {
  // The wrap is then a mask.
  static_assert(std::has_single_bit(kDepth));

 public:
  // Every slot, in storage order.
  std::span<Slot, kDepth> slots() { return slots_; }

  // The slot the next token is written into. REQUIRES: !full().
  Slot& back() { return slots_[(first_ + count_) % kDepth]; }

  // Counts in the token written into back(). REQUIRES: !full().
  void push_back() { ++count_; }

  // The token counted in `lag` tokens before the newest. REQUIRES:
  // lag < size().
  Slot& at_lag(std::size_t lag) { return slots_[(first_ + count_ - 1 - lag) % kDepth]; }

  std::size_t size() const { return count_; }
  bool full() const { return count_ == kDepth; }

  // The oldest token, taken out of the ring; nullptr when it is empty.
  Slot* pop_front() {
    if (count_ == 0) return nullptr;
    Slot* oldest = &slots_[first_];
    first_ = (first_ + 1) % kDepth;
    --count_;
    return oldest;
  }

 private:
  Slot slots_[kDepth];
  std::size_t first_ = 0;  // slot of the oldest token
  std::size_t count_ = 0;  // tokens in the ring
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_TOKEN_RING_H_
