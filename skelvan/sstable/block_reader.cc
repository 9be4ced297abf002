/*
 * Walks a run of framed blocks and exposes one payload at a time, decoding compressed ones with
 * zstd. BlockReader::read_block parses the frame and hands a compressed payload to its
 * BlockDecompressor, which borrows a context from a shared DecompressionContexts pool on first use
 * and returns it when destroyed or assigned over. Frames that may exceed 1 MiB are streamed into a
 * growing buffer instead of being decoded in one call. Failures leave as IoError values, and the
 * position in the run moves only after a block has loaded.
 */
#include "skelvan/sstable/block_reader.h"

#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_decompressBound
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>

#include "skelvan/common/little_endian.h"
#include "skelvan/sstable/value.h"

namespace skelvan::sstable {
namespace {

constexpr int kMaxWindowLog = 24;

IoError zstd_error(size_t code) { return IoError::other(ZSTD_getErrorName(code)); }
IoError zstd_error(ZSTD_ErrorCode code) { return IoError::other(ZSTD_getErrorString(code)); }

}  // namespace

void DecompressionContexts::Deleter::operator()(ZSTD_DCtx_s* ctx) const { ZSTD_freeDCtx(ctx); }

DecompressionContexts::DecompressionContexts() = default;
DecompressionContexts::~DecompressionContexts() = default;

DecompressionContexts::Context DecompressionContexts::take() {
  {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      Context ctx = std::move(free_.back());
      free_.pop_back();
      return ctx;
    }
  }
  // Runs after the lock is dropped, so making a context does not hold up other readers.
  return make();
}

DecompressionContexts::Context DecompressionContexts::make() {
  Context ctx(ZSTD_createDCtx());
  // Decoding in pieces keeps a window buffer inside zstd, sized by the
  // frame header: bound it too. Blocks are compressed with windows of at
  // most 2 MiB (level 3), so 16 MiB refuses only damaged headers.
  if (ctx != nullptr) ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, kMaxWindowLog);
  return ctx;
}

void DecompressionContexts::give_back(Context ctx) {
  std::lock_guard lock(mutex_);
  // Beyond kMaxFree the context is not stored, and its deleter frees it when the parameter goes
  // away.
  if (free_.size() < kMaxFree) free_.push_back(std::move(ctx));
}

BlockDecompressor::BlockDecompressor(std::shared_ptr<DecompressionContexts> pool)
    : pool_(std::move(pool)) {}
BlockDecompressor::~BlockDecompressor() { release(); }
BlockDecompressor::BlockDecompressor(BlockDecompressor&&) noexcept = default;
BlockDecompressor& BlockDecompressor::operator=(BlockDecompressor&& other) noexcept {
  if (this != &other) {
    // Must come before pool_ is replaced, or the old context would go back to the wrong pool.
    release();
    pool_ = std::move(other.pool_);
    ctx_ = std::move(other.ctx_);
  }
  return *this;
}

void BlockDecompressor::release() {
  if (pool_ != nullptr && ctx_ != nullptr) pool_->give_back(std::move(ctx_));
}

IoResult<ZSTD_DCtx_s*> BlockDecompressor::context() {
  if (ctx_ == nullptr) {
    // A reader without a pool keeps its own context for its blocks.
    ctx_ = pool_ != nullptr ? pool_->take() : DecompressionContexts::make();
    if (ctx_ == nullptr) return std::unexpected(zstd_error(ZSTD_error_memory_allocation));
  }
  return ctx_.get();
}

IoResult<void> BlockDecompressor::decompress(std::span<const uint8_t> frame,
                                             std::vector<uint8_t>& out) {
  auto ctx = context();
  if (!ctx) return std::unexpected(ctx.error());
  const unsigned long long bound = ZSTD_decompressBound(frame.data(), frame.size());
  // When zstd cannot size the frame, the one-call path still runs with 1 MiB of room, so that zstd
  // itself reports what is wrong.
  const uint64_t room = bound == ZSTD_CONTENTSIZE_ERROR ? kMaxReservedRoom : bound;
  if (room > kMaxReservedRoom) return decompress_in_pieces(frame, room, out);
  out.resize(room);
  const size_t n = ZSTD_decompressDCtx(*ctx, out.data(), out.size(), frame.data(), frame.size());
  if (ZSTD_isError(n)) {
    out.clear();
    return std::unexpected(zstd_error(n));
  }
  out.resize(n);
  return {};
}

