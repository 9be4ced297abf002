// An append-only byte list inside a MemoryArena whose blocks grow
// exponentially: 8 bytes first, doubling up to 32,768 bytes.
#ifndef SKELVAN_STACKER_EXP_UNROLLED_LINKED_LIST_H_
#define SKELVAN_STACKER_EXP_UNROLLED_LINKED_LIST_H_

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "skelvan/stacker/memory_arena.h"

namespace skelvan::stacker {

// The 12-byte handle of a byte list; its blocks live in an arena the caller
// passes to every call. A plain value: it is stored by copy inside records
// (often themselves in an arena). Block k (counting from 3) holds
// 2^min(k, 15) bytes of data followed by 4 bytes that, once the next block
// exists, hold that block's Addr (little-endian).
class ExpUnrolledLinkedList {
 public:
  // The largest block's data size.
  static constexpr std::uint32_t kMaxBlockSize = 32768;

  // An empty list: no blocks yet, block count 2.
  ExpUnrolledLinkedList() = default;

  // Appends `bytes`, adding blocks as needed. A block's successor is made
  // only when a byte must go past its end.
  void extend_from_slice(MemoryArena& arena, std::span<const std::uint8_t> bytes) {
    // Hot path: the bytes fit in the current block (most appends are a VInt).
    if (bytes.size() <= remaining_cap_ && !bytes.empty()) {
      std::memcpy(arena.data_at(tail_, bytes.size()), bytes.data(), bytes.size());
      tail_ += static_cast<Addr>(bytes.size());
      remaining_cap_ -= static_cast<std::uint16_t>(bytes.size());
      return;
    }
    extend_slow(arena, bytes);
  }

  // Appends the first `n` (1 to 8) bytes of `word`, its lowest byte first.
  // Short appends dominate indexing (a VInt per occurrence), so while the
  // block has room for a whole word all eight bytes are stored with one
  // move; the bytes past the first `n` lie beyond the tail and are
  // overwritten by the next appends.
  void extend_from_word(MemoryArena& arena, std::uint64_t word, std::size_t n) {
    if (remaining_cap_ >= 8) [[likely]] {
      store_word(arena.data_at(tail_, 8), word);
      tail_ += static_cast<Addr>(n);
      remaining_cap_ -= static_cast<std::uint16_t>(n);
      return;
    }
    extend_word_slow(arena, word, n);
  }

  // Appends the first `n` (1 to 8) bytes of `word` (its lowest byte first)
  // to the list whose handle is stored at `handle`, at any alignment (inside
  // a record in an arena), updating the stored handle: the same bytes and
  // blocks as extend_from_word on a copy of the handle written back. The
  // usual append reads the tail and the room left and writes each back with
  // one store of its own size, so the next append to the list reads them
  // straight from those stores; a whole copy of the handle in and out would
  // be read back across stores of other sizes, which the CPU must first
  // let drain to memory.
  static void extend_stored_from_word(MemoryArena& arena, std::uint8_t* handle, std::uint64_t word,
                                      std::size_t n) {
    constexpr std::size_t kTailOffset = offsetof(ExpUnrolledLinkedList, tail_);
    constexpr std::size_t kRoomOffset = offsetof(ExpUnrolledLinkedList, remaining_cap_);
    Addr tail;
    std::uint16_t room;
    std::memcpy(&tail, handle + kTailOffset, sizeof(tail));
    std::memcpy(&room, handle + kRoomOffset, sizeof(room));
    if (room < 8) [[unlikely]] {
      extend_stored_slow(arena, handle, word, n);
      return;
    }
    store_word(arena.data_at(tail, 8), word);
    tail += static_cast<Addr>(n);
    room = static_cast<std::uint16_t>(room - n);
    std::memcpy(handle + kTailOffset, &tail, sizeof(tail));
    std::memcpy(handle + kRoomOffset, &room, sizeof(room));
  }

  // tail() of the list whose handle is stored at `handle` (at any
  // alignment), read alone: for a token loop that asks for a list's end
  // ahead of its append, where a copy of the whole handle went through the
  // stack.
  static Addr stored_tail(const std::uint8_t* handle) {
    constexpr std::size_t kTailOffset = offsetof(ExpUnrolledLinkedList, tail_);
    Addr tail;
    std::memcpy(&tail, handle + kTailOffset, sizeof(tail));
    return tail;
  }

  // Appends every byte written to the list, in order, to `out`.
  void read_to_end(const MemoryArena& arena, std::vector<std::uint8_t>& out) const;

  class BlockReader;

