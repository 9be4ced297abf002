/*
 * Exercises BlockReader and DeltaReader on blocks framed by hand, so that lengths, markers and key
 * deltas can be wrong in exact ways. frame() and concat() assemble the bytes, compressed() makes
 * valid zstd payloads, and the tests then check the blocks returned or the kind and text of the
 * error. The DeltaReader tests go one layer up, decoding the keys and values inside a block's
 * payload.
 */
#include "skelvan/sstable/block_reader.h"

#include <gtest/gtest.h>
#define ZSTD_STATIC_LINKING_ONLY  // frame header access
#include <zstd.h>

#include "skelvan/common/little_endian.h"
#include "skelvan/sstable/delta_reader.h"
#include "skelvan/sstable/delta_writer.h"

namespace skelvan::sstable {
namespace {

using Bytes = std::vector<uint8_t>;

// A framed block: length, compression byte, payload.
Bytes frame(uint8_t compression, const Bytes& payload) {
  Bytes out(4);
  // The stored length counts the compression byte too, so a 2-byte payload is framed with length
  // 3.
  common::store_le(static_cast<uint32_t>(payload.size() + 1), out.data());
  out.push_back(compression);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes compressed(const Bytes& payload) {
  BlockCompressor compressor;
  Bytes out;
  EXPECT_TRUE(compressor.compress(payload, out).has_value());
  return out;
}

Bytes block_of(const BlockReader& reader) {
  return Bytes(reader.block().begin(), reader.block().end());
}

TEST(BlockReaderTest, StoredAndCompressedBlocksThenTheMarker) {
  const Bytes stored = {0x10, 'a', 0x10, 'b'};
  const Bytes large(5000, 'q');
  const Bytes blocks = concat({frame(0, stored), frame(1, compressed(large))});
  // A marker in the last 4 bytes satisfies both modes, so the outcome must be the same.
  for (const EndMarker end_marker : {EndMarker::kLast, EndMarker::kAnywhere}) {
    BlockReader reader(OwnedBytes::copy_from(concat({blocks, {0, 0, 0, 0}})), nullptr, end_marker);
    ASSERT_EQ(reader.read_block(), true);
    EXPECT_EQ(block_of(reader), stored);
    // Leaves the offset at 1, so the check for 0 after the next read_block shows that loading a
    // block rewinds it.
    EXPECT_EQ(reader.read_byte(), 0x10);
    ASSERT_EQ(reader.read_block(), true);
    EXPECT_EQ(reader.offset(), 0u);
    EXPECT_EQ(block_of(reader), large);
    EXPECT_EQ(reader.read_block(), false);  // the marker ends the run
    // Asking again after the end must stay false rather than turn into an error.
    EXPECT_EQ(reader.read_block(), false);
  }
}

// A marker with a block after it: the end of a version-2 index section, or
// in the data of a table a block length damaged to 0 or 1.
TEST(BlockReaderTest, AMarkerBeforeMoreBytesEndsOnlyWhereThatIsAllowed) {
  const Bytes stored = {0x10, 'a'};
  // Length 1 would mean a compression byte with no payload, and the reader treats it like the
  // marker 0.
  for (const uint8_t length : {0, 1}) {
    const Bytes bytes = concat({frame(0, stored), {length, 0, 0, 0}, frame(0, stored)});
    BlockReader anywhere(OwnedBytes::copy_from(bytes), nullptr, EndMarker::kAnywhere);
    ASSERT_EQ(anywhere.read_block(), true);
    EXPECT_EQ(anywhere.read_block(), false);
    BlockReader last(OwnedBytes::copy_from(bytes));
    ASSERT_EQ(last.read_block(), true);
    const IoResult<bool> damaged = last.read_block();
    ASSERT_FALSE(damaged.has_value());
    EXPECT_EQ(damaged.error().kind(), IoErrorKind::kInvalidData);
    EXPECT_EQ(damaged.error().text(), "SSTable corruption");
  }
}

TEST(BlockReaderTest, VarintsAtTheEndOfABlockAreZero) {
  BlockReader reader(OwnedBytes::copy_from(frame(0, {0xac, 0x02})));
  ASSERT_EQ(reader.read_block(), true);
  // The low seven bits of 0xAC are 44 and its high bit says more follows; 0x02 adds 2 << 7 = 256,
  // which makes 300.
  EXPECT_EQ(reader.deserialize_u64(), 300u);
  EXPECT_TRUE(reader.block_consumed());
  EXPECT_EQ(reader.deserialize_u64(), 0u);
}

// Length 5 promises a compression byte and 4 payload bytes, while "payload cut short" has only 2
// of those. In the last case 0x40 promises 63 payload bytes and 2 are there; the length is checked
// before decoding, so the error is the end of file and not one from zstd.
TEST(BlockReaderTest, TruncatedBlocks) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* text;
  } cases[] = {
      {"one byte", {0x05}, "failed to read block_len"},
      {"three bytes", {0x05, 0, 0}, "failed to read block_len"},
      {"no compression byte", {0x05, 0, 0, 0}, "failed to read block content"},
      {"payload cut short", {0x05, 0, 0, 0, 0x00, 0x10, 'a'}, "failed to read block content"},
      {"compressed, length past the end",
       {0x40, 0, 0, 0, 0x01, 0x28, 0xb5},
       "failed to read block content"},
  };
  for (const auto& c : cases) {
    BlockReader reader(OwnedBytes::copy_from(c.bytes));
    const IoResult<bool> read = reader.read_block();
    ASSERT_FALSE(read.has_value()) << c.name;
    EXPECT_EQ(read.error().kind(), IoErrorKind::kUnexpectedEof) << c.name;
    EXPECT_EQ(read.error().text(), c.text) << c.name;
  }
}

TEST(BlockReaderTest, FramesThatDoNotDecodeCarryZstdsError) {
  const Bytes good = compressed(Bytes(5000, 'q'));
  Bytes bad_magic = good;
  // Flipping every bit guarantees a changed byte, whatever its value was.
  bad_magic[0] ^= 0xFF;
  const Bytes cases[] = {
      {1, 2, 3, 4, 5, 6, 7, 8},  // not a frame at all
      bad_magic,
      Bytes(good.begin(), good.end() - 3),  // cut short
      Bytes(good.begin(), good.begin() + 6),
  };
  for (const Bytes& payload : cases) {
    BlockReader reader(OwnedBytes::copy_from(frame(1, payload)));
    const IoResult<bool> read = reader.read_block();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind(), IoErrorKind::kOther);
    // The wording belongs to zstd, so the test asks only that there is some.
    EXPECT_FALSE(read.error().text().empty());
  }
}

