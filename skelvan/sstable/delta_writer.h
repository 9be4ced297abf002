// DeltaWriter: writes the data blocks of a table.
//
// It gathers the key deltas of the current block (layout in delta_reader.h)
// and, when the table writer cuts the block, writes it framed as described
// in block_reader.h: the value block first, then the key deltas. A payload
// of more than 2048 bytes is compressed as one zstd frame at level 3 and
// kept compressed only when that makes it smaller.
//
// Output chain: the caller's sink behind an 8 KiB BufWriter behind a
// CountingWriter started at 0, so every position it reports counts from the
// first byte of the table.
#ifndef SKELVAN_SSTABLE_DELTA_WRITER_H_
#define SKELVAN_SSTABLE_DELTA_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "skelvan/common/buf_writer.h"
#include "skelvan/common/counting_writer.h"
#include "skelvan/common/io_error.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/sstable/value.h"
#include "skelvan/sstable/vint.h"

struct ZSTD_CCtx_s;

namespace skelvan::sstable {

// Payloads of at most this many bytes are stored as they are.
inline constexpr size_t kCompressionThreshold = 2048;
// The zstd level of compressed blocks.
inline constexpr int kCompressionLevel = 3;

// Compresses block payloads with one reused zstd context.
class BlockCompressor {
 public:
  BlockCompressor();
  ~BlockCompressor();
  BlockCompressor(BlockCompressor&&) noexcept;
  BlockCompressor& operator=(BlockCompressor&&) noexcept;

  // Replaces `out` with `payload` compressed as one zstd frame at
  // kCompressionLevel (zstd's default frame parameters otherwise, so the
  // frame records its content size). A failure to make the context or to
  // compress is an I/O error of kind other carrying zstd's text.
  IoResult<void> compress(std::span<const uint8_t> payload, std::vector<uint8_t>& out);

 private:
  struct Deleter {
    void operator()(ZSTD_CCtx_s* ctx) const;
  };
  std::unique_ptr<ZSTD_CCtx_s, Deleter> ctx_;  // made on the first compressed block
};

template <class ValueWriter, class W>
class DeltaWriter {
 public:
  using Value = typename ValueWriter::Value;
  using Output = common::CountingWriter<common::BufWriter<W>>;

  // Key bytes after which the table writer cuts a block.
  static constexpr size_t kBlockLenThreshold = 4000;

  explicit DeltaWriter(W sink) : output_(common::BufWriter<W>(std::move(sink), 8192)) {
    block_.reserve(2 * kBlockLenThreshold);
  }

  // Appends one key delta: `kept` bytes shared with the previous key of the
  // block, then `suffix`.
  void write_suffix(size_t kept, std::span<const uint8_t> suffix) {
    const size_t added = suffix.size();
    if (kept < 16 && added < 16) [[likely]] {
      block_.push_back(static_cast<uint8_t>(added << 4 | kept));
    } else {
      uint8_t header[1 + 2 * vint::kMaxBytes];
      header[0] = 0x01;
      size_t n = 1;
      n += vint::serialize(kept, std::span<uint8_t, vint::kMaxBytes>(header + n, vint::kMaxBytes));
      n += vint::serialize(added, std::span<uint8_t, vint::kMaxBytes>(header + n, vint::kMaxBytes));
      block_.insert(block_.end(), header, header + n);
    }
    block_.insert(block_.end(), suffix.begin(), suffix.end());
  }

  // Records the value of the key just written.
  void write_value(const Value& value) { value_writer_.write(value); }

  // The key-delta bytes of the current block.
  size_t block_len() const { return block_.size(); }

  // Writes the current block and returns its byte range [start, end), or
  // nothing when the block has no key.
  IoResult<std::optional<ByteRange>> flush_block() {
    if (block_.empty()) return std::optional<ByteRange>();
    const uint64_t start = output_.written_bytes();
    scratch_.clear();
    value_writer_.serialize_block(scratch_);
    value_writer_.clear();
    const size_t payload_len = scratch_.size() + block_.size();
    if (payload_len > uint32_t{0xFFFFFFFE}) {
      return std::unexpected(IoError::make(IoErrorKind::kInvalidInput,
                                           "a block of a sorted-string table exceeds 4 GiB"));
    }
    IoResult<void> written;
    if (payload_len <= kCompressionThreshold) {
      written = write_block(0, scratch_, block_);
    } else {
      scratch_.insert(scratch_.end(), block_.begin(), block_.end());
      if (auto done = compressor_.compress(scratch_, block_); !done) {
        return std::unexpected(done.error());
      }
      written =
          block_.size() < payload_len ? write_block(1, block_, {}) : write_block(0, scratch_, {});
    }
    if (!written) return std::unexpected(written.error());
    block_.clear();
    scratch_.clear();
    return std::optional<ByteRange>(ByteRange{start, output_.written_bytes()});
  }

  // The counted output, for the sections after the blocks.
  Output& output() { return output_; }
  uint64_t written_bytes() const { return output_.written_bytes(); }

  // Writes out the buffered bytes, flushes the sink and hands it back.
  IoResult<W> finish() && {
    if (auto done = output_.flush(); !done) return std::unexpected(done.error());
    return std::move(output_).into_inner().into_inner();
  }

 private:
  // Writes one framed block whose payload is `first` then `second`.
  IoResult<void> write_block(uint8_t compression, std::span<const uint8_t> first,
                             std::span<const uint8_t> second) {
    uint8_t head[5];
    common::store_le(static_cast<uint32_t>(first.size() + second.size() + 1), head);
    head[4] = compression;
    if (auto done = output_.write_all(head); !done) return done;
    if (auto done = output_.write_all(first); !done) return done;
    return output_.write_all(second);
  }

  std::vector<uint8_t> block_;    // the current block's key deltas; then its compressed frame
  Output output_;                 // the sink, buffered and counted
  ValueWriter value_writer_;      // the current block's values
  std::vector<uint8_t> scratch_;  // the value block, then the whole payload; reused
  BlockCompressor compressor_;
};

}  // namespace skelvan::sstable

#endif  // SKELVAN_SSTABLE_DELTA_WRITER_H_