  // The address of the block after a full block whose data ends at `p`:
  // the 4 link bytes there, little-endian. REQUIRES: that block has a
  // successor.
  static Addr load_link(const std::uint8_t* p) {
    Addr addr;
    std::memcpy(&addr, p, sizeof(addr));
    if constexpr (std::endian::native == std::endian::big) addr = __builtin_bswap32(addr);
    return addr;
  }

  // Whether nothing was ever written.
  bool is_empty() const { return head_ == kNullAddr; }

  Addr head() const { return head_; }
  Addr tail() const { return tail_; }
  std::uint16_t remaining_cap() const { return remaining_cap_; }
  std::uint16_t block_num() const { return block_num_; }

  // The data size of the block made when the block count becomes `k`.
  static constexpr std::uint32_t block_size(std::uint32_t k) {
    return std::uint32_t{1} << std::min<std::uint32_t>(k, 15);
  }

 private:
  // Appends `bytes` block by block, starting blocks as the last one fills.
  void extend_slow(MemoryArena& arena, std::span<const std::uint8_t> bytes);
  // extend_from_word where the last block has room for fewer than 8 bytes
  // (none at all in an empty list): the room is filled from the word's low
  // bytes and the rest goes to a new block, each with a move or two of a
  // fixed size rather than a copy of a length known only here.
  void extend_word_slow(MemoryArena& arena, std::uint64_t word, std::size_t n);
  // extend_stored_from_word near a block's end: through a copy of the handle.
  [[gnu::noinline]] static void extend_stored_slow(MemoryArena& arena, std::uint8_t* handle,
                                                   std::uint64_t word, std::size_t n);
  // Stores the 8 bytes of `word` at `out`, its lowest byte first.
  static void store_word(std::uint8_t* out, std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(out, &word, sizeof(word));
  }
  // Stores the 4 low bytes of `word` at `out`, its lowest byte first.
  static void store_half_word(std::uint8_t* out, std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    std::memcpy(out, &word, sizeof(word));
  }
  // Allocates the next block, links it from the full last block (or makes it
  // the head) and points the tail at it.
  void start_block(MemoryArena& arena);

  Addr head_ = kNullAddr;            // first block, or kNullAddr while empty
  Addr tail_ = kNullAddr;            // where the next byte goes, inside the last block
  std::uint16_t remaining_cap_ = 0;  // bytes still free in the last block
  std::uint16_t block_num_ = 2;      // sizes the blocks; the first block is made at 3
};

// The written bytes of a list, block by block, read in place in the arena:
// a reader that decodes the list as it goes needs no copy of it. The list
// and the arena must not change while it is read.
class ExpUnrolledLinkedList::BlockReader {
 public:
  BlockReader(const ExpUnrolledLinkedList& list, const MemoryArena& arena)
      : arena_(&arena),
        block_(list.head_),
        k_(3),
        last_k_(list.block_num_),
        last_used_(block_size(list.block_num_) - list.remaining_cap_) {}

  // The next block's written bytes, never empty (a block is made only for a
  // byte that goes into it); an empty span once every block was given.
  std::span<const std::uint8_t> next() {
    if (block_ == kNullAddr) return {};
    if (k_ == last_k_) {
      const std::uint8_t* data = arena_->data_at(block_, last_used_);
      block_ = kNullAddr;
      return {data, last_used_};
    }
    // Every block before the last is full and ends with the next one's address.
    const std::uint32_t size = block_size(k_);
    const std::uint8_t* data = arena_->data_at(block_, size + 4);
    block_ = load_link(data + size);
    ++k_;
    // Blocks sit at random places in the arena: the next one is asked for
    // (its start, and its end, where the link after it lies) while the
    // caller reads this one.
    arena_->prefetch(block_);
    arena_->prefetch(block_ + (k_ == last_k_ ? last_used_ - 1 : block_size(k_)));
    return {data, size};
  }

  // Whether the last block was given: no byte follows the current block.
  bool done() const { return block_ == kNullAddr; }

 private:
  const MemoryArena* arena_;
  Addr block_;               // the next block to give, or kNullAddr when done
  std::uint32_t k_;          // the block count at which block_ was made
  std::uint32_t last_k_;     // the last block's
  std::uint32_t last_used_;  // bytes written in the last block
};

static_assert(sizeof(ExpUnrolledLinkedList) == 12);
static_assert(std::is_trivially_copyable_v<ExpUnrolledLinkedList>);

}  // namespace skelvan::stacker

#endif  // SKELVAN_STACKER_EXP_UNROLLED_LINKED_LIST_H_
