// The indexing memory arena: large pages from which small pieces are carved
// and never freed one by one, addressed by 32-bit `Addr` values.
#ifndef SKELVAN_STACKER_MEMORY_ARENA_H_
#define SKELVAN_STACKER_MEMORY_ARENA_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

namespace skelvan::stacker {

// An address inside a MemoryArena: the page id in the high 12 bits and the
// offset within the page in the low 20 bits.
using Addr = std::uint32_t;

// The address of nothing (all bits set).
inline constexpr Addr kNullAddr = 0xFFFF'FFFFu;

inline constexpr int kPageBits = 20;
// Bytes per page (1 MiB); every page is counted whole in memory use.
inline constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
// Pages an arena may hold: what 12 bits of page id allow (4 GiB in all).
inline constexpr std::size_t kMaxPages = 4096;

// The address of byte `offset` of page `page_id`.
constexpr Addr make_addr(std::uint32_t page_id, std::uint32_t offset) {
  return (page_id << kPageBits) | offset;
}
constexpr std::uint32_t page_id_of(Addr addr) { return addr >> kPageBits; }
constexpr std::uint32_t offset_of(Addr addr) { return addr & (kPageSize - 1); }

// What backs an arena's chunks.
enum class ArenaPages : std::uint8_t {
  // Transparent huge pages: for arenas that grow to megabytes and are
  // touched at random places for every token (terms, postings).
  kHuge,
  // Ordinary pages: for arenas that stay small (the column maps of the
  // fast-field writer hold a few names and writer states), where one byte
  // written would make a whole 2 MiB huge page resident.
  kOrdinary,
};

// Append-only store of byte pieces for one indexing worker. Pieces never move
// and never span two pages, so an Addr and its bytes stay valid for the
// arena's lifetime. Values are copied in and out byte for byte, at any
// alignment. Not thread-safe: an arena belongs to the thread that uses it.
class MemoryArena {
 public:
  // An arena with one empty page (page id 0), its chunks backed by `pages`.
  explicit MemoryArena(ArenaPages pages = ArenaPages::kHuge);
  // Keeps its chunks, holding what was written in them, for the thread's
  // next arenas (huge_page_memory.h); unmaps them on a thread that keeps no
  // spares.
  ~MemoryArena();

  MemoryArena(MemoryArena&&) noexcept = default;
  MemoryArena& operator=(MemoryArena&& other) noexcept;
  MemoryArena(const MemoryArena&) = delete;
  MemoryArena& operator=(const MemoryArena&) = delete;

  // The address of `n` fresh bytes from the last page when they fit, otherwise from a new page
  // (the rest of the old page stays unused), holding whatever their chunk held: each user writes
  // a byte before it reads it. REQUIRES: n <= kPageSize. Aborts past kMaxPages pages.
  Addr allocate_space(std::size_t n) {
    Page& last = pages_.back();
    if (last.len + n <= kPageSize) {
      const Addr addr = make_addr(last.page_id, static_cast<std::uint32_t>(last.len));
      last.len += n;
      return addr;
    }
    return add_page(n);
  }

  // Appends a new page whose first `n` bytes are handed out and returns their
  // address (page id << 20, offset 0), holding whatever their chunk held.
  // REQUIRES: n <= kPageSize. Aborts when the page id would not be below kMaxPages.
  Addr add_page(std::size_t n);

  // A copy of the value stored at `addr`.
  // REQUIRES: `addr` and sizeof(T) bytes after it lie inside one handed-out piece.
  template <class T>
  T read(Addr addr) const {
    static_assert(std::is_trivially_copyable_v<T>, "arena values are copied byte for byte");
    T value;
    std::memcpy(&value, data_at(addr, sizeof(T)), sizeof(T));
    return value;
  }

  // Copies `value`'s bytes to `addr`. REQUIRES: as for read.
  template <class T>
  void write(Addr addr, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "arena values are copied byte for byte");
    std::memcpy(data_at(addr, sizeof(T)), &value, sizeof(T));
  }

