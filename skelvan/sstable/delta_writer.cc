/*
 * Compresses a payload into one zstd frame; the zstd headers are needed only here.
 */
#include "skelvan/sstable/delta_writer.h"

#include <zstd.h>
#include <zstd_errors.h>

namespace skelvan::sstable {

void BlockCompressor::Deleter::operator()(ZSTD_CCtx_s* ctx) const { ZSTD_freeCCtx(ctx); }

BlockCompressor::BlockCompressor() = default;
BlockCompressor::~BlockCompressor() = default;
BlockCompressor::BlockCompressor(BlockCompressor&&) noexcept = default;
BlockCompressor& BlockCompressor::operator=(BlockCompressor&&) noexcept = default;

// `payload` must not view `out`, which is resized and overwritten; DeltaWriter first copies its
// key deltas into a separate buffer.
IoResult<void> BlockCompressor::compress(std::span<const uint8_t> payload,
                                         std::vector<uint8_t>& out) {
  if (ctx_ == nullptr) {
    ctx_.reset(ZSTD_createCCtx());
    if (ctx_ == nullptr) {
      return std::unexpected(IoError::other(ZSTD_getErrorString(ZSTD_error_memory_allocation)));
    }
  }
  // Room for the worst case, trimmed below to the n bytes written.
  out.resize(ZSTD_compressBound(payload.size()));
  const size_t n = ZSTD_compressCCtx(ctx_.get(), out.data(), out.size(), payload.data(),
                                     payload.size(), kCompressionLevel);
  if (ZSTD_isError(n)) {
    // Leaves no partial frame behind in the oversized buffer.
    out.clear();
    return std::unexpected(IoError::other(ZSTD_getErrorName(n)));
  }
  out.resize(n);
  return {};
}

}  // namespace skelvan::sstable
