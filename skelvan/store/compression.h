// The block compression of the document store: how a block is stored for
// each Compressor (skelvan/index/compressor.h).
//
//   none   the block unchanged
//   lz4    u32 little-endian: the uncompressed length, then the block in the
//          LZ4 block format (raw block, no frame, no checksum)
#ifndef SKELVAN_STORE_COMPRESSION_H_
#define SKELVAN_STORE_COMPRESSION_H_

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/common/io_error.h"
#include "skelvan/index/compressor.h"
#include "skelvan/ownedbytes/owned_bytes.h"

namespace skelvan::store {

using index::Compressor;

// The compressor's id in the store footer: 0 none, 1 lz4.
inline uint8_t compressor_id(Compressor compressor) { return static_cast<uint8_t>(compressor); }
// The compressor of a footer id, or nothing for an unknown id.
std::optional<Compressor> compressor_from_id(uint8_t id);

// The stored form of `block`: for lz4 written into `room`, which grows to
// the largest block's bound and is never shrunk, so that its bytes are not
// zero-filled again for every block (its bytes past the result are left
// as they were); for none, `block` itself. Good until the next call with
// `room` or until `block` goes. Fails with an invalid-data error carrying
// the compressor's text.
IoResult<std::span<const uint8_t>> compress_block(Compressor compressor,
                                                  std::span<const uint8_t> block,
                                                  std::vector<uint8_t>& room);

// Reads blocks stored with one compressor back.
class Decompressor {
 public:
  explicit Decompressor(Compressor compressor) : compressor_(compressor) {}

  Compressor compressor() const { return compressor_; }

  // The uncompressed block. lz4: fewer than 4 bytes is an invalid-data error
  // without text; bytes that do not decode are an invalid-data error with
  // the decoder's text; a decoded length other than the announced one is
  // "doc store block not completely decompressed, data corruption".
  IoResult<ownedbytes::OwnedBytes> decompress(std::span<const uint8_t> stored) const;

  // The length of the uncompressed block that lz4 announces in front of
  // `stored`; none for other compressors, for fewer than 4 bytes and for a
  // length the block's bytes cannot expand to (damage).
  std::optional<size_t> announced_length(std::span<const uint8_t> stored) const;

  // The first `length` bytes of the uncompressed block, for a reader that
  // needs only its beginning: lz4 stops decoding there. Nothing when the
  // block cannot give them (another compressor, an announced length below
  // `length`, bytes that do not decode that far); decompress tells why.
  std::optional<ownedbytes::OwnedBytes> decompress_prefix(std::span<const uint8_t> stored,
                                                          size_t length) const;

 private:
  Compressor compressor_;  // how the blocks were stored
};

}  // namespace skelvan::store

#endif  // SKELVAN_STORE_COMPRESSION_H_
