// TextBufferPool: the text buffers of documents that their consumer (the
// index writer's workers) is done with, handed back for their producer's
// next documents. A producer that reads each note into a fresh buffer and
// copies its body into another touched fresh pages for both on every note,
// while the workers' frees of the same sizes ended in the allocator's trims:
// a quarter of a first scan's page faults, on the thread that reads notes.
//
// Whole documents come back too, a few at a time, and each take frees a
// few of them on its own thread, their texts given back. Their blocks were
// allocated by the threads that take: freed on the workers, each free
// waited on the lock of the allocator's arena that the producer was
// allocating from, and the pool's lock was taken once a text. Freed by the
// producer, the small blocks go to its own cache of free blocks, whence
// its next document's blocks of the same sizes come without a lock.
//
// Shared by the threads that give back and the thread that takes; every
// method may be called from any thread. Keeps nothing until keep_up_to.
#ifndef SKELVAN_DOCUMENT_TEXT_BUFFER_POOL_H_
#define SKELVAN_DOCUMENT_TEXT_BUFFER_POOL_H_

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "skelvan/document/document.h"

namespace skelvan::document {

class TextBufferPool {
 public:
  // Buffers smaller than this are not kept: the allocator's own caches of
  // small blocks already reuse them without new pages.
  static constexpr size_t kMinKeptCapacity = size_t{1} << 10;
  // Nor larger ones: a large note's buffer is mapped on its own, and
  // holding it would hold its pages for a rare next note of its size.
  static constexpr size_t kMaxKeptCapacity = size_t{256} << 10;
  // The most buffers kept, whatever their bytes.
  static constexpr size_t kMaxKeptBuffers = 64;
  // The most documents held for the takes to free: when the producer stops
  // taking, the consumer frees its documents itself beyond these.
  static constexpr size_t kMaxSpentDocuments = 64;
  // The documents a take frees, at most: a producer takes a buffer or two
  // for each document it makes, and so frees them faster than they come.
  static constexpr size_t kDocumentsFreedPerTake = 2;

  TextBufferPool() = default;
  TextBufferPool(const TextBufferPool&) = delete;
  TextBufferPool& operator=(const TextBufferPool&) = delete;

  // From now on keeps buffers given back up to `bytes` of capacity in all;
  // 0 (the start) keeps none and frees what is kept, documents included.
  void keep_up_to(size_t bytes);

  // An empty string of capacity at least `capacity`: the smallest kept
  // buffer that is large enough, else a new one of that capacity. Then
  // frees up to kDocumentsFreedPerTake documents given back, their texts
  // given back (give_back) for later takes.
  std::string take(size_t capacity);

  // Holds `documents`, which their consumer is done with, for the takes to
  // free, and empties the vector (keeping its room). Returns false and
  // leaves them to the caller to free when the pool keeps nothing or would
  // hold more than kMaxSpentDocuments.
  bool give_back_documents(std::vector<SkelvanDocument>& documents);

  // Keeps `text`'s buffer for a later take when its capacity is within the
  // kept range and the limits leave room, or, with kMaxKeptBuffers kept, in
  // the place of the smallest when larger: the many small notes' buffers
  // would otherwise keep out the large ones, which hold most of the pages.
  // Frees what is not kept.
  void give_back(std::string text);

  // How many buffers, and how many bytes of capacity, are kept; how many
  // documents are held for a take to free.
  size_t kept() const;
  size_t kept_bytes() const;
  size_t spent_documents() const;

 private:
  mutable std::mutex mutex_;            // guards everything below
  size_t max_bytes_ = 0;                // the most capacity kept, in bytes
  size_t bytes_ = 0;                    // capacity of buffers_, in bytes
  std::vector<std::string> buffers_;    // given back, not yet taken again
  std::vector<SkelvanDocument> spent_;  // given back, not yet freed
};

}  // namespace skelvan::document

#endif  // SKELVAN_DOCUMENT_TEXT_BUFFER_POOL_H_
