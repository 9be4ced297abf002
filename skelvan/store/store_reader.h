// StoreReader: reads stored documents back from a ".store" file by document
// number (file layout in store_writer.h).
//
// A lookup seeks the document's block in the skip index, reads and
// decompresses the block (or takes it from the cache of recently used
// blocks) and cuts the document's bytes out of it without copying. A reader
// never changes after opening, except its cache, and may be used from any
// number of threads at once.
#ifndef SKELVAN_STORE_STORE_READER_H_
#define SKELVAN_STORE_STORE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "skelvan/common/file_slice.h"
#include "skelvan/common/io_error.h"
#include "skelvan/document/document.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/store/block_cache.h"
#include "skelvan/store/compression.h"
#include "skelvan/store/skip_index.h"

namespace skelvan::store {

// The byte range [first, second) of the document at `position` inside a
// decompressed block. position > count: InternalError "Attempted to read doc
// from wrong block"; position == count: IoError (unexpected end) "failed to
// fill whole buffer"; a block under 4 bytes, start offsets that do not fit
// or a range that ends before it starts or runs into the offsets:
// DataCorruption.
SkelvanResult<std::pair<size_t, size_t>> block_read_index(std::span<const uint8_t> block,
                                                          uint32_t position);

class StoreReader;

// The serialized bytes of every live document of a store, in document order;
// see StoreReader::iter_raw.
class RawDocIterator {
 public:
  // The next live document's bytes or the error met for it; nothing after
  // the last document.
  std::optional<SkelvanResult<OwnedBytes>> next();

 private:
  friend class StoreReader;
  RawDocIterator(const StoreReader* reader, const fastfield::AliveBitSet* alive);

  // Moves to the next checkpoint, which must start at next_doc_, and reads
  // its block; a checkpoint or block that disagrees sets damage_.
  void advance_block();
  // Ends the walk with `error` as its last item.
  std::optional<SkelvanResult<OwnedBytes>> end_with(SkelvanError error);

  const StoreReader* reader_;                    // outlives the iterator
  const fastfield::AliveBitSet* alive_;          // null: every document is live
  LayerCursor cursor_;                           // layer-0 checkpoints after current_
  std::optional<Checkpoint> current_;            // the checkpoint being walked
  std::variant<OwnedBytes, IoErrorKind> block_;  // its block, or why it could not be read
  std::optional<SkelvanError> damage_;           // why current_ cannot be walked
  uint32_t position_ = 0;                        // next_doc_'s position inside the block
  uint32_t next_doc_ = 0;                        // the document to visit next
  uint32_t store_docs_ = 0;                      // the last checkpoint's doc end
  uint32_t limit_ = 0;                           // one past the last document visited
  bool checked_beyond_store_ = false;            // live documents past the store looked for
};

class StoreReader {
 public:
  // Opens the store in `file`, keeping up to `cache_num_blocks` decompressed
  // blocks (none with 0). Footer errors are those of DocStoreFooter; a data
  // end offset beyond the file or a damaged skip index is an invalid-data
  // error.
  static IoResult<StoreReader> open(const common::FileSlice& file, size_t cache_num_blocks);

  StoreReader(StoreReader&&) noexcept = default;
  StoreReader& operator=(StoreReader&&) noexcept = default;

  // How the blocks were compressed.
  const Decompressor& decompressor() const { return decompressor_; }
  // The block data: the file's bytes before the skip index.
  const common::FileSlice& block_data() const { return block_data_; }
  // The block checkpoints, one per block, in order.
  LayerCursor block_checkpoints() const { return skip_index_->checkpoints(); }

  // Whether the store holds documents 0 .. num_docs - 1 and no other, as
  // far as its skip index tells (two lookups): a segment's reader checks
  // its store against the segment's document count once.
  bool holds_exactly(uint32_t num_docs) const;

  // The decompressed block at `checkpoint`, from the cache when it holds it.
  // A byte range outside the block data is an invalid-data error.
  IoResult<OwnedBytes> read_block(const Checkpoint& checkpoint) const;

  // The serialized bytes of document `doc`, sharing the block's buffer. A
  // document the skip index does not place is InvalidArgument "Failed to
  // lookup Doc #{doc}."; a block that cannot be read is IoError; damage
  // inside the block is reported as by block_read_index.
  SkelvanResult<OwnedBytes> get_document_bytes(uint32_t doc) const;

  // Document `doc` decoded; decoding failures are DeserializeError.
  SkelvanResult<document::SkelvanDocument> get(uint32_t doc) const;

  // Document `doc` as get gives it, for a caller that reads one document of
  // its block (a search's hit). When the block is not cached, only its
  // beginning up to the document's end is decompressed (lz4), the document
  // placed by walking the value headers of the documents before it; that
  // beginning is cached apart from whole blocks, for later calls alone.
  // The block's start offsets at its end are not read.
  // The last document of a block, a store of another compressor, and a
  // walk or a decoding that fails take get's way, with get's errors.
  SkelvanResult<document::SkelvanDocument> get_alone(uint32_t doc) const;

  // The bytes of every document below the last checkpoint's doc end that
  // `alive` marks live (all, when null), in order, reading each block once;
  // the walk never passes the alive set's end. A block that cannot be read
  // yields IoError "error when reading block in doc store" (its kind kept)
  // for each of its live documents. A checkpoint that does not start where
  // the previous one ended or counts no document, a block whose document
  // count differs from its checkpoint's or does not fit its bytes, and a
  // live document past the store's last one are DataCorruption, the walk's
  // last item. REQUIRES: this reader and `alive` outlive the iterator.
  RawDocIterator iter_raw(const fastfield::AliveBitSet* alive = nullptr) const {
    return RawDocIterator(this, alive);
  }

  // The cache's counters; all zero without a cache.
  CacheStats cache_stats() const { return cache_ ? cache_->stats() : CacheStats{}; }

 private:
  StoreReader(Decompressor decompressor, common::FileSlice block_data,
              std::unique_ptr<BlockCache> cache, std::shared_ptr<const SkipIndex> skip_index)
      : decompressor_(decompressor),
        block_data_(std::move(block_data)),
        cache_(std::move(cache)),
        skip_index_(std::move(skip_index)) {}

  // The stored (compressed) bytes of the block at `checkpoint`; a byte
  // range outside the block data is an invalid-data error.
  IoResult<OwnedBytes> stored_block(const Checkpoint& checkpoint) const;
  // The block at `checkpoint` decompressed and cached, without a lookup.
  IoResult<OwnedBytes> decode_block(const Checkpoint& checkpoint) const;
  // Document `doc` from `block`, the decompressed block at `checkpoint`.
  SkelvanResult<OwnedBytes> document_in_block(const OwnedBytes& block, const Checkpoint& checkpoint,
                                              uint32_t doc) const;
  // The bytes of the document at `position` of the block at `checkpoint`,
  // decompressing only the block's beginning; none when this cannot place
  // it (see get_alone).
  std::optional<OwnedBytes> document_from_prefix(const Checkpoint& checkpoint,
                                                 uint32_t position) const;

  Decompressor decompressor_;                    // from the footer's compressor id
  common::FileSlice block_data_;                 // bytes 0 to the data end offset
  std::unique_ptr<BlockCache> cache_;            // null when opened with capacity 0
  std::shared_ptr<const SkipIndex> skip_index_;  // shared by copies of the handle
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_STORE_READER_H_
