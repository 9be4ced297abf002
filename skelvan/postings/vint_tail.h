// The VInt tails of the postings and positions files: the fewer than 128
// values after a term's last full block, one VInt each (common/vint.h).
#ifndef SKELVAN_POSTINGS_VINT_TAIL_H_
#define SKELVAN_POSTINGS_VINT_TAIL_H_

#include <cstddef>
#include <cstdint>

#include "skelvan/postings/held_bytes.h"

namespace skelvan::postings {

// Appends the VInts of one tail to held bytes, encoded in place: room for
// the values' largest forms is made once, then cut back to the bytes
// written. Most terms are a tail alone, so the tails are the bulk of a
// segment's VInts; growing the bytes by each VInt, or gathering them apart
// and copying them in, costs as much as the encoding itself.
class VIntTail {
 public:
  // A tail of at most `max_values` values at the end of `out`.
  // REQUIRES: `out` is changed by nothing else until done().
  VIntTail(HeldBytes& out, size_t max_values) : out_(&out) {
    const size_t start = out.size();
    out.resize(start + kMaxVIntBytes * max_values);
    end_ = out.data() + start;
  }
  VIntTail(const VIntTail&) = delete;
  VIntTail& operator=(const VIntTail&) = delete;

  // Appends VInt(value). REQUIRES: fewer than `max_values` values appended.
  void push(uint32_t value) {
    while (value >= 0x80) {
      *end_++ = static_cast<uint8_t>(value & 0x7f);
      value >>= 7;
    }
    *end_++ = static_cast<uint8_t>(value | 0x80);
  }

  // Cuts the room back to the bytes appended. The tail is used up.
  void done() { out_->resize(static_cast<size_t>(end_ - out_->data())); }

 private:
  // A u32 takes at most 5 bytes.
  static constexpr size_t kMaxVIntBytes = 5;

  HeldBytes* out_;
  uint8_t* end_;  // one past the last byte appended
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_VINT_TAIL_H_
