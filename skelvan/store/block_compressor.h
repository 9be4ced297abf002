// BlockCompressorImpl: compresses the document store's blocks and writes
// them, with the skip index and footer, to the ".store" file.
//
// It runs on the thread driving the StoreWriter, or owned by the store's
// compressor thread (dedicated_thread_block_compressor.h).
#ifndef SKELVAN_STORE_BLOCK_COMPRESSOR_H_
#define SKELVAN_STORE_BLOCK_COMPRESSOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "skelvan/common/counting_writer.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/write.h"
#include "skelvan/store/compression.h"
#include "skelvan/store/skip_index_builder.h"

namespace skelvan::store {

class StoreReader;

// Told of each piece of a stacked store's block data once it is written out
// (the bytes as read from the other store's file), so that the caller can
// give back what reading it cost: the pages of a mapped file, some tens of
// megabytes for a large store otherwise held until the merge ends.
using StackedPieceWritten = std::function<void(std::span<const uint8_t>)>;

// The bytes a stack copies at a time: what it holds of the other store.
inline constexpr uint64_t kStackPieceBytes = uint64_t{1} << 20;

class BlockCompressorImpl {
 public:
  BlockCompressorImpl(Compressor compressor, std::unique_ptr<common::TerminatingWrite> output)
      : compressor_(compressor), output_(std::move(output)) {}

  // Compresses `block` holding `num_docs_in_block` documents, appends it to
  // the file and records its checkpoint. REQUIRES: num_docs_in_block > 0.
  IoResult<void> compress_block_and_write(std::span<const uint8_t> block,
                                          uint32_t num_docs_in_block);

  // Appends the blocks of `reader`'s store unchanged, with its checkpoints
  // moved behind this store's. REQUIRES: the store uses this compressor. A
  // store whose checkpoints do not follow one another or do not cover its
  // block data is refused (invalid data) before anything is written. The
  // block data is copied in pieces of kStackPieceBytes, each handed to
  // `piece_written` (when set) once written.
  IoResult<void> stack(const StoreReader& reader, const StackedPieceWritten& piece_written = {});

  // Writes the skip index and the footer, then flushes and terminates the
  // file; the first error ends the sequence.
  IoResult<void> close() &&;

 private:
  Compressor compressor_;                     // how blocks are stored
  uint32_t first_doc_in_block_ = 0;           // the first document of the next block
  SkipIndexBuilder skip_index_builder_;       // one checkpoint per block written
  std::vector<uint8_t> intermediary_buffer_;  // room for compressed bytes, kept from block to block
  common::CountingWriter<std::unique_ptr<common::TerminatingWrite>> output_;  // the ".store" file
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_BLOCK_COMPRESSOR_H_
