// BlockReader: reads a run of data blocks, one block at a time.
//
// Block framing (written by DeltaWriter):
//
//   length        4 bytes LE   payload length + 1
//   compression   1 byte       0: stored; 1: one zstd frame
//   payload       length - 1   the value block, then the key deltas
//
// A length below 2 (the table's end-of-blocks marker is 0) ends the run.
// Compressed payloads are decoded into a buffer reused from block to block;
// stored payloads are read in place.
#ifndef SKELVAN_SSTABLE_BLOCK_READER_H_
#define SKELVAN_SSTABLE_BLOCK_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/sstable/vint.h"

struct ZSTD_DCtx_s;

namespace skelvan::sstable {

using ownedbytes::OwnedBytes;

// A pool of zstd decompression contexts, shared by the readers of one
// table: making a context costs more than decoding a block, and a lookup by
// ordinal makes a reader for a single block. Safe to use from any thread.
class DecompressionContexts {
 public:
  DecompressionContexts();
  ~DecompressionContexts();

 private:
  friend class BlockDecompressor;
  struct Deleter {
    void operator()(ZSTD_DCtx_s* ctx) const;
  };
  using Context = std::unique_ptr<ZSTD_DCtx_s, Deleter>;

  // A free context, or a new one (null when zstd cannot make one).
  Context take();
  // A new context (null when zstd cannot make one).
  static Context make();
  // Keeps `ctx` for a later reader, up to kMaxFree contexts.
  void give_back(Context ctx);

  static constexpr size_t kMaxFree = 16;

  std::mutex mutex_;           // guards free_
  std::vector<Context> free_;  // contexts no reader holds
};

// Decodes zstd frames with one context, taken from the pool (when given)
// on the first compressed block and given back when the decompressor ends.
class BlockDecompressor {
 public:
  explicit BlockDecompressor(std::shared_ptr<DecompressionContexts> pool = nullptr);
  ~BlockDecompressor();
  BlockDecompressor(BlockDecompressor&&) noexcept;
  BlockDecompressor& operator=(BlockDecompressor&&) noexcept;

  // Replaces `out` with the content of the zstd frame `frame`. Room for the
  // frame's declared size is reserved up front only up to
  // kMaxReservedRoom; a larger claim is decoded in pieces, so memory grows
  // with the bytes really produced, and zstd's own window is limited to
  // 16 MiB: a false claim in a damaged header cannot reserve absurd sizes.
  // zstd's failures are I/O errors of kind other carrying zstd's text; so
  // is output beyond the declared size.
  IoResult<void> decompress(std::span<const uint8_t> frame, std::vector<uint8_t>& out);

  // The room reserved when zstd gives no bound, and the most reserved at once.
  static constexpr size_t kMaxReservedRoom = 1 << 20;

 private:
  IoResult<ZSTD_DCtx_s*> context();
  IoResult<void> decompress_in_pieces(std::span<const uint8_t> frame, uint64_t bound,
                                      std::vector<uint8_t>& out);
  void release();

  std::shared_ptr<DecompressionContexts> pool_;  // where ctx_ comes from; may be null
  DecompressionContexts::Context ctx_;           // made on the first compressed block
};

// Where a run of blocks may hold the end-of-blocks marker.
enum class EndMarker {
  // Only as its last 4 bytes: the data of a table ends with it, so a length
  // below 2 with bytes after it is a damaged length, whose blocks would
  // otherwise be lost without a word.
  kLast,
  // Anywhere, ending the run there: the index section of version-2 tables.
  kAnywhere,
};

class BlockReader {
 public:
  // A reader over `bytes`, positioned before the first block; compressed
  // blocks are decoded with a context from `pool` when one is given.
  explicit BlockReader(OwnedBytes bytes, std::shared_ptr<DecompressionContexts> pool = nullptr,
                       EndMarker end_marker = EndMarker::kLast)
      : remaining_(std::move(bytes)), decompressor_(std::move(pool)), end_marker_(end_marker) {}

  // Loads the next block: true when one was loaded, false at the end of the
  // bytes or at a length below 2. One to three bytes left is the error
  // "failed to read block_len", a payload running past the bytes (or a
  // missing compression byte) "failed to read block content", both of kind
  // unexpected end of file; a frame that does not decode carries zstd's
  // error; under EndMarker::kLast, a length below 2 followed by more than
  // its own 4 bytes is "SSTable corruption" (invalid data).
  IoResult<bool> read_block();

  // The next varint of the current block (vint::read_lenient): 0, reading
  // nothing, at the end of the block.
  uint64_t deserialize_u64() { return vint::read_lenient(block_, &offset_); }

  // The current block's payload, and the offset of its next unread byte.
  std::span<const uint8_t> block() const { return block_; }
  size_t offset() const { return offset_; }
  // The unread part of the current block.
  std::span<const uint8_t> rest() const { return block_.subspan(offset_); }
  // Whether every byte of the current block has been read.
  bool block_consumed() const { return offset_ >= block_.size(); }
  // Moves past `n` bytes of the block. REQUIRES: n <= rest().size().
  void advance(size_t n) { offset_ += n; }
  // The next byte of the block. REQUIRES: !block_consumed().
  uint8_t read_byte() { return block_[offset_++]; }

 private:
  OwnedBytes remaining_;            // the unread blocks; keeps stored payloads alive
  std::vector<uint8_t> buffer_;     // the decoded payload of a compressed block
  std::span<const uint8_t> block_;  // the current payload, in buffer_ or remaining_'s bytes
  size_t offset_ = 0;               // next unread byte of block_
  BlockDecompressor decompressor_;
  EndMarker end_marker_;  // where the end-of-blocks marker may stand
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_BLOCK_READER_H_
