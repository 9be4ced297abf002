// The VInt tails of the postings and positions files: the fewer than 128
// values after a term's last full block, one VInt each (common/vint.h).
#ifndef SKELVAN_POSTINGS_VINT_TAIL_H_
#define SKELVAN_POSTINGS_VINT_TAIL_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {

// Gathers the VInts of one tail and appends them to a byte vector with one
// insert. Most terms are a tail alone, so the tails are the bulk of a
// segment's VInts; growing the vector by each VInt's largest form and
// cutting it back costs several times the encoding itself.
class VIntTail {
 public:
  VIntTail() = default;
  // It points into itself.
  VIntTail(const VIntTail&) = delete;
  VIntTail& operator=(const VIntTail&) = delete;

  // Appends VInt(value). REQUIRES: fewer than kBlockLen values appended
  // since the last flush_to.
  void push(uint32_t value) {
    while (value >= 0x80) {
      *end_++ = static_cast<uint8_t>(value & 0x7f);
      value >>= 7;
    }
    *end_++ = static_cast<uint8_t>(value | 0x80);
  }

  // Appends the gathered bytes to `out` and starts a new tail.
  void flush_to(std::vector<uint8_t>& out) {
    out.insert(out.end(), bytes_, end_);
    end_ = bytes_;
  }

 private:
  // A u32 takes at most 5 bytes; a tail holds fewer than kBlockLen values.
  static constexpr size_t kMaxTailBytes = 5 * kBlockLen;

  uint8_t bytes_[kMaxTailBytes];
  uint8_t* end_ = bytes_;  // one past the last byte gathered
};

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_VINT_TAIL_H_
