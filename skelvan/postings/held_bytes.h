// HeldBytes: the bytes a postings or positions serializer holds before it
// writes them to its file.
//
// A byte vector whose growth leaves the new bytes unset: an encoder makes
// room for its values' largest forms, encodes them in place and cuts the
// room back to what it wrote, with neither a zero fill of the room nor a
// copy through a scratch buffer. Most terms are a few bytes, so that fill
// or copy costs as much as the encoding itself.
#ifndef SKELVAN_POSTINGS_HELD_BYTES_H_
#define SKELVAN_POSTINGS_HELD_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace skelvan::postings {

// std::allocator, but elements made without arguments are
// default-initialized (left unset for bytes) rather than zeroed.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() = default;
  template <class U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}  // NOLINT: as std::allocator

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this), p,
                                                        std::forward<Args>(args)...);
  }
};

// Its growth by reallocation copies element by element (a vector copies
// through its allocator unless it is std::allocator); the serializers keep
// their capacity from term to term, so that is rare. Bytes go in through
// append_bytes and insert_bytes, which copy with memcpy, not through
// insert, which would copy them one by one too.
using HeldBytes = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

// Appends `bytes` to `out`.
inline void append_bytes(HeldBytes& out, std::span<const uint8_t> bytes) {
  const size_t at = out.size();
  out.resize(at + bytes.size());
  if (!bytes.empty()) std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

// Inserts `bytes` into `out` before its byte `at`. REQUIRES: at <= size.
inline void insert_bytes(HeldBytes& out, size_t at, std::span<const uint8_t> bytes) {
  const size_t old_size = out.size();
  out.resize(old_size + bytes.size());
  if (bytes.empty()) return;
  std::memmove(out.data() + at + bytes.size(), out.data() + at, old_size - at);
  std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

}  // namespace skelvan::postings

#endif  // SKELVAN_POSTINGS_HELD_BYTES_H_
