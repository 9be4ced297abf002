// StoreWriter: writes a segment's stored documents, in document order, to its
// ".store" file.
//
// Documents are gathered into blocks of roughly the block size, each block
// compressed and appended; closing writes the skip index and the footer.
// Document numbers are implicit: the n-th document stored (stacked stores
// included) is document n.
//
// ".store" file:
//   block data     the compressed blocks, in document order, from offset 0
//   skip index     from the data end offset (skip_index_builder.h); one
//                  layer-0 checkpoint per block: its documents and its
//                  range of file offsets
//   footer         28 bytes (doc_store_footer.h)
// A store without documents is 80 and the footer: 29 bytes.
//
// Uncompressed block of n documents (n >= 1):
//   document bytes   the serialized documents, one after another
//   n x u32          each document's start offset from the block start
//   u32              n
// The last document ends where the start offsets begin. Blocks are stored
// as compression.h describes for the store's Compressor.
//
// A block is handed over once its bytes plus 8 per document exceed the block
// size (a block exactly at the size stays pending); the document that
// crosses the limit stays in its block. Blocks are counted in documents, so
// a block of empty documents is handed over like any other. Compression
// and writing run on the calling thread or, with a dedicated thread, on the
// store's compressor thread.
#ifndef SKELVAN_STORE_STORE_WRITER_H_
#define SKELVAN_STORE_STORE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/document/binary_serializer.h"
#include "skelvan/schema/schema.h"
#include "skelvan/store/block_compressor.h"
#include "skelvan/store/compression.h"
#include "skelvan/store/dedicated_thread_block_compressor.h"
#include "skelvan/store/store_reader.h"

namespace skelvan::store {

class StoreWriter {
 public:
  // A writer of the file behind `output`, which it owns. With
  // `dedicated_thread`, starts the compressor thread; a thread that cannot be
  // started is the system's I/O error. A block size of 0 is an invalid-input
  // error naming docstore_blocksize.
  static IoResult<StoreWriter> create(std::unique_ptr<common::TerminatingWrite> output,
                                      Compressor compressor, size_t block_size,
                                      bool dedicated_thread);

  StoreWriter(StoreWriter&&) noexcept = default;
  StoreWriter& operator=(StoreWriter&&) = delete;

  Compressor compressor() const { return compressor_; }

  // Appends the stored form of `doc` (its stored fields under `schema`) as
  // the next document, then hands the block over if it is full. A document
  // that fails to serialize leaves nothing behind.
  template <document::Document D>
  IoResult<void> store_document(const D& doc, const schema::Schema& schema);

  // Appends already serialized document bytes as the next document, then
  // hands the block over if it is full.
  IoResult<void> store_bytes(std::span<const uint8_t> document);

  // Hands the pending block over (even one of empty documents only), then
  // appends every block of `reader`'s store unchanged. REQUIRES: that store
  // uses this writer's compressor. `piece_written`, when set, is told of
  // each piece of the copied block data once written (block_compressor.h),
  // on the thread that writes the file.
  IoResult<void> stack(StoreReader reader, StackedPieceWritten piece_written = {});

  // Bytes the pending block holds: its capacity, and 4 per entry of
  // capacity of its document offsets.
  size_t mem_usage() const {
    return pending_block_.capacity() + 4 * pending_start_offsets_.capacity();
  }

  // Hands the pending block over and finishes the file; returns the first
  // error met, the compressor thread's included. The writer is used up.
  IoResult<void> close() &&;

  // After an error the writer must not be used further; its file is
  // incomplete.

 private:
  StoreWriter(Compressor compressor, size_t block_size,
              std::variant<BlockCompressorImpl, DedicatedThreadBlockCompressorImpl> compressor_impl)
      : compressor_(compressor),
        block_size_(block_size),
        block_compressor_(std::move(compressor_impl)) {}

  // Starts the next document at the end of the pending block.
  IoResult<void> begin_document();
  // Counts the document just appended and applies the flush rule.
  IoResult<void> end_document();
  // Hands the pending block over when it is full.
  IoResult<void> check_flush_block();
  // Hands the pending block over if it holds any document.
  IoResult<void> send_current_block_to_compressor();

  Compressor compressor_;                        // how blocks are stored
  size_t block_size_;                            // the flush threshold, in bytes
  std::vector<uint8_t> pending_block_;           // serialized documents not handed over
  std::vector<uint32_t> pending_start_offsets_;  // each pending document's offset
  uint32_t num_pending_docs_ = 0;
  std::variant<BlockCompressorImpl, DedicatedThreadBlockCompressorImpl> block_compressor_;
};

template <document::Document D>
IoResult<void> StoreWriter::store_document(const D& doc, const schema::Schema& schema) {
  if (auto done = begin_document(); !done) return done;
  document::BinaryDocumentSerializer serializer(schema, pending_block_);
  if (auto done = serializer.serialize_doc(doc); !done) {
    pending_block_.resize(pending_start_offsets_.back());
    pending_start_offsets_.pop_back();
    return done;
  }
  return end_document();
}

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_STORE_WRITER_H_
