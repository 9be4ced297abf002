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
//
// Which slots hold tokens is a Cursor that the token loop keeps apart from
// the ring and hands to every call: a queue hands its slots to out-of-line
// code (a token's full lookups), and from then on every store into an
// arena's bytes may have changed anything in the object that holds them,
// as far as the compiler knows, so counts kept there were loaded and
// stored again for every token. A Cursor whose address the loop never
// gives away stays in registers.
template <class Slot, std::size_t kDepth>
class TokenRing {
  // The wrap is then a mask.
  static_assert(std::has_single_bit(kDepth));

 public:
  // Where the tokens of a ring are. Starts empty; use it with one ring only.
  class Cursor {
   public:
    std::size_t size() const { return count_; }
    bool full() const { return count_ == kDepth; }

   private:
    friend TokenRing;
    std::size_t first_ = 0;  // slot of the oldest token
    std::size_t count_ = 0;  // tokens in the ring
  };

  // Every slot, in storage order.
  std::span<Slot, kDepth> slots() { return slots_; }

  // The slot the next token is written into. REQUIRES: !at.full().
  Slot& back(const Cursor& at) { return slots_[(at.first_ + at.count_) % kDepth]; }

  // Counts in the token written into back(at). REQUIRES: !at.full().
  static void push_back(Cursor& at) { ++at.count_; }

  // The token counted in `lag` tokens before the newest. REQUIRES:
  // lag < at.size().
  Slot& at_lag(const Cursor& at, std::size_t lag) {
    return slots_[(at.first_ + at.count_ - 1 - lag) % kDepth];
  }

  // The oldest token, taken out of the ring; nullptr when it is empty.
  Slot* pop_front(Cursor& at) {
    if (at.count_ == 0) return nullptr;
    Slot* oldest = &slots_[at.first_];
    at.first_ = (at.first_ + 1) % kDepth;
    --at.count_;
    return oldest;
  }

 private:
  Slot slots_[kDepth];
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_TOKEN_RING_H_
