// Copies of a few bytes without a library call, for the writers' hot paths
// that mostly move a handful of bytes at a time (a token's text, a
// frequency, a position or two), where a call to memcpy costs more than
// the copy itself.
#ifndef SKELVAN_COMMON_SHORT_COPY_H_
#define SKELVAN_COMMON_SHORT_COPY_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace skelvan::common {

// Copies n bytes (sizeof(Word) to twice that) from `from` to `to` as a
// word at each end, overlapping in the middle; both words are loaded
// before either is stored.
template <class Word>
[[gnu::always_inline]] inline void copy_head_and_tail(uint8_t* to, const void* from, size_t n) {
  const auto* in = static_cast<const uint8_t*>(from);
  Word head;
  Word tail;
  std::memcpy(&head, in, sizeof(Word));
  std::memcpy(&tail, in + n - sizeof(Word), sizeof(Word));
  std::memcpy(to, &head, sizeof(Word));
  std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
}

}  // namespace skelvan::common

#endif  // SKELVAN_COMMON_SHORT_COPY_H_