// The frame claims more than kMaxReservedRoom: the buffer starts at that
// size and doubles only when zstd has filled it, never beyond the claim.
IoResult<void> BlockDecompressor::decompress_in_pieces(std::span<const uint8_t> frame,
                                                       uint64_t bound, std::vector<uint8_t>& out) {
  // Relies on decompress having called context() first, so ctx_ is not null.
  ZSTD_DCtx* ctx = ctx_.get();
  // A pooled context may have stopped halfway through an earlier frame. Resetting only the session
  // drops that state but keeps the window limit set in make().
  ZSTD_DCtx_reset(ctx, ZSTD_reset_session_only);
  out.resize(kMaxReservedRoom);
  ZSTD_inBuffer in{frame.data(), frame.size(), 0};
  size_t produced = 0;
  for (;;) {
    // Built anew each turn, because growing `out` can move its storage.
    ZSTD_outBuffer piece{out.data() + produced, out.size() - produced, 0};
    const size_t in_before = in.pos;
    const size_t hint = ZSTD_decompressStream(ctx, &piece, &in);
    if (ZSTD_isError(hint)) {
      out.clear();
      return std::unexpected(zstd_error(hint));
    }
    produced += piece.pos;
    const bool full = produced == out.size();
    if (hint == 0 && in.pos == in.size && !full) break;  // every frame ended, nothing pending
    if (full) {
      if (out.size() >= bound) {
        if (hint == 0 && in.pos == in.size) break;
        out.clear();
        return std::unexpected(zstd_error(ZSTD_error_dstSize_tooSmall));
      }
      // For a bound of 3 MiB + 17 the buffer goes from 1 MiB to 2 MiB and then to exactly the
      // bound, not to 4 MiB.
      out.resize(static_cast<size_t>(std::min<uint64_t>(bound, uint64_t{out.size()} * 2)));
      // Skips the end-of-input check below: with the buffer full, zstd may still hold decoded
      // bytes to hand out although the input is used up.
      continue;
    }
    if (in.pos == in.size || (in.pos == in_before && piece.pos == 0)) {
      // The input ended inside a frame, or zstd made no progress.
      out.clear();
      return std::unexpected(zstd_error(ZSTD_error_srcSize_wrong));
    }
  }
  out.resize(produced);
  return {};
}

IoResult<bool> BlockReader::read_block() {
  // Cleared before anything can fail, so after an error or the end of the run block() is empty and
  // deserialize_u64 gives 0.
  offset_ = 0;
  block_ = {};
  const size_t left = remaining_.len();
  if (left == 0) return false;
  if (left < 4) {
    return std::unexpected(IoError::unexpected_eof("failed to read block_len"));
  }
  const uint32_t length = common::load_le<uint32_t>(remaining_.data());
  if (length < 2) {
    if (end_marker_ == EndMarker::kLast && left > 4) return std::unexpected(corruption_error());
    // Dropping the rest makes later calls return false as well, even when blocks follow the
    // marker.
    remaining_ = OwnedBytes::empty();
    return false;
  }
  const size_t payload_len = length - 1;
  // The first test guards the second: with exactly 4 bytes left, the unsigned left - 5 would wrap
  // to a huge value and pass.
  if (left - 4 < 1 || left - 5 < payload_len) {
    return std::unexpected(IoError::unexpected_eof("failed to read block content"));
  }
  const uint8_t compression = remaining_[4];
  const std::span<const uint8_t> payload = remaining_.as_slice().subspan(5, payload_len);
  if (compression == 1) {
    if (auto done = decompressor_.decompress(payload, buffer_); !done) {
      return std::unexpected(done.error());
    }
    // This view points into buffer_, which the next compressed block overwrites, so callers must
    // be done with it before the next read_block.
    block_ = buffer_;
  } else {
    block_ = payload;
  }
  remaining_.advance(5 + payload_len);
  return true;
}

}  // namespace skelvan::sstable
