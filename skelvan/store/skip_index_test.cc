/*
 * Tests the skip index from single CheckpointBlocks up to indexes of four layers. Byte fixtures
 * pin the written form, and round trips through SkipIndexBuilder and SkipIndex compare walks and
 * lookups with the checkpoints put in. The damage tests use hand-made bytes and separate what open
 * refuses from what only ends a later lookup or walk.
 */
#include "skelvan/store/skip_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "skelvan/common/write.h"
#include "skelvan/store/checkpoint.h"
#include "skelvan/store/skip_index_builder.h"

namespace skelvan::store {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes serialize_block(const std::vector<Checkpoint>& checkpoints) {
  CheckpointBlock block;
  for (const Checkpoint& checkpoint : checkpoints) block.push(checkpoint);
  Bytes out;
  block.serialize(out);
  return out;
}

Bytes build(const std::vector<Checkpoint>& checkpoints) {
  SkipIndexBuilder builder;
  for (const Checkpoint& checkpoint : checkpoints) builder.insert(checkpoint);
  common::VecWriter out;
  EXPECT_TRUE(std::move(builder).serialize_into(out).has_value());
  return out.take();
}

SkipIndex open(const Bytes& bytes) {
  auto index = SkipIndex::open(OwnedBytes::copy_from(bytes));
  // EXPECT, since ASSERT cannot be used in a function that returns a value; after a failure the
  // test goes on with an index without layers.
  EXPECT_TRUE(index.has_value()) << index.error().text();
  return index.value_or(SkipIndex());
}

std::vector<Checkpoint> all_checkpoints(const SkipIndex& index) {
  std::vector<Checkpoint> out;
  LayerCursor cursor = index.checkpoints();
  while (auto checkpoint = cursor.next()) out.push_back(*checkpoint);
  return out;
}

// `count` blocks of 1 to 5 documents and 7 to 1,006 bytes, so that sizes and
// VInt lengths vary from block to block.
std::vector<Checkpoint> blocks(size_t count) {
  std::vector<Checkpoint> out;
  Checkpoint next;
  // Each block starts where the one before it ended, as insert requires. The first three are docs
  // [0, 1) [1, 3) [3, 6) at bytes [0, 7) [7, 411) [411, 1212).
  for (size_t i = 0; i < count; ++i) {
    next.doc_end = next.doc_start + 1 + static_cast<uint32_t>(i % 5);
    next.byte_end = next.byte_start + 7 + (i * 397) % 1000;
    out.push_back(next);
    next.doc_start = next.doc_end;
    next.byte_start = next.byte_end;
  }
  return out;
}

TEST(CheckpointBlockTest, ByteForm) {
  EXPECT_EQ(serialize_block({}), Bytes({0x80}));
  EXPECT_EQ(serialize_block({{0, 3, 0, 25}}), Bytes({0x81, 0x80, 0x80, 0x83, 0x99}));
  // The starts are written once, then a document count and a byte length per checkpoint: 82 is two
  // checkpoints, 8a doc 10, e4 byte 100, 82 9e are 2 docs in 30 bytes, 83 85 are 3 docs in 5
  // bytes.
  EXPECT_EQ(serialize_block({{10, 12, 100, 130}, {12, 15, 130, 135}}),
            Bytes({0x82, 0x8a, 0xe4, 0x82, 0x9e, 0x83, 0x85}));
  // A byte start beyond 32 bits keeps its 64-bit value.
  const std::vector<Checkpoint> far = {{7, 9, uint64_t{1} << 40, (uint64_t{1} << 40) + 300}};
  const Bytes bytes = serialize_block(far);
  CheckpointBlock block;
  std::span<const uint8_t> cursor(bytes);
  ASSERT_TRUE(block.deserialize(cursor).has_value());
  // deserialize moves the cursor past what it read, so an empty cursor shows that the whole form
  // was used.
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(std::vector<Checkpoint>(block.checkpoints().begin(), block.checkpoints().end()), far);
}

TEST(CheckpointBlockTest, DamagedFormsAreErrors) {
  struct Case {
    Bytes bytes;
    IoErrorKind kind;
    std::string text;
  };
  // The field at which the bytes run out decides the error: no count at all is an unexpected end,
  // a cut 64-bit byte start and a cut 32-bit number have different texts. In the last case the doc
  // start is 2^32 - 1 and the count 2, so the end would be 2^32 + 1.
  const Case cases[] = {
      {{}, IoErrorKind::kUnexpectedEof, ""},
      // The byte start ends inside its VInt.
      {{0x81, 0x80, 0x05}, IoErrorKind::kInvalidData, "Reach end of buffer while reading VInt"},
      // A 32-bit count without its stop byte within 5 bytes.
      {{0x01, 0x01, 0x01, 0x01, 0x01, 0x81},
       IoErrorKind::kInvalidData,
       "Corrupted data. Invalid VInt 32"},
      // Two checkpoints announced, one present.
      {{0x82, 0x80, 0x80, 0x81, 0x81},
       IoErrorKind::kInvalidData,
       "Corrupted data. Invalid VInt 32"},
      // Documents past 2^32.
      {{0x81, 0x7f, 0x7f, 0x7f, 0x7f, 0x8f, 0x80, 0x82, 0x81},
       IoErrorKind::kInvalidData,
       "checkpoint range overflows"},
  };
  for (const Case& c : cases) {
    CheckpointBlock block;
    std::span<const uint8_t> cursor(c.bytes);
    const auto done = block.deserialize(cursor);
    ASSERT_FALSE(done.has_value()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(done.error().kind(), c.kind);
    EXPECT_EQ(done.error().text(), c.text);
  }
}

TEST(SkipIndexBuilderTest, ByteFixtures) {
  EXPECT_EQ(build({}), Bytes({0x80}));
  EXPECT_EQ(build({{0, 3, 0, 25}}), Bytes({0x81, 0x85, 0x81, 0x80, 0x80, 0x83, 0x99}));
  EXPECT_EQ(build({{0, 2, 0, 40}, {2, 5, 40, 90}, {5, 6, 90, 100}}),
            Bytes({0x81, 0x89, 0x83, 0x80, 0x80, 0x82, 0xa8, 0x83, 0xb2, 0x81, 0x8a}));
  // Eight blocks of 2 documents and 10 bytes: layer 0 is one CheckpointBlock
  // of 19 bytes, the top layer one checkpoint covering docs [0, 16) and
  // layer 0's bytes [0, 19).
  std::vector<Checkpoint> eight;
  for (uint32_t i = 0; i < 8; ++i) eight.push_back({2 * i, 2 * i + 2, 10 * i, 10 * i + 10});
  // 82 is two layers, ending at 85 (5) and 98 (5 + 19 = 24). The top layer is 81 80 80 90 93: one
  // checkpoint from doc 0 and byte 0, with 16 docs and 19 bytes. 88 80 80 then opens layer 0.
  Bytes expected = {0x82, 0x85, 0x98, 0x81, 0x80, 0x80, 0x90, 0x93, 0x88, 0x80, 0x80};
  for (int i = 0; i < 8; ++i) expected.insert(expected.end(), {0x82, 0x8a});
  EXPECT_EQ(build(eight), expected);
}

TEST(SkipIndexTest, LayerShapesAndSeekTable) {
  struct Case {
    size_t blocks;
    size_t layers;
  };
  // A layer is added as soon as the one below fills a CheckpointBlock, so the count grows exactly
  // at 8, 64 and 512. With 63 blocks, closing layer 0 brings the top layer to 8 checkpoints, but
  // no third layer is made for it.
  for (const Case c : {Case{1, 1}, Case{3, 1}, Case{7, 1}, Case{8, 2}, Case{9, 2}, Case{63, 2},
                       Case{64, 3}, Case{65, 3}, Case{512, 4}, Case{1000, 4}}) {
    SCOPED_TRACE(c.blocks);
    const std::vector<Checkpoint> expected = blocks(c.blocks);
    const SkipIndex index = open(build(expected));
    EXPECT_EQ(index.num_layers(), c.layers);
    EXPECT_EQ(all_checkpoints(index), expected);
    for (const Checkpoint& block : expected) {
      // The first and last document of each block test both edges of its half-open range.
      EXPECT_EQ(index.seek(block.doc_start), block);
      EXPECT_EQ(index.seek(block.doc_end - 1), block);
    }
    EXPECT_EQ(index.seek(expected.back().doc_end), std::nullopt);
    EXPECT_EQ(index.seek(UINT32_MAX), std::nullopt);
  }
}

TEST(SkipIndexTest, NineBlocksSplitLayerZeroIntoEightAndOne) {
  const std::vector<Checkpoint> nine = blocks(9);
  const Bytes bytes = build(nine);
  // Layer table: two layers; the top layer is one CheckpointBlock of two
  // checkpoints whose byte ranges are layer 0's two CheckpointBlocks.
  std::span<const uint8_t> cursor(bytes);
  ASSERT_EQ(cursor[0], 0x82);
  // The mask drops the VInt stop bit. This and the 3-byte table skipped below hold only while both
  // end offsets stay under 128; here they are 7 and 40.
  const size_t top_len = cursor[1] & 0x7f;
  cursor = cursor.subspan(3);
  CheckpointBlock top;
  ASSERT_TRUE(top.deserialize(cursor).has_value());
  // What the cursor has moved past since the table is the top layer, which must match its end
  // offset.
  EXPECT_EQ(bytes.size() - 3 - cursor.size(), top_len);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top.checkpoints()[0].doc_end, nine[7].doc_end);
  EXPECT_EQ(top.checkpoints()[1].doc_end, nine[8].doc_end);
  CheckpointBlock first;
  CheckpointBlock second;
  ASSERT_TRUE(first.deserialize(cursor).has_value());
  ASSERT_TRUE(second.deserialize(cursor).has_value());
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(first.size(), 8u);
  EXPECT_EQ(second.size(), 1u);
  // The last block's checkpoint sits alone in its CheckpointBlock, so the range above it must be
  // as long as that block serialized by itself.
  EXPECT_EQ(top.checkpoints()[1].byte_end - top.checkpoints()[1].byte_start,
            serialize_block({nine[8]}).size());
}

TEST(SkipIndexTest, EmptyIndexHasNoLayers) {
  const SkipIndex index = open({0x80});
  EXPECT_EQ(index.num_layers(), 0u);
  EXPECT_EQ(index.seek(0), (Checkpoint{0, 1, 0, 0}));
  // Without layers the answer is the same for any document, even one outside the returned range,
  // so seek cannot tell whether such a store holds it.
  EXPECT_EQ(index.seek(5), (Checkpoint{0, 1, 0, 0}));
  EXPECT_TRUE(all_checkpoints(index).empty());
}

TEST(SkipIndexTest, DamagedLayerTableIsRefused) {
  const Bytes cases[] = {
      {},                           // no table
      {0x82, 0x85},                 // second end offset missing
      {0x81, 0x86, 1, 2, 3, 4},     // layer ends past the bytes
      {0x82, 0x83, 0x81, 1, 2, 3},  // end offsets decrease
  };
  for (const Bytes& bytes : cases) {
    const auto index = SkipIndex::open(OwnedBytes::copy_from(bytes));
    ASSERT_FALSE(index.has_value()) << testing::PrintToString(bytes);
    // Even empty input is invalid data here, whereas an empty CheckpointBlock is an unexpected
    // end.
    EXPECT_EQ(index.error().kind(), IoErrorKind::kInvalidData);
  }
}

TEST(SkipIndexTest, DamagedLayersEndLookupsAndWalks) {
  // Layer 0 holds a good CheckpointBlock of 3 checkpoints, then a damaged
  // one: the walk stops after the first three and lookups past them fail.
  Bytes layer0 = serialize_block({{0, 2, 0, 40}, {2, 5, 40, 90}, {5, 6, 90, 100}});
  // Announces 2 checkpoints from doc 6 and byte 100, where the good block ends, but the first
  // document count, 05, has no stop byte.
  layer0.insert(layer0.end(), {0x82, 0x86, 0xe4, 0x05});
  // Setting the high bit makes a one-byte VInt, which works only for sizes below 128; layer 0 has
  // 13 bytes.
  Bytes bytes = {0x81, static_cast<uint8_t>(0x80 | layer0.size())};
  bytes.insert(bytes.end(), layer0.begin(), layer0.end());
  // open succeeds because the layer table is sound; the damage shows only when a walk or lookup
  // reaches it.
  const SkipIndex index = open(bytes);
  EXPECT_EQ(all_checkpoints(index).size(), 3u);
  EXPECT_EQ(index.seek(5), (Checkpoint{5, 6, 90, 100}));
  EXPECT_EQ(index.seek(6), std::nullopt);

  // A top-layer checkpoint pointing past layer 0.
  const Bytes top = serialize_block({{0, 6, 500, 509}});
  // End offsets are cumulative, so the second adds the 9 bytes of the good layer 0 block to the
  // top layer's 6.
  Bytes two_layers = {0x82, static_cast<uint8_t>(0x80 | top.size()),
                      static_cast<uint8_t>(0x80 | (top.size() + 9))};
  two_layers.insert(two_layers.end(), top.begin(), top.end());
  const Bytes good = serialize_block({{0, 2, 0, 40}, {2, 5, 40, 90}, {5, 6, 90, 100}});
  two_layers.insert(two_layers.end(), good.begin(), good.end());
  // Bytes [500, 509) lie outside the 9 bytes of layer 0, so the lookup finds nothing even for a
  // document the top layer covers.
  EXPECT_EQ(open(two_layers).seek(0), std::nullopt);
}

TEST(SkipIndexBuilderDeathTest, CheckpointOutOfOrderStops) {
  SkipIndexBuilder builder;
  builder.insert({0, 2, 0, 10});
  // EXPECT_DEATH runs its statement in a child process, so the builder here keeps its single
  // checkpoint for both checks. The first leaves a gap in the documents (3 after 2), the second in
  // the bytes (11 after 10).
  EXPECT_DEATH(builder.insert({3, 4, 10, 20}), "does not follow");
  EXPECT_DEATH(builder.insert({2, 4, 11, 20}), "does not follow");
}

}  // namespace
}  // namespace skelvan::store
