#include "skelvan/store/store_writer.h"

#include <limits>

#include "skelvan/common/little_endian.h"

namespace skelvan::store {

IoResult<StoreWriter> StoreWriter::create(std::unique_ptr<common::TerminatingWrite> output,
                                          Compressor compressor, size_t block_size,
                                          bool dedicated_thread) {
  // With no room at all every document would make a block of its own.
  if (block_size == 0) {
    return std::unexpected(IoError::make(IoErrorKind::kInvalidInput,
                                         "docstore_blocksize must be at least 1 byte, not 0"));
  }
  BlockCompressorImpl block_compressor(compressor, std::move(output));
  if (!dedicated_thread) return StoreWriter(compressor, block_size, std::move(block_compressor));
  auto dedicated = DedicatedThreadBlockCompressorImpl::create(std::move(block_compressor));
  if (!dedicated) return std::unexpected(dedicated.error());
  return StoreWriter(compressor, block_size, std::move(*dedicated));
}

IoResult<void> StoreWriter::begin_document() {
  // Start offsets are 32-bit; a block only passes 4 GiB through a document
  // of that size.
  if (pending_block_.size() > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(IoError::make(IoErrorKind::kInvalidInput, "doc store block too large"));
  }
  pending_start_offsets_.push_back(static_cast<uint32_t>(pending_block_.size()));
  return {};
}

IoResult<void> StoreWriter::end_document() {
  ++num_pending_docs_;
  return check_flush_block();
}

IoResult<void> StoreWriter::store_bytes(std::span<const uint8_t> document) {
  if (auto done = begin_document(); !done) return done;
  pending_block_.insert(pending_block_.end(), document.begin(), document.end());
  return end_document();
}

IoResult<void> StoreWriter::check_flush_block() {
  // 8 bytes per document: a generous estimate of the 4-byte start offsets.
  if (pending_block_.size() + 8 * size_t{num_pending_docs_} > block_size_) {
    return send_current_block_to_compressor();
  }
  return {};
}

IoResult<void> StoreWriter::send_current_block_to_compressor() {
  // Counted by documents, not bytes: an empty document is a document too,
  // and its number depends on its being handed over in turn.
  if (num_pending_docs_ == 0) return {};
  const size_t documents_end = pending_block_.size();
  pending_block_.resize(documents_end + 4 * pending_start_offsets_.size() + 4);
  uint8_t* p = pending_block_.data() + documents_end;
  for (const uint32_t offset : pending_start_offsets_) {
    common::store_le(offset, p);
    p += 4;
  }
  common::store_le(num_pending_docs_, p);
  IoResult<void> done;
  if (auto* local = std::get_if<BlockCompressorImpl>(&block_compressor_)) {
    done = local->compress_block_and_write(pending_block_, num_pending_docs_);
  } else {
    auto& dedicated = std::get<DedicatedThreadBlockCompressorImpl>(block_compressor_);
    // Copied into a buffer the thread gave back, not a fresh one: the
    // pending block keeps its own buffer, and with it the capacity that
    // mem_usage reports and a segment's flush decisions count.
    std::vector<uint8_t> block = dedicated.spare_block(pending_block_.size());
    block.assign(pending_block_.begin(), pending_block_.end());
    done = dedicated.send(CompressBlockMessage{std::move(block), num_pending_docs_});
  }
  if (!done) return done;
  pending_block_.clear();
  pending_start_offsets_.clear();
  num_pending_docs_ = 0;
  return {};
}

IoResult<void> StoreWriter::stack(StoreReader reader, StackedPieceWritten piece_written) {
  if (auto done = send_current_block_to_compressor(); !done) return done;
  if (auto* local = std::get_if<BlockCompressorImpl>(&block_compressor_)) {
    return local->stack(reader, piece_written);
  }
  return std::get<DedicatedThreadBlockCompressorImpl>(block_compressor_)
      .send(StackStoreMessage{std::move(reader), std::move(piece_written)});
}

IoResult<void> StoreWriter::close() && {
  if (auto done = send_current_block_to_compressor(); !done) return done;
  if (auto* local = std::get_if<BlockCompressorImpl>(&block_compressor_)) {
    return std::move(*local).close();
  }
  return std::get<DedicatedThreadBlockCompressorImpl>(block_compressor_).close();
}

}  // namespace skelvan::store
