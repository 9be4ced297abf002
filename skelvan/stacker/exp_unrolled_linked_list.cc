#include "skelvan/stacker/exp_unrolled_linked_list.h"

#include <limits>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::stacker {
namespace {

// Block links are 4-byte little-endian addresses.
void store_addr_le(std::uint8_t* p, Addr addr) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(addr >> (8 * i));
}

}  // namespace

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
    // The last block is full, so the tail points at its 4 spare link bytes.
    store_addr_le(arena.data_at(tail_, 4), block);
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

void ExpUnrolledLinkedList::extend_stored_slow(MemoryArena& arena, std::uint8_t* handle,
                                               std::uint64_t word, std::size_t n) {
  ExpUnrolledLinkedList list;
  std::memcpy(&list, handle, sizeof(list));
  std::uint8_t bytes[8];
  store_word(bytes, word);
  list.extend_from_slice(arena, {bytes, n});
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
