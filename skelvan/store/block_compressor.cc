/*
 * Writes a store file front to back: block data first, then the skip index, then the footer.
 * Blocks arrive either one at a time to be compressed or as a whole existing store copied
 * unchanged. Both paths advance the same document counter and byte count, from which the next
 * checkpoint starts, so document and byte ranges continue without gaps. close() comes last and
 * consumes the object.
 */
#include "skelvan/store/block_compressor.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "skelvan/ownedbytes/check.h"
#include "skelvan/store/doc_store_footer.h"
#include "skelvan/store/store_reader.h"

namespace skelvan::store {

IoResult<void> BlockCompressorImpl::compress_block_and_write(std::span<const uint8_t> block,
                                                             uint32_t num_docs_in_block) {
  SKELVAN_CHECK(num_docs_in_block > 0, "a doc store block holds at least one document");
  // Checkpoints count a block's bytes in 32 bits.
  if (block.size() > std::numeric_limits<uint32_t>::max() ||
      first_doc_in_block_ > std::numeric_limits<uint32_t>::max() - num_docs_in_block) {
    return std::unexpected(IoError::make(IoErrorKind::kInvalidInput,
                                         "doc store block too large or too many documents"));
  }
  const IoResult<std::span<const uint8_t>> stored =
      compress_block(compressor_, block, intermediary_buffer_);
  if (!stored) return std::unexpected(stored.error());
  // The offsets are read around the write, so the checkpoint covers the stored bytes and not the
  // uncompressed size. A failed write returns before the checkpoint and the document count are
  // touched.
  const uint64_t start = output_.written_bytes();
  if (auto done = output_.write_all(*stored); !done) return done;
  const uint64_t end = output_.written_bytes();
  skip_index_builder_.insert(
      Checkpoint{first_doc_in_block_, first_doc_in_block_ + num_docs_in_block, start, end});
  first_doc_in_block_ += num_docs_in_block;
  return {};
}

IoResult<void> BlockCompressorImpl::stack(const StoreReader& reader,
                                          const StackedPieceWritten& piece_written) {
  // Both shifts are fixed before copying starts, since written_bytes() grows with each piece. With
  // 10 documents and 500 bytes already written, a checkpoint for documents [0..4) and bytes
  // [0..100) becomes [10..14) and [500..600).
  const uint64_t doc_shift = first_doc_in_block_;
  const uint64_t byte_shift = output_.written_bytes();
  const uint64_t data_len = reader.block_data().len();
  // Check the other store's checkpoints before writing anything: the skip
  // index builder requires each to follow the previous one.
  std::vector<Checkpoint> shifted;
  uint64_t doc_end = doc_shift;
  uint64_t byte_end = byte_shift;
  LayerCursor cursor = reader.block_checkpoints();
  while (auto checkpoint = cursor.next()) {
    // `doc_end` and `byte_end` begin at the shifts, so the first checkpoint has to start at
    // document 0 and byte 0 of its own store. The sums are done in 64 bits, so the comparison with
    // the 32-bit limit sees the true document end.
    if (checkpoint->doc_start + doc_shift != doc_end ||
        checkpoint->byte_start + byte_shift != byte_end ||
        checkpoint->doc_end + doc_shift > std::numeric_limits<uint32_t>::max()) {
      return std::unexpected(IoError::invalid_data(
          fmt::format("corrupted doc store: stacked checkpoint {} does not follow the previous one",
                      checkpoint->debug_string())));
    }
    doc_end = checkpoint->doc_end + doc_shift;
    byte_end = checkpoint->byte_end + byte_shift;
    shifted.push_back(Checkpoint{static_cast<uint32_t>(checkpoint->doc_start + doc_shift),
                                 static_cast<uint32_t>(doc_end),
                                 checkpoint->byte_start + byte_shift, byte_end});
  }
  // Without this test, trailing block data that no checkpoint covers would be copied, and later
  // checkpoints would still look consistent. A store with no checkpoints passes only if it has no
  // block data.
  if (byte_end - byte_shift != data_len) {
    return std::unexpected(IoError::invalid_data(
        fmt::format("corrupted doc store: checkpoints cover {} of {} bytes of block data",
                    byte_end - byte_shift, data_len)));
  }
  // Piece by piece: a mapped store's pages can go as soon as they are
  // copied, instead of the whole store staying resident.
  for (uint64_t from = 0; from < data_len; from += kStackPieceBytes) {
    // The last piece may be short: 2.5 MiB of data is copied as 1, 1 and 0.5 MiB.
    const uint64_t to = std::min(data_len, from + kStackPieceBytes);
    auto piece = reader.block_data().read_bytes_slice(from, to);
    if (!piece) return std::unexpected(piece.error());
    if (auto done = output_.write_all(piece->as_slice()); !done) return done;
    if (piece_written) piece_written(piece->as_slice());
  }
  // Checkpoints enter the index only after every piece is written, so an error while copying
  // leaves index and document count as they were.
  for (const Checkpoint& checkpoint : shifted) skip_index_builder_.insert(checkpoint);
  first_doc_in_block_ = static_cast<uint32_t>(doc_end);
  return {};
}

IoResult<void> BlockCompressorImpl::close() && {
  // Taken before the skip index is written, because written_bytes() would then count the index
  // too. The footer records this offset as the end of the block data.
  const uint64_t data_end_offset = output_.written_bytes();
  if (auto done = std::move(skip_index_builder_).serialize_into(output_); !done) return done;
  const auto footer = DocStoreFooter{data_end_offset, compressor_}.serialize();
  if (auto done = output_.write_all(footer); !done) return done;
  if (auto done = output_.flush(); !done) return done;
  return common::TerminatingWrite::terminate(std::move(output_));
}

}  // namespace skelvan::store