  // The `len` bytes at `addr`, to read or write in place.
  // REQUIRES: they lie inside one handed-out piece.
  std::span<std::uint8_t> bytes_at(Addr addr, std::size_t len) { return {data_at(addr, len), len}; }
  std::span<const std::uint8_t> bytes_at(Addr addr, std::size_t len) const {
    return {data_at(addr, len), len};
  }

  // Pointer to the byte at `addr`, valid while the arena lives.
  // REQUIRES: `addr` and the `len` bytes from it lie inside one page.
  std::uint8_t* data_at(Addr addr, std::size_t len) {
    assert(check_range(addr, len));
    (void)len;
    return page_data_[page_id_of(addr)] + offset_of(addr);
  }
  const std::uint8_t* data_at(Addr addr, std::size_t len) const {
    assert(check_range(addr, len));
    (void)len;
    return page_data_[page_id_of(addr)] + offset_of(addr);
  }

  // Asks the CPU to start fetching the cache line of `addr` (any address
  // this arena gave, or kNullAddr, which does nothing): a hint that costs no
  // wait, for work that will touch the byte soon.
  [[gnu::always_inline]] void prefetch(Addr addr) const {
    const std::uint32_t page = page_id_of(addr);
    if (page < page_data_.size()) prefetch_data(page_data_[page] + offset_of(addr));
  }

  // prefetch() of an address this arena gave (never kNullAddr), such as the
  // tail of a byte list that holds a byte: without the check of its page,
  // for a token loop that asks this for every token.
  [[gnu::always_inline]] void prefetch_given(Addr addr) const {
    prefetch_data(page_data_[page_id_of(addr)] + offset_of(addr));
  }

  // The same hint for the byte at `p`, a pointer data_at gave.
  [[gnu::always_inline]] static void prefetch_data(const std::uint8_t* p) {
    // GCC 12 drops this prefetch at -O2 unless the address is taken by
    // something it cannot see through, such as this empty asm.
    asm("" : : "r"(p));
    __builtin_prefetch(p, 1);
  }

  std::size_t num_pages() const { return pages_.size(); }

  // Bytes reserved: every page counted whole (num_pages() * kPageSize).
  std::size_t mem_usage() const { return pages_.size() * kPageSize; }

  // Bytes held: those handed out, on every page. A page's rest was never
  // written, so it costs no memory (its chunk is mapped lazily): a budget
  // that counted pages whole would see a mostly empty arena as full.
  std::size_t bytes_held() const {
    return pages_.empty() ? 0 : earlier_pages_len_ + pages_.back().len;
  }

 private:
  // Pages come two at a time from one huge-page-aligned chunk (see
  // huge_page_memory.h), which the arena frees as a whole. A chunk comes
  // from the kernel or from an arena that ended on this thread, holding what that arena wrote: no
  // user reads a byte it did not write, so an ended arena's megabytes are not zeroed.
  struct UnmapChunk {
    void operator()(std::uint8_t* p) const;
  };
  using Chunk = std::unique_ptr<std::uint8_t[], UnmapChunk>;
  static constexpr std::size_t kPagesPerChunk = 2;

  struct Page {
    std::uint8_t* data;     // kPageSize bytes inside a chunk
    std::uint32_t page_id;  // position in pages_
    std::size_t len;        // bytes handed out; the next piece starts here
  };

  // Whether [addr, addr + len) lies in the handed-out part of one page.
  bool check_range(Addr addr, std::size_t len) const;
  // Gives the chunks to the thread's spares (back to the system where the
  // thread keeps none).
  void release();

  ArenaPages backing_;                 // what the chunks are made of
  std::vector<Chunk> chunks_;          // page p lies in chunk p / kPagesPerChunk
  std::vector<Page> pages_;            // in page-id order; never empty; only the last grows
  std::size_t earlier_pages_len_ = 0;  // bytes handed out on every page but the last
  // Each page's data, by page id, apart from pages_: finding an address's
  // byte, once or more for every token recorded, is then one load scaled by
  // a pointer's size, and the page count a difference of two pointers
  // shifted, where a Page's 24 bytes cost a multiplication for either.
  std::vector<std::uint8_t*> page_data_;
};

}  // namespace skelvan::stacker

#endif  // SKELVAN_STACKER_MEMORY_ARENA_H_
