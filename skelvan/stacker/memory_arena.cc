#include "skelvan/stacker/memory_arena.h"

#include <fmt/core.h>

#include <cstdlib>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::stacker {

MemoryArena::MemoryArena() {
  pages_.reserve(16);
  add_page(0);
}

Addr MemoryArena::add_page(std::size_t n) {
  const std::size_t page_id = pages_.size();
  // 4 GiB of indexing memory: the writer's memory budget flushes segments
  // long before, so reaching this is a bug in the caller's accounting.
  SKELVAN_CHECK(page_id < kMaxPages,
                fmt::format("memory arena: page id {} is not below {}", page_id, kMaxPages));
  SKELVAN_CHECK(n <= kPageSize, fmt::format("memory arena: a piece of {} bytes exceeds a page", n));
  // calloc: a page this large comes straight from fresh, already zeroed
  // mappings, so zero-filling costs nothing until the bytes are touched; a
  // segment with few values never pays for the whole megabyte.
  auto* bytes = static_cast<std::uint8_t*>(std::calloc(kPageSize, 1));
  SKELVAN_CHECK(bytes != nullptr, "memory arena: out of memory");
  pages_.push_back(Page{std::unique_ptr<std::uint8_t[], FreePage>(bytes),
                        static_cast<std::uint32_t>(page_id), n});
  return make_addr(static_cast<std::uint32_t>(page_id), 0);
}

void MemoryArena::FreePage::operator()(std::uint8_t* p) const { std::free(p); }

bool MemoryArena::check_range(Addr addr, std::size_t len) const {
  const std::size_t page = page_id_of(addr);
  return page < pages_.size() && offset_of(addr) + len <= pages_[page].len;
}

}  // namespace skelvan::stacker
