#include "skelvan/stacker/exp_unrolled_linked_list.h"

#include <limits>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::stacker {

void ExpUnrolledLinkedList::start_block(MemoryArena& arena) {
  // 65,533 blocks is 2 GiB in one list; the indexing budget flushes long before.
  SKELVAN_CHECK(block_num_ < std::numeric_limits<std::uint16_t>::max(),
                "byte list: block count overflows");
  ++block_num_;
  const std::uint32_t size = block_size(block_num_);
  const Addr block = arena.allocate_space(size + 4);
  if (head_ == kNullAddr) {
    head_ = block;
  } else {
    // The last block is full, so the tail points at its 4 spare link bytes:
    // the new block's address, little-endian, in one move.
    store_half_word(arena.data_at(tail_, 4), block);
  }
  tail_ = block;
  remaining_cap_ = static_cast<std::uint16_t>(size);
}

void ExpUnrolledLinkedList::extend_slow(MemoryArena& arena, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (remaining_cap_ == 0) start_block(arena);
    const std::size_t n = std::min<std::size_t>(remaining_cap_, bytes.size());
    std::memcpy(arena.data_at(tail_, n), bytes.data(), n);
    tail_ += static_cast<Addr>(n);
    remaining_cap_ -= static_cast<std::uint16_t>(n);
    bytes = bytes.subspan(n);
  }
}

void ExpUnrolledLinkedList::extend_word_slow(MemoryArena& arena, std::uint64_t word,
                                             std::size_t n) {
  const std::size_t room = remaining_cap_;
  if (room != 0) {
    // All of the room (1 to 7 bytes) takes the word's low bytes: those past
    // the first n lie beyond the tail, as in extend_from_word. Two 4-byte
    // moves that overlap cover 4 to 7 bytes; the first, the middle and the
    // last byte cover 1 to 3.
    std::uint8_t* out = arena.data_at(tail_, room);
    if (room >= 4) {
      store_half_word(out, static_cast<std::uint32_t>(word));
      store_half_word(out + room - 4, static_cast<std::uint32_t>(word >> (8 * (room - 4))));
    } else {
      out[0] = static_cast<std::uint8_t>(word);
      out[room / 2] = static_cast<std::uint8_t>(word >> (8 * (room / 2)));
      out[room - 1] = static_cast<std::uint8_t>(word >> (8 * (room - 1)));
    }
    if (n <= room) {
      tail_ += static_cast<Addr>(n);
      remaining_cap_ = static_cast<std::uint16_t>(room - n);
      return;
    }
    // The block is full; the tail stands at its link bytes.
    tail_ += static_cast<Addr>(room);
    remaining_cap_ = 0;
    word >>= 8 * room;  // room < 8: a defined shift
    n -= room;
  }
  // A new block has room for 8 bytes or more.
  start_block(arena);
  store_word(arena.data_at(tail_, 8), word);
  tail_ += static_cast<Addr>(n);
  remaining_cap_ -= static_cast<std::uint16_t>(n);
}

void ExpUnrolledLinkedList::extend_stored_slow(MemoryArena& arena, std::uint8_t* handle,
                                               std::uint64_t word, std::size_t n) {
  ExpUnrolledLinkedList list;
  std::memcpy(&list, handle, sizeof(list));
  list.extend_word_slow(arena, word, n);
  std::memcpy(handle, &list, sizeof(list));
}

void ExpUnrolledLinkedList::read_to_end(const MemoryArena& arena,
                                        std::vector<std::uint8_t>& out) const {
  if (head_ == kNullAddr) return;
  // One allocation for the whole list: long lists are copied out once per
  // column when a segment is written.
  std::size_t total = block_size(block_num_) - remaining_cap_;
  for (std::uint32_t k = 3; k < block_num_; ++k) total += block_size(k);
  out.reserve(out.size() + total);
  BlockReader blocks(*this, arena);
  for (auto block = blocks.next(); !block.empty(); block = blocks.next()) {
    out.insert(out.end(), block.begin(), block.end());
  }
}

}  // namespace skelvan::stacker
