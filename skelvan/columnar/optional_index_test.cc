/*
 * Checks the writer and the reader of optional indexes against each other, against bytes written
 * out by hand and against a plain vector of rows. Most tests serialize a set, open the body and
 * compare membership, rank, select and iteration with the rows that went in. The layout tests look
 * at the bytes directly, so that an error shared by both sides would still show. The last tests
 * feed damaged bodies to the reader and an excessive rank to the cursor.
 */
#include "skelvan/columnar/optional_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "skelvan/columnar/optional_index_serializer.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {
namespace {

using ownedbytes::OwnedBytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Uses EXPECT, so a failed write is reported but the caller still gets whatever bytes were
// written.
std::vector<uint8_t> serialize(const std::vector<uint32_t>& rows, uint32_t num_rows) {
  SliceIterable<uint32_t> source(rows);
  common::VecWriter writer;
  EXPECT_TRUE(serialize_optional_index(source, num_rows, writer));
  return writer.take();
}

// A body that fails to open is reported and replaced by an index over no documents, so the calling
// test goes on to its own checks instead of dereferencing an error.
OptionalIndex open(const std::vector<uint8_t>& body) {
  auto index = open_optional_index(OwnedBytes::copy_from(body));
  EXPECT_TRUE(index) << index.error().text();
  return index ? *index : OptionalIndex();
}

// Half-open: start is included and end is not. Needs start <= end, as the size is an unsigned
// difference.
std::vector<uint32_t> range(uint32_t start, uint32_t end) {
  std::vector<uint32_t> v(end - start);
  std::iota(v.begin(), v.end(), start);
  return v;
}

std::vector<uint32_t> all_rows(const OptionalIndex& index) {
  std::vector<uint32_t> rows;
  auto it = index.iter_rows();
  while (auto row = it.next()) rows.push_back(*row);
  return rows;
}

TEST(OptionalIndex, SmallSparseBodyAndQueries) {
  const std::vector<uint8_t> body = serialize({1, 5, 9}, 10);
  // The high bit marks the last byte of a VInt, so 10 is the single byte 0x8A. The positions
  // follow it directly, without padding.
  EXPECT_THAT(body, ElementsAre(0x8A, 0x01, 0x00, 0x05, 0x00, 0x09, 0x00,  // VInt 10, positions
                                0x00, 0x00, 0x02, 0x00,                    // block 0, 3 - 1
                                0x01, 0x00));                              // one meta
  const OptionalIndex index = open(body);
  EXPECT_EQ(index.num_rows(), 10u);
  EXPECT_EQ(index.num_non_nulls(), 3u);
  // Document 2 is not in the set but still has rank 1, for the one document below it. Document 10
  // equals num_rows and takes the path that returns the total.
  const std::vector<std::pair<uint32_t, uint32_t>> ranks = {
      {0, 0}, {1, 0}, {2, 1}, {9, 2}, {10, 3}};
  for (auto [doc, rank] : ranks) EXPECT_EQ(index.rank(doc), rank) << doc;
  EXPECT_TRUE(index.contains(5));
  EXPECT_FALSE(index.contains(4));
  EXPECT_EQ(index.rank_if_exists(5), 1u);
  EXPECT_EQ(index.rank_if_exists(6), std::nullopt);
  auto cursor = index.select_cursor();
  EXPECT_EQ(cursor.select(1), 5u);
  EXPECT_EQ(cursor.select(2), 9u);
  EXPECT_THAT(all_rows(index), ElementsAre(1, 5, 9));
}

TEST(OptionalIndex, EmptySet) {
  const std::vector<uint8_t> body = serialize({}, 0);
  // No blocks and no metas: only the VInt of 0 and a meta count of 0.
  EXPECT_THAT(body, ElementsAre(0x80, 0x00, 0x00));
  const OptionalIndex index = open(body);
  EXPECT_EQ(index.num_blocks(), 0u);
  EXPECT_EQ(index.num_non_nulls(), 0u);
  EXPECT_EQ(index.rank(0), 0u);
  EXPECT_FALSE(index.contains(0));
  EXPECT_EQ(index.rank_if_exists(3), std::nullopt);
  EXPECT_THAT(all_rows(index), ElementsAre());

  // Rows but no documents: blocks exist, all empty.
  const OptionalIndex no_docs = open(serialize({}, 100'000));
  // 100,000 rows reach into a second block, and the reader fills in metas for both although the
  // body stores none.
  EXPECT_EQ(no_docs.num_blocks(), 2u);
  EXPECT_FALSE(no_docs.contains(99'999));
  EXPECT_EQ(no_docs.rank(99'999), 0u);
}

TEST(OptionalIndex, SparseDenseBoundary) {
  struct Case {
    uint32_t docs;
    bool dense;
    size_t block_bytes;
    uint16_t stored_count;
  };
  for (const Case& c : {Case{5'119, false, 10'238, 5'118}, Case{5'120, true, 10'240, 5'119},
                        Case{65'536, true, 10'240, 65'535}}) {
    // Every other position while they fit, so the bitmaps are not trivial.
    std::vector<uint32_t> rows;
    // 5,120 documents at step 2 reach position 10,238 and still fit in one block; 65,536 documents
    // fit only at step 1.
    const uint32_t step = c.docs <= 32'768 ? 2 : 1;
    for (uint32_t i = 0; i < c.docs; ++i) rows.push_back(i * step);
    const std::vector<uint8_t> body = serialize(rows, 65'536);
    // VInt of 65,536 takes 3 bytes.
    ASSERT_EQ(body.size(), 3 + c.block_bytes + 4 + 2) << c.docs;
    // The only meta follows the VInt and the block data: two bytes of block id, then two of the
    // count less one.
    const size_t meta = 3 + c.block_bytes;
    EXPECT_EQ(body[meta] | (body[meta + 1] << 8), 0);
    EXPECT_EQ(body[meta + 2] | (body[meta + 3] << 8), c.stored_count);
    const OptionalIndex index = open(body);
    ASSERT_EQ(index.block_metas().size(), 1u);
    EXPECT_EQ(index.block_metas()[0].dense, c.dense);
    EXPECT_EQ(index.block_metas()[0].num_non_null_rows, c.docs);
    EXPECT_EQ(index.num_non_nulls(), c.docs);
    EXPECT_EQ(all_rows(index), rows);
  }
}

TEST(OptionalIndex, DenseMiniBlockLayout) {
  std::vector<uint8_t> bytes;
  {
    // 6,400 is 64 * 100 and 11,520 is 64 * 180, so mini-blocks 100 to 179 are full and the others
    // empty. Those 80 mini-blocks hold 5,120 positions, just enough for the dense form.
    const std::vector<uint32_t> docs = range(6'400, 11'520);
    std::vector<uint16_t> positions(docs.begin(), docs.end());
    common::VecWriter writer;
    ASSERT_TRUE(serialize_optional_index_block(positions, writer));
    bytes = writer.take();
  }
  ASSERT_EQ(bytes.size(), 10'240u);
  auto bitmap = [&](uint32_t k) {
    uint64_t v = 0;
    // Reads from the highest byte down, which undoes the little-endian order whatever the byte
    // order of the machine.
    for (int i = 7; i >= 0; --i) v = (v << 8) | bytes[10 * k + static_cast<uint32_t>(i)];
    return v;
  };
  auto rank = [&](uint32_t k) { return bytes[10 * k + 8] | (bytes[10 * k + 9] << 8); };
  for (uint32_t k = 0; k < 1'024; ++k) {
    if (k < 100) {
      ASSERT_EQ(bitmap(k), 0u) << k;
      ASSERT_EQ(rank(k), 0) << k;
    } else if (k < 180) {
      ASSERT_EQ(bitmap(k), ~uint64_t{0}) << k;
      ASSERT_EQ(rank(k), static_cast<int>(64 * (k - 100))) << k;
    } else {
      ASSERT_EQ(bitmap(k), 0u) << k;
      // Mini-blocks after the last document still carry the full count, which the reader requires
      // and rank uses for positions there.
      ASSERT_EQ(rank(k), 5'120) << k;
    }
  }
}

TEST(OptionalIndex, EmptyBlocksBeforeAndAfter) {
  // Documents only in block 2: blocks 0 and 1 are empty sparse blocks.
  const OptionalIndex later = open(serialize({131'072, 131'080, 190'000}, 200'001));
  // Three blocks cover 196,608 rows, so 200,001 rows need a fourth, which is empty here.
  ASSERT_EQ(later.num_blocks(), 4u);
  for (uint32_t b : {0u, 1u}) {
    const OptionalBlockMeta& meta = later.block_metas()[b];
    EXPECT_FALSE(meta.dense);
    EXPECT_EQ(meta.num_non_null_rows, 0u);
    EXPECT_EQ(meta.start_byte_offset, 0u);
    EXPECT_EQ(meta.non_null_rows_before, 0u);
  }
  EXPECT_EQ(later.block_metas()[3].non_null_rows_before, 3u);
  EXPECT_EQ(later.rank(131'073), 1u);
  EXPECT_EQ(later.rank(190'000), 2u);
  // Document 199,999 lies in the empty block 3, so its rank is that block's count of earlier
  // documents.
  EXPECT_EQ(later.rank(199'999), 3u);
  auto cursor = later.select_cursor();
  // Blocks 0, 1 and 2 all have 0 documents before them; select must pass the two empty ones to
  // reach block 2.
  EXPECT_EQ(cursor.select(0), 131'072u);
  EXPECT_EQ(cursor.select(2), 190'000u);

  // 70,000 rows, documents only in block 0: block 1 empty after them.
  const OptionalIndex earlier = open(serialize({3, 4, 65'535}, 70'000));
  ASSERT_EQ(earlier.num_blocks(), 2u);
  EXPECT_EQ(earlier.block_metas()[1].num_non_null_rows, 0u);
  EXPECT_EQ(earlier.block_metas()[1].non_null_rows_before, 3u);
  // An empty block after the data starts where the data ends: three sparse positions of 2 bytes
  // each.
  EXPECT_EQ(earlier.block_metas()[1].start_byte_offset, 6u);
  EXPECT_EQ(earlier.rank(69'999), 3u);
  EXPECT_EQ(earlier.rank(70'000), 3u);
  EXPECT_EQ(earlier.rank(UINT32_MAX), 3u);
  // Between num_rows and the end of the last block, and past the last block.
  EXPECT_FALSE(earlier.contains(70'001));
  // 131,072 >> 16 is 2, past the last block id of 1, so the lookup stops before reading a meta.
  EXPECT_FALSE(earlier.contains(131'072));
  EXPECT_EQ(earlier.rank_if_exists(131'072), std::nullopt);
}

// A set with the given density per block: 0 leaves the block empty, 1 fills it.
std::vector<uint32_t> random_set(std::mt19937& rng, const std::vector<double>& densities) {
  // Walking blocks and positions upwards yields the rows strictly ascending, as the serializer
  // demands.
  std::vector<uint32_t> rows;
  for (uint32_t b = 0; b < densities.size(); ++b) {
    std::bernoulli_distribution keep(densities[b]);
    for (uint32_t p = 0; p < kOptionalIndexBlockLen; ++p) {
      if (keep(rng)) rows.push_back(b * kOptionalIndexBlockLen + p);
    }
  }
  return rows;
}

TEST(OptionalIndex, AgreesWithPlainVector) {
  // The fixed seed lets a failing run be repeated with the same rows.
  std::mt19937 rng(7);
  // Densities 0.07 and 0.08 give about 4,588 and 5,243 documents per block, around the threshold
  // of 5,120.
  const std::vector<std::vector<double>> layouts = {
      {0.5, 0.0, 0.001, 1.0, 0.07, 0.08,
       0.0},  // dense, empty, sparse, full, both sides of the boundary
      {0.0, 0.0, 0.3},
      {0.0001, 0.9999},
  };
  for (const auto& densities : layouts) {
    const std::vector<uint32_t> rows = random_set(rng, densities);
    // The last block is cut short.
    const uint32_t num_rows =
        static_cast<uint32_t>(densities.size()) * kOptionalIndexBlockLen - 1'000;
    std::vector<uint32_t> kept;
    for (uint32_t r : rows) {
      // Rows in the part cut off the last block must go, or the serializer's check would abort.
      if (r < num_rows) kept.push_back(r);
    }
    const OptionalIndex index = open(serialize(kept, num_rows));
    ASSERT_EQ(index.num_non_nulls(), kept.size());
    ASSERT_EQ(all_rows(index), kept);

    // The extra 1,000 entries stretch to the end of the last block, so the loop also asks about
    // documents at num_rows and beyond that still have a block.
    std::vector<bool> present(num_rows + 1'000, false);
    for (uint32_t r : kept) present[r] = true;
    uint32_t rank = 0;
    for (uint32_t doc = 0; doc < present.size(); ++doc) {
      const uint32_t expected_rank = doc < num_rows ? rank : static_cast<uint32_t>(kept.size());
      ASSERT_EQ(index.contains(doc), present[doc]) << doc;
      ASSERT_EQ(index.rank(doc), expected_rank) << doc;
      ASSERT_EQ(index.rank_if_exists(doc),
                present[doc] ? std::optional<uint32_t>(rank) : std::nullopt)
          << doc;
      // Added after the checks, because rank counts only the documents strictly below doc.
      rank += present[doc];
    }

    // One cursor over every rank, and one over a random ascending subset.
    auto cursor = index.select_cursor();
    for (uint32_t r = 0; r < kept.size(); ++r) ASSERT_EQ(cursor.select(r), kept[r]) << r;
    auto skipping = index.select_cursor();
    // Gaps of up to 3,000 ranks skip mini-blocks and can jump over a whole sparse block; a gap of
    // 0 asks for the same rank again.
    std::uniform_int_distribution<uint32_t> gap(0, 3'000);
    for (uint64_t r = gap(rng); r < kept.size(); r += gap(rng)) {
      ASSERT_EQ(skipping.select(static_cast<uint32_t>(r)), kept[r]) << r;
    }
    // Ranks in any order are answered too.
    auto shuffled = index.select_cursor();
    std::uniform_int_distribution<size_t> any(0, kept.size() - 1);
    for (int i = 0; i < 2'000 && !kept.empty(); ++i) {
      // A rank below the previous one makes the cursor search again from the first block or
      // mini-block.
      const size_t r = any(rng);
      ASSERT_EQ(shuffled.select(static_cast<uint32_t>(r)), kept[r]) << r;
    }
  }
}

TEST(OptionalIndex, DamagedBodiesAreErrors) {
  // The body of {1, 5, 9} over 10 rows. Several cases below change a few of its bytes, and the
  // truncation cases cut it short.
  const std::vector<uint8_t> good = {0x8A, 0x01, 0x00, 0x05, 0x00, 0x09, 0x00,
                                     0x00, 0x00, 0x02, 0x00, 0x01, 0x00};
  struct Case {
    std::string name;
    std::vector<uint8_t> body;
  };
  // Each body should fail on the fault it is named for. With one meta but two bytes left after
  // num_rows, the metas do not fit in the body; three documents need 6 bytes of data, so 4 are too
  // few and 8 too many.
  std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {0x00}},
      {"num_rows cut short", {0x0A, 0x00, 0x00}},
      {"num_rows beyond u32", {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0x00, 0x00}},
      {"metas beyond the body", {0x8A, 0x00, 0x00, 0x01, 0x00}},
      {"block past num_rows", {0x8A, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}},
      {"more documents than rows",
       {0x82, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      {"data shorter than blocks",
       {0x8A, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      {"data longer than blocks",
       {0x8A, 0x01, 0x00, 0x05, 0x00, 0x09, 0x00, 0x07, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      // Two metas for block 1 of 200,000 rows: not strictly ascending.
      {"blocks out of order",
       {0x40, 0x1A, 0x8C, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
        0x02, 0x00}},
      // The block contents against their meta: {1, 5, 9} of 10 rows damaged.
      {"positions out of order",
       {0x8A, 0x05, 0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      {"a position twice",
       {0x8A, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
      {"a position past num_rows",
       {0x89, 0x01, 0x00, 0x05, 0x00, 0x09, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}},
  };
  // Dense blocks of 5,130 rows out of 5,150 (rows 0 to 5,129): a bit past
  // the last row, a bit more than the meta counts, a rank that miscounts.
  const auto dense = [](const std::function<void(std::vector<uint8_t>&)>& damage) {
    // Rows 0 to 5,129 fill mini-blocks 0 to 79 and bits 0 to 9 of mini-block 80. With 5,150 rows,
    // bits 30 and up of that mini-block must be clear.
    std::vector<uint32_t> docs(5130);
    std::iota(docs.begin(), docs.end(), 0);
    SliceIterable<uint32_t> rows(docs);
    common::VecWriter writer;
    EXPECT_TRUE(serialize_optional_index(rows, 5150, writer));
    std::vector<uint8_t> body = writer.take();
    damage(body);  // num_rows takes 2 bytes; mini-block k starts at 2 + 10 k
    return body;
  };
  cases.push_back({"dense bit past num_rows", dense([](std::vector<uint8_t>& b) {
                     // Clearing one bit for the one set keeps the count and all ranks right, so
                     // only the check against the row bound can refuse the body.
                     b[2 + 10 * 80 + 5] |= 0x01;  // bit 40 of mini-block 80: row 5,160
                     b[2 + 10 * 80] &= 0xFE;      // row 5,120 gone: the count stays
                   })});
  cases.push_back({"dense bits beyond the count", dense([](std::vector<uint8_t>& b) {
                     // Row 5,135 is below 5,150, so the bound allows it; the reader then counts
                     // 5,131 bits before mini-block 81, whose stored rank is 5,130.
                     b[2 + 10 * 80 + 1] |= 0x80;  // row 5,135 as well
                   })});
  cases.push_back({"dense rank miscounted", dense([](std::vector<uint8_t>& b) {
                     // The right rank is 7 * 64 = 448, and flipping the lowest bit makes it 449.
                     b[2 + 10 * 7 + 8] ^= 0x01;  // the rank of mini-block 7
                   })});
  // The undamaged dense body must open, or the three refusals above would prove nothing about the
  // damage.
  ASSERT_TRUE(open_optional_index(OwnedBytes::copy_from(dense([](auto&) {}))));
  // Every truncation of a good body is refused too.
  for (size_t n = 0; n < good.size(); ++n) {
    // A cut moves other bytes into the place of the meta count. Cut to 11 bytes, the body ends in
    // 02 00 and claims two metas; the first then reads as block 1, which 10 rows do not have.
    cases.push_back({"truncated to " + std::to_string(n),
                     std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(n))});
  }
  for (const Case& c : cases) {
    auto index = open_optional_index(OwnedBytes::copy_from(c.body));
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error().kind(), IoErrorKind::kInvalidData) << c.name;
  }
  // 0x0A lacks the high bit, so the VInt needs another byte, but the remaining two are set aside
  // as the meta count. The VInt reader's error must come through unchanged.
  auto cut = open_optional_index(OwnedBytes::copy_from(std::vector<uint8_t>{0x0A, 0x00, 0x00}));
  EXPECT_EQ(cut.error().text(), "Reach end of buffer while reading VInt");
}

// Selecting a rank beyond the set is a caller's error.
TEST(OptionalIndexDeathTest, SelectBeyondTheSetAborts) {
  const OptionalIndex index = open(serialize({1, 5, 9}, 10));
  auto cursor = index.select_cursor();
  // Rank 3 equals the number of documents, the smallest rank refused. A new cursor has block
  // length 0, so its first select always goes through the checked block search.
  EXPECT_DEATH(cursor.select(3), "rank beyond");
}

}  // namespace
}  // namespace skelvan::columnar