// A frame header claiming 2^40 bytes of content must neither reserve them
// nor be taken for valid: the claim is refused once the real bytes run out.
TEST(BlockReaderTest, AFalseContentSizeCannotReserveAbsurdSizes) {
  const Bytes content(3000, 'x');
  Bytes payload = compressed(content);
  // Rewrite the header with an 8-byte content size field.
  ZSTD_frameHeader header;
  ASSERT_EQ(ZSTD_getFrameHeader(&header, payload.data(), payload.size()), 0u);
  // Confirms that the compressor declares the content size, the field forged below.
  ASSERT_EQ(header.frameContentSize, content.size());
  const size_t header_size = ZSTD_frameHeaderSize(payload.data(), payload.size());
  Bytes forged = {payload.begin(), payload.begin() + 4};         // magic number
  // A single-segment frame has no window descriptor byte, so the size field follows the descriptor
  // directly.
  const uint8_t descriptor = static_cast<uint8_t>(0xC0 | 0x20);  // 8-byte size, single segment
  forged.push_back(descriptor);
  Bytes size(8);
  common::store_le(uint64_t{1} << 40, size.data());
  forged.insert(forged.end(), size.begin(), size.end());
  // The compressed blocks are kept as they were; only the header in front of them is new.
  forged.insert(forged.end(), payload.begin() + static_cast<ptrdiff_t>(header_size), payload.end());
  // Makes sure zstd accepts the forged header and reads the false size, so the refusal below is
  // not due to a malformed header. A claim of 2^40 is far above kMaxReservedRoom, which sends
  // decompress to decoding in pieces.
  ASSERT_EQ(ZSTD_getFrameContentSize(forged.data(), forged.size()), uint64_t{1} << 40);

  BlockReader reader(OwnedBytes::copy_from(frame(1, forged)));
  const IoResult<bool> read = reader.read_block();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind(), IoErrorKind::kOther);
}

