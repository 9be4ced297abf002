#include "skelvan/termdict/term_info_store.h"

#include <gtest/gtest.h>

#include <random>

#include "skelvan/common/binary_serializable.h"
#include "skelvan/common/damage_test_util.h"
#include "skelvan/termdict/test_util.h"

namespace skelvan::termdict {
namespace {

using testing::Bytes;
using testing::concat;
using testing::le;

Bytes serialized(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter writer;
  for (const TermInfo& info : infos) writer.write_term_info(info);
  common::VecWriter out;
  EXPECT_TRUE(writer.serialize(out).has_value());
  return out.take();
}

TermInfoStore open_store(Bytes bytes) {
  auto store = TermInfoStore::open(common::FileSlice::from(std::move(bytes)));
  EXPECT_TRUE(store.has_value()) << store.error().text();
  return std::move(*store);
}

TEST(TermInfoTest, StoredFormFixtures) {
  struct Case {
    const char* name;
    TermInfo info;
    Bytes expected;
  };
  const Case cases[] = {
      {"default", TermInfo{}, Bytes(28, 0)},
      {"with positions", TermInfo{3, {10, 25}, {100, 140}},
       concat({le(3, 4), le(10, 8), le(15, 4), le(100, 8), le(40, 4)})},
      {"large start, u32 length",
       TermInfo{0xFFFFFFFF, {uint64_t{1} << 40, (uint64_t{1} << 40) + 0xFFFFFFFF}, {}},
       concat(
           {le(0xFFFFFFFF, 4), le(uint64_t{1} << 40, 8), le(0xFFFFFFFF, 4), le(0, 8), le(0, 4)})},
  };
  for (const Case& c : cases) {
    common::VecWriter out;
    ASSERT_TRUE(common::serialize(c.info, out).has_value());
    EXPECT_EQ(out.bytes(), c.expected) << c.name;
    std::span<const uint8_t> cursor = c.expected;
    auto back = common::deserialize<TermInfo>(cursor);
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(*back, c.info) << c.name;
    EXPECT_TRUE(cursor.empty()) << c.name;
  }
}

TEST(TermInfoTest, ReversedRangeStoresLengthZeroAndShortInputFails) {
  common::VecWriter out;
  ASSERT_TRUE(common::serialize(TermInfo{1, {9, 4}, {7, 2}}, out).has_value());
  EXPECT_EQ(out.bytes(), concat({le(1, 4), le(9, 8), le(0, 4), le(7, 8), le(0, 4)}));

  const Bytes short_bytes(27, 0);
  std::span<const uint8_t> cursor = short_bytes;
  auto back = common::deserialize<TermInfo>(cursor);
  ASSERT_FALSE(back.has_value());
  EXPECT_EQ(back.error().text(), "failed to fill whole buffer");
}

TEST(TermInfoTest, DebugString) {
  EXPECT_EQ((TermInfo{2, {1, 5}, {0, 0}}).debug_string(),
            "TermInfo { doc_freq: 2, postings_range: 1..5, positions_range: 0..0 }");
}

// Three terms in one block, checked bit by bit:
//   reference (term 0): doc freq 2, postings 0..5, no positions
//   term 1: doc freq 1, postings 5..9;  term 2: doc freq 3, postings 9..20
// Widths: doc freq 2 (largest of terms 1..2 is 3), postings 5 (end value 20),
// positions 0. Records: 5 | 1<<5 | 9<<7 | 3<<12, then the end values 20<<14:
// 341157 = 0x0534A5 over 19 bits, cut to 3 bytes A5 34 05.
TEST(TermInfoStoreTest, ThreeTermBlockByteForByte) {
  const std::vector<TermInfo> infos = {
      {2, {0, 5}, {0, 0}}, {1, {5, 9}, {0, 0}}, {3, {9, 20}, {0, 0}}};
  const Bytes expected = concat({
      le(39, 8),
      le(3, 8),  // meta length, term count
      le(0, 8),  // data offset
      le(2, 4),
      le(0, 8),
      le(5, 4),
      le(0, 8),
      le(0, 4),            // reference term
      {2, 5, 0},           // widths
      {0xA5, 0x34, 0x05},  // the block's bits
  });
  EXPECT_EQ(serialized(infos), expected);
  const TermInfoStore store = open_store(expected);
  ASSERT_EQ(store.num_terms(), 3u);
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(store.get(i), infos[i]) << i;
}

TEST(TermInfoStoreTest, OneTermBlockHasOnlyTheEndValues) {
  // Postings end 12 (4 bits), positions end 7 (3 bits): 12 | 7<<4 = 0x7C.
  const std::vector<TermInfo> infos = {{4, {100, 112}, {30, 37}}};
  const Bytes expected = concat({le(39, 8),
                                 le(1, 8),
                                 le(0, 8),
                                 le(4, 4),
                                 le(100, 8),
                                 le(12, 4),
                                 le(30, 8),
                                 le(7, 4),
                                 {0, 4, 3},
                                 {0x7C}});
  EXPECT_EQ(serialized(infos), expected);
  EXPECT_EQ(open_store(expected).get(0), infos[0]);
}

TEST(TermInfoStoreTest, EmptyStoreIsSixteenZeroBytes) {
  const Bytes bytes = serialized({});
  EXPECT_EQ(bytes, Bytes(16, 0));
  EXPECT_EQ(open_store(bytes).num_terms(), 0u);
}

TEST(TermInfoStoreTest, DocFreqOneWithoutPositionsTakesOneBitAndNoPositionBits) {
  std::vector<TermInfo> infos;
  for (uint64_t i = 0; i < 10; ++i) infos.push_back({1, {i * 3, i * 3 + 3}, {0, 0}});
  const Bytes bytes = serialized(infos);
  const auto meta = TermInfoBlockMeta::deserialize(bytes.data() + 16);
  EXPECT_EQ(meta.doc_freq_nbits, 1);
  EXPECT_EQ(meta.positions_offset_nbits, 0);
  EXPECT_EQ(meta.postings_offset_nbits, 5);  // end value 30
  const TermInfoStore store = open_store(bytes);
  for (uint64_t i = 0; i < infos.size(); ++i) EXPECT_EQ(store.get(i), infos[i]) << i;
}

TEST(TermInfoStoreTest, BlockBoundaries) {
  for (size_t n : {1u, 2u, 255u, 256u, 257u, 511u, 512u, 513u, 3000u}) {
    for (bool with_positions : {false, true}) {
      const auto infos = testing::contiguous_infos(n, with_positions, n);
      const Bytes bytes = serialized(infos);
      const uint64_t blocks = (n + 255) / 256;
      EXPECT_EQ(common::load_le<uint64_t>(bytes.data()), blocks * 39) << n;
      const TermInfoStore store = open_store(bytes);
      ASSERT_EQ(store.num_terms(), n);
      for (uint64_t i = 0; i < n; ++i) {
        ASSERT_EQ(store.get(i), infos[i]) << "n=" << n << " ordinal " << i;
        ASSERT_EQ(store.doc_freq(i), infos[i].doc_freq) << "n=" << n << " ordinal " << i;
      }
      if (n == 257) {
        // The 257th term is the reference of the second block, stored whole.
        const auto second = TermInfoBlockMeta::deserialize(bytes.data() + 16 + 39);
        EXPECT_EQ(second.ref_term_info, infos[256]);
        EXPECT_EQ(second.doc_freq_nbits, 0);
      }
    }
  }
}

// Infos whose values take any width a block allows: doc freqs of up to 32
// bits and, past each block's reference (whose lengths its stored form
// keeps in 32 bits), ranges of up to 47 bits, so that offsets in a block
// reach 55 bits and records cross 64-bit words at every shift.
std::vector<TermInfo> infos_of_any_width(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto of_bits = [&rng](uint32_t bits) { return bits == 0 ? 0 : rng() >> (64 - bits); };
  const uint32_t widths[] = {0, 1, 7, 13, 31, 40, 47};
  std::vector<TermInfo> infos(n);
  uint64_t postings = rng() % 1000;
  uint64_t positions = rng() % 1000;
  for (size_t i = 0; i < n; ++i) {
    const bool reference = i % kBlockLen == 0;
    const uint32_t postings_bits = std::min(widths[rng() % 7], reference ? 31u : 47u);
    const uint32_t positions_bits = std::min(widths[rng() % 7], reference ? 31u : 47u);
    TermInfo& info = infos[i];
    info.doc_freq = static_cast<uint32_t>(of_bits(1 + static_cast<uint32_t>(rng() % 32)));
    info.postings_range = {postings, postings + of_bits(postings_bits)};
    info.positions_range = {positions, positions + of_bits(positions_bits)};
    postings = info.postings_range.end;
    positions = info.positions_range.end;
  }
  return infos;
}

// Infos of small terms, as a segment's dictionary mostly holds: doc freqs
// of up to 12 bits and ranges of up to 9, so that a block's offsets stay
// under 18 bits and its whole record fits one value of 56 bits.
std::vector<TermInfo> infos_of_narrow_width(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  const auto of_bits = [&rng](uint32_t bits) { return bits == 0 ? 0 : rng() >> (64 - bits); };
  const uint32_t widths[] = {0, 1, 3, 7, 9};
  std::vector<TermInfo> infos(n);
  uint64_t postings = rng() % 1000;
  uint64_t positions = rng() % 1000;
  for (TermInfo& info : infos) {
    info.doc_freq = static_cast<uint32_t>(of_bits(1 + static_cast<uint32_t>(rng() % 12)));
    info.postings_range = {postings, postings + of_bits(widths[rng() % 5])};
    info.positions_range = {positions, positions + of_bits(widths[rng() % 5])};
    postings = info.postings_range.end;
    positions = info.positions_range.end;
  }
  return infos;
}

// FNV-1a over `bytes`: a store's bytes pinned in one number.
uint64_t digest(const Bytes& bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (const uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ULL;
  return h;
}

// The bytes of these stores were taken from a writer packing one value at a
// time; a change to how blocks are packed must leave them as they were, and
// every info must still read back.
TEST(TermInfoStoreTest, SeededStoresOfAnyWidthKeepTheirBytes) {
  struct Case {
    size_t terms;
    uint64_t seed;
    size_t size;
    uint64_t digest;
    bool narrow = false;  // infos_of_narrow_width() instead of infos_of_any_width()
  };
  const Case cases[] = {
      {1, 1, 63, 0x1a5b0900e0803f1eULL},       {2, 2, 61, 0xc1025497843c4e4cULL},
      {255, 3, 4386, 0x9afc4f0a7cdc9309ULL},   {256, 4, 4339, 0x44afae05cf8999a0ULL},
      {257, 5, 4447, 0x00201e1a1a3e24deULL},   {1000, 6, 17063, 0x90b1fb7c2d88e15aULL},
      {3000, 7, 51102, 0x8c3b3cc072ad7d71ULL},
      {1, 11, 56, 0x8fb559551b130af6ULL, true},
      {2, 12, 59, 0xf014d0e0ac7a16c1ULL, true},
      {255, 13, 1361, 0x77bab65f1c44161aULL, true},
      {256, 14, 1366, 0x1a6a39e7cf852ff4ULL, true},
      {257, 15, 1374, 0x97d8117d625c941dULL, true},
      {3000, 17, 15760, 0x9dca57ab8505edffULL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.terms << " terms, seed " << c.seed);
    const std::vector<TermInfo> infos =
        c.narrow ? infos_of_narrow_width(c.terms, c.seed) : infos_of_any_width(c.terms, c.seed);
    const Bytes bytes = serialized(infos);
    EXPECT_EQ(bytes.size(), c.size);
    EXPECT_EQ(digest(bytes), c.digest);
    const TermInfoStore store = open_store(bytes);
    ASSERT_EQ(store.num_terms(), c.terms);
    for (uint64_t i = 0; i < c.terms; ++i) ASSERT_EQ(store.get(i), infos[i]) << i;
  }
}

// A block's widths are those of its widest values, wherever they lie: a
// start above the end values (from a caller whose starts are not in term
// order) and counts whose bits, taken together, would spell a wider number
// than the widest of them.
TEST(TermInfoStoreTest, WidthsAreThoseOfTheWidestValues) {
  struct Case {
    const char* name;
    std::vector<TermInfo> infos;
    uint8_t doc_freq_bits;
    uint8_t postings_bits;
    uint8_t positions_bits;
  };
  const Case cases[] = {
      {"a start above the end values",
       {{1, {0, 1}, {0, 0}}, {1, {9, 10}, {0, 0}}, {1, {2, 3}, {0, 0}}},
       1,
       4,
       0},
      {"counts 5 and 2, whose bits together make 7",
       {{9, {10, 11}, {20, 21}}, {5, {11, 12}, {21, 22}}, {2, {12, 13}, {22, 23}}},
       3,
       2,
       2},
      {"the end values widest", {{1, {100, 101}, {0, 1}}, {1, {101, 400}, {1, 3000}}}, 1, 9, 12},
      {"the largest count a term can have",
       {{1, {0, 1}, {0, 0}}, {0xFFFFFFFF, {1, 2}, {0, 0}}},
       32,
       2,
       0},
  };
  for (const Case& c : cases) {
    const Bytes bytes = serialized(c.infos);
    const auto meta = TermInfoBlockMeta::deserialize(bytes.data() + 16);
    EXPECT_EQ(meta.doc_freq_nbits, c.doc_freq_bits) << c.name;
    EXPECT_EQ(meta.postings_offset_nbits, c.postings_bits) << c.name;
    EXPECT_EQ(meta.positions_offset_nbits, c.positions_bits) << c.name;
  }
}

// A term whose postings or positions lie before its block's first term's
// was written out of order: the writer stops rather than store an offset
// that wrapped around.
TEST(TermInfoStoreDeathTest, AStartOrEndBeforeTheBlocksFirstTermIsRefused) {
  struct Case {
    const char* name;
    std::vector<TermInfo> infos;
  };
  const Case cases[] = {
      {"a later postings start", {{1, {50, 60}, {0, 0}}, {1, {49, 70}, {0, 0}}}},
      {"a later positions start",
       {{1, {50, 60}, {80, 90}}, {1, {60, 70}, {90, 95}}, {1, {70, 75}, {79, 99}}}},
      {"the last postings end", {{1, {50, 60}, {0, 0}}, {1, {60, 40}, {0, 0}}}},
      {"the last positions end", {{1, {50, 60}, {80, 90}}, {1, {60, 70}, {90, 10}}}},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH((void)serialized(c.infos), "lies before the block's first term") << c.name;
  }
}

TEST(TermInfoStoreTest, ReadBitsCrossesWordsAndZeroFillsTheEnd) {
  const Bytes data = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xAB};
  EXPECT_EQ(read_bits(data, 0, 8), 0xFFu);
  EXPECT_EQ(read_bits(data, 4, 8), 0x0Fu);
  EXPECT_EQ(read_bits(data, 60, 12), 0xAB0u);
  EXPECT_EQ(read_bits(data, 68, 20), 0xAu);  // past the end reads zeros
  EXPECT_EQ(read_bits(data, 1000, 56), 0u);
  EXPECT_EQ(read_bits(data, 3, 0), 0u);
}

TEST(TermInfoStoreTest, DamagedHeadersAreErrors) {
  const std::vector<TermInfo> infos = {
      {2, {0, 5}, {0, 0}}, {1, {5, 9}, {0, 0}}, {3, {9, 20}, {0, 0}}};
  const Bytes good = serialized(infos);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text_start;
  };
  auto with = [&](size_t at, std::initializer_list<uint8_t> replacement) {
    Bytes b = good;
    std::copy(replacement.begin(), replacement.end(), b.begin() + static_cast<ptrdiff_t>(at));
    return b;
  };
  const Case cases[] = {
      {"under 16 bytes", Bytes(good.begin(), good.begin() + 15), "failed to fill whole buffer"},
      {"meta length beyond the store", with(0, {0xFF, 0xFF}), "failed to fill whole buffer"},
      {"meta length not that of the term count", with(8, {0x2C, 0x01}),
       "Failed to deserialize terminfoblockmeta"},
      {"width above 56", with(16 + 37, {57}), "Term info store is corrupted: block 0 has widths"},
      {"bits beyond the packed infos", with(16 + 37, {40}),
       "Term info store is corrupted: block 0 needs"},
      {"data offset beyond the packed infos", with(16, {9}),
       "Term info store is corrupted: block 0 needs"},
      {"reference range past 2^64",
       with(16 + 8 + 4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
       "Term info store is corrupted: block 0 has a range past 2^64"},
  };
  for (const Case& c : cases) {
    auto store = TermInfoStore::open(common::FileSlice::from(c.bytes));
    ASSERT_FALSE(store.has_value()) << c.name;
    EXPECT_TRUE(store.error().text().starts_with(c.text_start))
        << c.name << ": " << store.error().text();
  }
}

TEST(TermInfoStoreTest, AnyDamageOpensToAnErrorOrReadsInsideTheStore) {
  const Bytes good = serialized(testing::contiguous_infos(700, true, 7));
  skelvan::testing::for_each_damage(good, {}, [](std::span<const uint8_t> bytes, const auto&) {
    auto store = TermInfoStore::open(common::FileSlice::from(Bytes(bytes.begin(), bytes.end())));
    if (!store) return;
    for (uint64_t i = 0; i < store->num_terms(); ++i) {
      ASSERT_EQ(store->doc_freq(i), store->get(i).doc_freq) << i;
    }
  });
}

// The ordinals a merge asks a cursor for: ascending with gaps, now and
// then one asked twice or one back, and jumps across blocks.
std::vector<uint64_t> walk_ordinals(uint64_t num_terms, std::mt19937_64& rng) {
  std::vector<uint64_t> ords;
  for (uint64_t ord = 0; ord < num_terms && ords.size() < 4 * num_terms;) {
    ords.push_back(ord);
    switch (rng() % 8) {
      case 0: ord += 1 + rng() % 300; break;
      case 1: break;
      case 2: ord = ord > 0 ? ord - 1 : 0; break;
      case 3: ord = rng() % num_terms; break;
      default: ++ord; break;
    }
  }
  return ords;
}

TEST(TermInfoCursorTest, GivesWhatGetGives) {
  std::mt19937_64 rng(29);
  for (size_t n : {1u, 2u, 255u, 256u, 257u, 700u, 3000u}) {
    for (bool with_positions : {false, true}) {
      const auto infos = testing::contiguous_infos(n, with_positions, rng());
      const TermInfoStore store = open_store(serialized(infos));
      TermInfoCursor in_order(store);
      for (uint64_t i = 0; i < n; ++i) ASSERT_EQ(in_order.get(i), infos[i]) << n << " " << i;
      TermInfoCursor walking(store);
      for (const uint64_t ord : walk_ordinals(n, rng)) {
        ASSERT_EQ(walking.get(ord), infos[ord]) << n << " " << ord;
      }
    }
  }
}

// A term's doc freq and the next term's starts are read together while the
// block's record fits 56 bits, and one by one past that: records of a few
// bits to over 90, walked in order and at random, read as get() reads
// them.
TEST(TermInfoCursorTest, RecordsNarrowAndWideReadAsGetReadsThem) {
  std::mt19937_64 rng(37);
  for (const uint32_t doc_freq_bits : {1u, 16u, 31u}) {
    for (const uint32_t length_bits : {0u, 8u, 16u, 23u}) {
      SCOPED_TRACE(::testing::Message() << doc_freq_bits << " " << length_bits);
      const auto of_bits = [&](uint32_t bits) { return bits == 0 ? 0 : rng() >> (64 - bits); };
      std::vector<TermInfo> infos(600);
      uint64_t postings = rng() % 1000;
      uint64_t positions = rng() % 1000;
      for (TermInfo& info : infos) {
        info.doc_freq = static_cast<uint32_t>(1 + rng() % ((uint64_t{1} << doc_freq_bits) - 1));
        info.postings_range = {postings, postings + 1 + of_bits(length_bits)};
        info.positions_range = {positions, positions + of_bits(length_bits)};
        postings = info.postings_range.end;
        positions = info.positions_range.end;
      }
      const TermInfoStore store = open_store(serialized(infos));
      TermInfoCursor in_order(store);
      for (uint64_t i = 0; i < infos.size(); ++i) ASSERT_EQ(in_order.get(i), infos[i]) << i;
      TermInfoCursor walking(store);
      for (const uint64_t ord : walk_ordinals(infos.size(), rng)) {
        ASSERT_EQ(walking.get(ord), infos[ord]) << ord;
      }
    }
  }
}

// In a damaged store a term's start need not be the end of the term before
// (the reference's ends are stored apart): the cursor still reads what
// get() reads.
TEST(TermInfoCursorTest, DamagedStoresReadAsGetReadsThem) {
  const Bytes good = serialized(testing::contiguous_infos(700, true, 7));
  std::mt19937_64 rng(31);
  skelvan::testing::for_each_damage(good, {}, [&](std::span<const uint8_t> bytes, const auto& what) {
    auto store = TermInfoStore::open(common::FileSlice::from(Bytes(bytes.begin(), bytes.end())));
    if (!store || store->num_terms() == 0) return;
    TermInfoCursor cursor(*store);
    for (const uint64_t ord : walk_ordinals(store->num_terms(), rng)) {
      ASSERT_EQ(cursor.get(ord), store->get(ord)) << what << ", ordinal " << ord;
    }
  });
}

}  // namespace
}  // namespace skelvan::termdict
