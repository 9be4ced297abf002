#include "skelvan/stacker/memory_arena.h"

#include <fmt/core.h>

#include <utility>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/stacker/huge_page_memory.h"

namespace skelvan::stacker {

namespace {

// Chunks of ended arenas, as they left them, kept for this thread's next
// arenas: a worker's segment uses some ten of them (the term and postings
// arenas, the fast-field writer's seven), and a larger budget a few more.
SpareHugePages arena_chunks(std::size_t{64} << 20);
// Chunks of ended arenas in ordinary pages, kept apart so that a small
// arena never takes a huge one. Mostly untouched, they cost only the few
// pages their arenas wrote.
SpareHugePages ordinary_arena_chunks(std::size_t{16} << 20);

SpareHugePages& spares_of(ArenaPages backing) {
  return backing == ArenaPages::kHuge ? arena_chunks : ordinary_arena_chunks;
}

}  // namespace

MemoryArena::MemoryArena(ArenaPages pages) : backing_(pages) {
  pages_.reserve(16);
  page_data_.reserve(16);
  add_page(0);
}

MemoryArena::~MemoryArena() { release(); }

MemoryArena& MemoryArena::operator=(MemoryArena&& other) noexcept {
  if (this != &other) {
    release();
    backing_ = other.backing_;
    chunks_ = std::move(other.chunks_);
    pages_ = std::move(other.pages_);
    page_data_ = std::move(other.page_data_);
    earlier_pages_len_ = std::exchange(other.earlier_pages_len_, 0);
  }
  return *this;
}

void MemoryArena::release() {
  pages_.clear();
  page_data_.clear();
  earlier_pages_len_ = 0;
  SpareHugePages& spares = spares_of(backing_);
  for (Chunk& chunk : chunks_) spares.give(chunk.release(), kPagesPerChunk * kPageSize);
  chunks_.clear();
}

Addr MemoryArena::add_page(std::size_t n) {
  const std::size_t page_id = pages_.size();
  // 4 GiB of indexing memory: the writer's memory budget flushes segments
  // long before, so reaching this is a bug in the caller's accounting.
  SKELVAN_CHECK(page_id < kMaxPages,
                fmt::format("memory arena: page id {} is not below {}", page_id, kMaxPages));
  SKELVAN_CHECK(n <= kPageSize, fmt::format("memory arena: a piece of {} bytes exceeds a page", n));
  // Fresh mappings cost nothing until touched, so a segment with few values
  // never pays for the whole chunk; a kept chunk is taken first, as its
  // pages are resident already.
  static_assert(kPagesPerChunk * kPageSize % kHugePageSize == 0);
  if (page_id % kPagesPerChunk == 0) {
    constexpr std::size_t kChunkSize = kPagesPerChunk * kPageSize;
    void* kept = spares_of(backing_).take(kChunkSize);
    if (kept == nullptr) {
      kept = backing_ == ArenaPages::kHuge ? map_huge_pages(kChunkSize)
                                           : map_ordinary_pages(kChunkSize);
    }
    auto* chunk = static_cast<std::uint8_t*>(kept);
    SKELVAN_CHECK(chunk != nullptr, "memory arena: out of memory");
    chunks_.emplace_back(chunk);
  }
  std::uint8_t* bytes = chunks_.back().get() + (page_id % kPagesPerChunk) * kPageSize;
  if (!pages_.empty()) earlier_pages_len_ += pages_.back().len;
  pages_.push_back(Page{bytes, static_cast<std::uint32_t>(page_id), n});
  page_data_.push_back(bytes);
  return make_addr(static_cast<std::uint32_t>(page_id), 0);
}

void MemoryArena::UnmapChunk::operator()(std::uint8_t* p) const {
  unmap_huge_pages(p, kPagesPerChunk * kPageSize);
}

bool MemoryArena::check_range(Addr addr, std::size_t len) const {
  const std::size_t page = page_id_of(addr);
  return page < pages_.size() && offset_of(addr) + len <= pages_[page].len;
}

}  // namespace skelvan::stacker