TEST(BlockReaderTest, ContentLargerThanTheReservedRoomIsDecodedInPieces) {
  // Three times the room plus 17 bytes forces the buffer to grow twice, the second time to a size
  // that is not a power of two.
  Bytes content(3 * BlockDecompressor::kMaxReservedRoom + 17);
  // A period of 251 does not divide the 1 MiB steps, so a piece written at the wrong step would
  // not match.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i % 251);
  BlockReader reader(OwnedBytes::copy_from(frame(1, compressed(content))));
  ASSERT_EQ(reader.read_block(), true);
  EXPECT_EQ(block_of(reader), content);
}

TEST(DeltaReaderTest, DamagedKeyDeltasAreCorruption) {
  // The low half of a short delta byte is how many bytes to keep from the previous key, the high
  // half how many new ones follow. So 0x50 wants 5 new bytes where one is left, 0x11 keeps a byte
  // before any key exists, and 0x12 keeps 2 bytes of the one-byte key "a".
  const struct {
    const char* name;
    Bytes payload;
  } cases[] = {
      {"suffix past the block", {0x10, 'a', 0x50, 'b'}},
      {"long suffix past the block", {0x01, 0x00, 0x40, 'a'}},
      {"first key keeps bytes", {0x11, 'a'}},
      {"kept beyond the previous key", {0x10, 'a', 0x12, 'b'}},
  };
  for (const auto& c : cases) {
    DeltaReader<VoidValueReader> reader(OwnedBytes::copy_from(frame(0, c.payload)));
    IoResult<bool> more;
    // Some cases begin with a valid key, so the loop advances until the error or the end appears.
    do {
      more = reader.advance();
    } while (more && *more);
    ASSERT_FALSE(more.has_value()) << c.name;
    EXPECT_EQ(more.error().text(), "SSTable corruption") << c.name;
  }
  // A range block with fewer values than keys.
  DeltaReader<RangeValueReader> reader(
      OwnedBytes::copy_from(frame(0, {0x02, 0x00, 0x0A, 0x10, 'a', 0x10, 'b'})));
  ASSERT_EQ(reader.advance(), true);
  EXPECT_EQ(reader.value(), (ByteRange{0, 10}));
  const IoResult<bool> second = reader.advance();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text(), "SSTable corruption");
}

TEST(DeltaReaderTest, KeysAndValuesAcrossBlocks) {
  // Three numbers give two ranges: start 0, then lengths 10 and 5, so 0 to 10 and 10 to 15. The
  // second block starts afresh at 15 with length 1, and its key "ac" is written whole.
  const Bytes bytes = concat({frame(0, {0x03, 0x00, 0x0A, 0x05, 0x10, 'a', 0x11, 'b'}),
                              frame(0, {0x02, 0x0F, 0x01, 0x20, 'a', 'c'}),
                              {0, 0, 0, 0}});
  DeltaReader<RangeValueReader> reader(OwnedBytes::copy_from(bytes));
  std::vector<std::pair<std::string, ByteRange>> got;
  std::vector<uint8_t> key;
  IoResult<bool> more;
  while ((more = reader.advance()) && *more) {
    // The key is deliberately not cleared between turns: "ab" is stored as one kept byte plus 'b',
    // so append_key needs the previous key in place.
    reader.append_key(key);
    got.emplace_back(std::string(key.begin(), key.end()), reader.value());
  }
  // The loop also stops on an error, and this tells a clean end from a failure.
  ASSERT_TRUE(more.has_value());
  const std::vector<std::pair<std::string, ByteRange>> expected = {
      {"a", {0, 10}}, {"ab", {10, 15}}, {"ac", {15, 16}}};
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace skelvan::sstable
