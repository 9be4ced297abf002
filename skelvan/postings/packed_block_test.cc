// The packed block: hand-built bytes of the lane layout, the scalar and the
// vector forms agreeing at every width, the transforms, and decoding checks.
#include "skelvan/postings/packed_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "skelvan/common/vint.h"
#include "skelvan/postings/block_decoder.h"
#include "skelvan/postings/block_encoder.h"
#include "skelvan/postings/packed_block_delta.h"

namespace skelvan::postings {
namespace {

using Block = std::array<uint32_t, kBlockLen>;
using Bytes = std::vector<uint8_t>;

Bytes scalar_packed(const Block& values, uint32_t num_bits) {
  Bytes out(packed_block_num_bytes(num_bits));
  scalar::pack(values.data(), num_bits, out.data());
  return out;
}

Bytes simd_packed(const Block& values, uint32_t num_bits) {
  Bytes out(packed_block_num_bytes(num_bits));
  simd::pack(values.data(), num_bits, out.data());
  return out;
}

Bytes to_bytes(std::span<const uint8_t> span) { return Bytes(span.begin(), span.end()); }

// Random values of exactly `num_bits` bits (the widest one reaches the top).
Block random_block(uint32_t num_bits, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Block values{};
  if (num_bits == 0) return values;
  const uint64_t mask = (uint64_t{1} << num_bits) - 1;
  for (uint32_t& v : values) v = static_cast<uint32_t>(rng() & mask);
  values[rng() % kBlockLen] = static_cast<uint32_t>(mask);
  return values;
}

// Hand-built blocks: each group of 16 bytes is one word of lanes 0..3.
TEST(PackedBlockTest, LaneLayoutByHand) {
  struct Case {
    const char* what;
    uint32_t num_bits;
    std::vector<std::pair<size_t, uint32_t>> set;  // (index, value); the rest 0
    Bytes expected;
  };
  const Case cases[] = {
      {"width 1: d(0) in lane 0 bit 0, d(5) in lane 1 bit 1, d(127) in lane 3 bit 31",
       1,
       {{0, 1}, {5, 1}, {127, 1}},
       {0x01, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
      {"width 3: d(1) = 7 at lane 1 bits 0..2; d(40) = 5 crosses from lane 0 word 0 bit 30 "
       "into word 1 bit 0; d(126) = 6 at lane 2 word 2 bits 29..31",
       3,
       {{1, 7}, {40, 5}, {126, 6}},
       {0,    0, 0, 0x40, 0x07, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0,    // word 0
        0x01, 0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0,    // word 1
        0,    0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0xc0, 0, 0, 0, 0}},  // word 2
      {"width 0: no bytes", 0, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block values{};
    for (const auto& [index, value] : c.set) values[index] = value;
    EXPECT_EQ(scalar::num_bits(values.data()), c.num_bits);
    EXPECT_EQ(scalar_packed(values, c.num_bits), c.expected);
    EXPECT_EQ(simd_packed(values, c.num_bits), c.expected);
    Block back{};
    simd::unpack(c.expected.data(), c.num_bits, back.data());
    EXPECT_EQ(back, values);
  }
}

TEST(PackedBlockTest, Width32IsTheValuesInOrder) {
  // Word w of lane j is value j + 4w: the block is the values, LE, in order.
  Block values;
  Bytes expected;
  for (uint32_t i = 0; i < kBlockLen; ++i) {
    values[i] = 0x80000000u | (i * 0x01020304u);
    for (int b = 0; b < 4; ++b) expected.push_back(static_cast<uint8_t>(values[i] >> (8 * b)));
  }
  EXPECT_EQ(scalar_packed(values, 32), expected);
  EXPECT_EQ(simd_packed(values, 32), expected);
}

TEST(PackedBlockTest, ScalarAndVectorAgreeAtEveryWidth) {
  for (uint32_t num_bits = 0; num_bits <= kMaxBlockNumBits; ++num_bits) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(::testing::Message() << "width " << num_bits << " seed " << seed);
      const Block values = random_block(num_bits, seed * 100 + num_bits);
      ASSERT_EQ(scalar::num_bits(values.data()), num_bits);
      ASSERT_EQ(simd::num_bits(values.data()), num_bits);
      const Bytes bytes = scalar_packed(values, num_bits);
      ASSERT_EQ(simd_packed(values, num_bits), bytes);
      Block from_scalar{}, from_simd{};
      from_simd.fill(0xdeadbeef);
      scalar::unpack(bytes.data(), num_bits, from_scalar.data());
      simd::unpack(bytes.data(), num_bits, from_simd.data());
      ASSERT_EQ(from_scalar, values);
      ASSERT_EQ(from_simd, values);
      // And one value at a time, as a reader of a few positions picks them.
      for (size_t i = 0; i < kBlockLen; ++i) {
        ASSERT_EQ(unpack_one(bytes.data(), num_bits, i), values[i]) << "value " << i;
      }
      // And summed as they are unpacked, as doc ids are: what unpacking
      // then undoing the delta transform gives, wrapping included.
      for (const uint32_t plus_one : {0u, 1u}) {
        const auto base = static_cast<uint32_t>(seed * 0x9E3779B9u);
        Block summed = from_simd, fused{};
        simd::delta_decode(summed.data(), base, plus_one);
        simd::unpack_delta_decode(bytes.data(), num_bits, base, plus_one, fused.data());
        ASSERT_EQ(fused, summed) << "plus one " << plus_one;
      }
    }
  }
}

TEST(PackedBlockTest, DeltaTransformsAgree) {
  std::mt19937_64 rng(7);
  for (int round = 0; round < 50; ++round) {
    Block values;
    for (uint32_t& v : values) v = static_cast<uint32_t>(rng());  // wrapping differences too
    const uint32_t base = static_cast<uint32_t>(rng());
    for (const uint32_t minus_one : {0u, 1u}) {
      Block scalar_out, simd_out;
      scalar::delta_encode(values.data(), base, minus_one, scalar_out.data());
      simd::delta_encode(values.data(), base, minus_one, simd_out.data());
      ASSERT_EQ(simd_out, scalar_out);
      scalar::delta_decode(scalar_out.data(), base, minus_one);
      simd::delta_decode(simd_out.data(), base, minus_one);
      ASSERT_EQ(scalar_out, values);
      ASSERT_EQ(simd_out, values);
    }
  }
}

// Increasing values from `first` whose differences (less one when
// `strictly`) take exactly `num_bits` bits.
Block increasing(uint32_t first, uint32_t num_bits, uint64_t seed, bool strictly) {
  Block gaps = random_block(num_bits, seed);
  gaps[0] = 0;
  if (num_bits != 0) gaps[1] = (uint32_t{1} << num_bits) - 1;
  Block values;
  uint32_t v = first;
  for (size_t i = 0; i < kBlockLen; ++i) {
    v += i == 0 ? 0 : gaps[i] + (strictly ? 1 : 0);
    values[i] = v;
  }
  return values;
}

Block output_of(const BlockDecoder& decoder) {
  Block values{};
  EXPECT_EQ(decoder.output_len(), kBlockLen);
  std::copy(decoder.output().begin(), decoder.output().end(), values.begin());
  return values;
}

TEST(PackedBlockTest, EncoderAndDecoderRoundTripEveryTransformAndWidth) {
  BlockEncoder encoder;
  BlockDecoder decoder;
  // Differences up to 2^24 keep 128 of them within 32 bits.
  for (uint32_t num_bits = 0; num_bits <= kMaxBlockNumBits; ++num_bits) {
    SCOPED_TRACE(::testing::Message() << "width " << num_bits);
    const Block plain = random_block(num_bits, num_bits + 11);
    PackedBlock block = encoder.encode_plain(plain);
    EXPECT_EQ(block.num_bits, num_bits);
    EXPECT_EQ(block.bytes.size(), 16u * num_bits);
    EXPECT_EQ(to_bytes(block.bytes), scalar_packed(plain, num_bits));
    ASSERT_EQ(decoder.decode_plain(block.bytes, block.num_bits).value(), 16u * num_bits);
    EXPECT_EQ(output_of(decoder), plain);
    if (num_bits > 24) continue;

    // Strictly sorted, after a base and without one (the first value whole).
    const uint32_t base = 1000;
    Block values = increasing(base + 1, num_bits, num_bits + 23, true);
    block = encoder.encode_strictly_sorted(base, values);
    EXPECT_EQ(block.num_bits, num_bits);
    ASSERT_TRUE(decoder.decode_strictly_sorted(base, block.bytes, block.num_bits).has_value());
    EXPECT_EQ(output_of(decoder), values);

    values = increasing(0, num_bits, num_bits + 31, true);
    block = encoder.encode_strictly_sorted(std::nullopt, values);
    EXPECT_EQ(block.num_bits, num_bits);
    ASSERT_TRUE(
        decoder.decode_strictly_sorted(std::nullopt, block.bytes, block.num_bits).has_value());
    EXPECT_EQ(output_of(decoder), values);

    // Sorted: repeated values allowed, differences not reduced.
    values = increasing(base, num_bits, num_bits + 47, false);
    block = encoder.encode_sorted(base, values);
    EXPECT_EQ(block.num_bits, num_bits);
    ASSERT_TRUE(decoder.decode_sorted(base, block.bytes, block.num_bits).has_value());
    EXPECT_EQ(output_of(decoder), values);
  }
}

TEST(PackedBlockTest, TransformsByHand) {
  BlockEncoder encoder;
  Block docs;
  for (uint32_t i = 0; i < kBlockLen; ++i) docs[i] = i;
  // Documents 0..127 without a base: every strict difference is 0.
  EXPECT_EQ(encoder.encode_strictly_sorted(std::nullopt, docs).num_bits, 0);
  // With base 0 the first difference wraps: 0 - 0 - 1.
  EXPECT_EQ(encoder.encode_strictly_sorted(0, docs).num_bits, 32);
  // Sorted after base 0: differences 0, 1, 1, ... take 1 bit, all ones
  // except d(0) at lane 0 bit 0.
  const PackedBlock sorted = encoder.encode_sorted(0, docs);
  Bytes expected(16, 0xff);
  expected[0] = 0xfe;
  EXPECT_EQ(to_bytes(sorted.bytes), expected);
  // Strictly sorted after base 10: 11, 13, 16 -> 0, 1, 2, ...
  Block sparse;
  uint32_t v = 10;
  for (uint32_t i = 0; i < kBlockLen; ++i) sparse[i] = v += (i % 3) + 1;
  const PackedBlock strict = encoder.encode_strictly_sorted(10, sparse);
  EXPECT_EQ(strict.num_bits, 2);
  Block deltas;
  scalar::unpack(strict.bytes.data(), strict.num_bits, deltas.data());
  for (uint32_t i = 0; i < kBlockLen; ++i) ASSERT_EQ(deltas[i], i % 3) << i;
}

TEST(BlockDecoderTest, RefusesWhatTheBytesDoNotHold) {
  BlockDecoder decoder;
  const Bytes bytes(16 * 5, 0xab);
  struct Case {
    const char* what;
    size_t len;
    uint32_t num_bits;
  };
  for (const Case& c : {Case{"width 33", bytes.size(), 33}, Case{"width 63", bytes.size(), 63},
                        Case{"width 6 over 80 bytes", bytes.size(), 6},
                        Case{"width 1 over nothing", 0, 1}, Case{"width 5 over 79 bytes", 79, 5}}) {
    SCOPED_TRACE(c.what);
    const std::span<const uint8_t> in(bytes.data(), c.len);
    for (auto result :
         {decoder.decode_plain(in, c.num_bits), decoder.decode_sorted(3, in, c.num_bits),
          decoder.decode_strictly_sorted(std::nullopt, in, c.num_bits)}) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().kind(), SkelvanError::Kind::kDataCorruption);
      EXPECT_TRUE(decoder.output().empty());
    }
  }
  EXPECT_EQ(decoder.decode_plain(bytes, 5).value(), 80u);
  EXPECT_EQ(decoder.decode_plain(std::span(bytes).first(0), 0).value(), 0u);
  EXPECT_EQ(decoder.output_len(), kBlockLen);
}

TEST(BlockDecoderTest, VInts) {
  BlockDecoder decoder;
  const Bytes bytes = {0x83, 0x00, 0x81, 0x7f, 0x7f, 0x7f, 0x7f, 0x8f, 0x05};
  std::span<const uint8_t> cursor(bytes);
  ASSERT_TRUE(decoder.decode_vints(cursor, 3).has_value());
  EXPECT_EQ(std::vector<uint32_t>(decoder.output().begin(), decoder.output().end()),
            (std::vector<uint32_t>{3, 128, UINT32_MAX}));
  EXPECT_EQ(cursor.size(), 1u);

  cursor = bytes;
  ASSERT_TRUE(decoder.decode_vint_deltas(cursor, 2, 10).has_value());
  EXPECT_EQ(std::vector<uint32_t>(decoder.output().begin(), decoder.output().end()),
            (std::vector<uint32_t>{13, 141}));

  // Cut short: the VInt error; too wide: corruption; a sum past 2^32 too.
  cursor = std::span(bytes).first(4);
  auto cut = decoder.decode_vints(cursor, 3);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), SkelvanError::Kind::kIoError);
  EXPECT_EQ(cut.error().io().text(), "Reach end of buffer while reading VInt");

  const Bytes wide = {0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x81};
  cursor = wide;
  auto too_wide = decoder.decode_vints(cursor, 1);
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().kind(), SkelvanError::Kind::kDataCorruption);

  cursor = std::span(bytes).subspan(2);
  auto past = decoder.decode_vint_deltas(cursor, 2, 5);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind(), SkelvanError::Kind::kDataCorruption);
  EXPECT_TRUE(decoder.output().empty());

  // Sums that pass 2^32 - 1 anywhere in the run, not only at its end: the
  // same error, and no output.
  const Bytes deltas = {0x81, 0x7f, 0x7f, 0x7f, 0x7f, 0x8f, 0x81, 0x82};
  for (const uint32_t base : {0u, 1u, UINT32_MAX}) {
    SCOPED_TRACE(base);
    cursor = deltas;
    auto passed = decoder.decode_vint_deltas(cursor, 4, base);
    ASSERT_FALSE(passed.has_value());
    EXPECT_EQ(passed.error().kind(), SkelvanError::Kind::kDataCorruption);
    EXPECT_TRUE(decoder.output().empty());
  }
  // Sums up to 2^32 - 1 exactly are kept.
  const Bytes to_the_top = {0x81, 0x7e, 0x7f, 0x7f, 0x7f, 0x8f};
  cursor = to_the_top;
  ASSERT_TRUE(decoder.decode_vint_deltas(cursor, 2, 0).has_value());
  EXPECT_EQ(std::vector<uint32_t>(decoder.output().begin(), decoder.output().end()),
            (std::vector<uint32_t>{1, UINT32_MAX}));
}

// Values of every length in one run, so that the short values read straight
// and the longer ones read through the general path hand over the cursor to
// each other; and the run's errors wherever they fall.
TEST(BlockDecoderTest, VIntsOfMixedLengths) {
  struct Case {
    const char* name;
    Bytes bytes;
    size_t count;
    std::vector<uint32_t> values;  // empty when an error is expected
    std::optional<SkelvanError::Kind> error;
    size_t left;  // bytes left in the cursor afterwards
  };
  const std::vector<Case> cases = {
      {"one byte each", {0x80, 0x85, 0xff}, 3, {0, 5, 127}, std::nullopt, 0},
      {"two bytes each", {0x00, 0x81, 0x7f, 0xff, 0x83}, 3, {128, 16383, 3}, std::nullopt, 0},
      {"long values between short ones",
       {0x81, 0x00, 0x00, 0x81, 0x7f, 0x7f, 0x7f, 0x7f, 0x8f, 0x82, 0x09},
       4,
       {1, 16384, UINT32_MAX, 2},
       std::nullopt,
       1},
      {"no value asked", {0x81}, 0, {}, std::nullopt, 1},
      {"ends inside a two-byte value", {0x81, 0x05}, 2, {}, SkelvanError::Kind::kIoError, 0},
      {"ends before a value", {0x81}, 2, {}, SkelvanError::Kind::kIoError, 0},
      {"past 32 bits after a short value",
       {0x81, 0x00, 0x00, 0x00, 0x00, 0x90, 0x81},
       3,
       {},
       SkelvanError::Kind::kDataCorruption,
       1},
      {"longer than ten bytes",
       {0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
       2,
       {},
       SkelvanError::Kind::kIoError,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockDecoder decoder;
    std::span<const uint8_t> cursor(c.bytes);
    auto decoded = decoder.decode_vints(cursor, c.count);
    EXPECT_EQ(cursor.size(), c.left);
    if (c.error) {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().kind(), *c.error);
      EXPECT_TRUE(decoder.output().empty());
      continue;
    }
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(std::vector<uint32_t>(decoder.output().begin(), decoder.output().end()), c.values);
  }
}

// Whether ids strictly increase, the first above `base` when asked: the
// plain check over decoded sums that the increasing decode folds in.
bool plainly_increasing(std::span<const uint32_t> ids, uint32_t base, bool first_above_base) {
  bool increasing = ids.empty() || !first_above_base || ids[0] > base;
  for (size_t i = 1; i < ids.size(); ++i) increasing &= ids[i] > ids[i - 1];
  return increasing;
}

// The increasing decode against the plain decode and a check over its sums:
// differences of 0 first, last, in between or never, with and without the
// first held above the base, near the top of 32 bits, and runs cut short,
// too wide or passing 2^32, which give the plain decode's error, cursor and
// empty output.
TEST(BlockDecoderTest, IncreasingDeltasAnswerAsAPlainCheck) {
  struct Case {
    const char* name;
    std::vector<uint32_t> deltas;
    uint32_t base;
  };
  std::vector<Case> cases = {
      {"all above 0", {3, 1, 200, 70000, 1}, 9},
      {"first 0", {0, 4, 4}, 9},
      {"first 0 from base 0", {0, 1, 1}, 0},
      {"a later 0", {5, 1, 0, 2}, 9},
      {"last 0", {5, 1, 2, 0}, 9},
      {"first and a later 0", {0, 3, 0}, 9},
      {"a single 0", {0}, 0},
      {"a single 1", {1}, UINT32_MAX - 1},
      {"up to 2^32 - 1", {1, 2, 3}, UINT32_MAX - 6},
      {"past 2^32", {1, 2, 3}, UINT32_MAX - 5},
      {"past 2^32 at once", {UINT32_MAX, 0}, 1},
      {"none", {}, 4},
  };
  std::mt19937 rng(71);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint32_t> deltas(1 + rng() % 127);
    for (uint32_t& d : deltas) d = rng() % 8 == 0 ? 0 : rng() % (1u << (rng() % 17));
    cases.push_back({"random", std::move(deltas), static_cast<uint32_t>(rng() % 1000)});
  }
  for (const Case& c : cases) {
    Bytes bytes;
    for (const uint32_t d : c.deltas) common::VInt::serialize_into_vec(d, bytes);
    bytes.push_back(0x85);  // a value after the run, left in the cursor
    // Whole, cut inside the run, and with a VInt wider than 32 bits.
    std::vector<Bytes> forms = {bytes};
    if (bytes.size() > 2) forms.push_back(Bytes(bytes.begin(), bytes.end() - 2));
    Bytes wide = {0xff, 0xff, 0xff, 0xff, 0x1f};
    wide.insert(wide.end(), bytes.begin(), bytes.end());
    forms.push_back(wide);
    for (const Bytes& form : forms) {
      for (const bool first_above_base : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", " << form.size() << " bytes, first above "
                                          << first_above_base);
        BlockDecoder plain;
        std::span<const uint8_t> plain_cursor(form);
        const auto summed = plain.decode_vint_deltas(plain_cursor, c.deltas.size(), c.base);
        BlockDecoder folded;
        std::span<const uint8_t> folded_cursor(form);
        const auto increasing = folded.decode_increasing_vint_deltas(folded_cursor, c.deltas.size(),
                                                                     c.base, first_above_base);
        EXPECT_EQ(folded_cursor.size(), plain_cursor.size());
        ASSERT_EQ(increasing.has_value(), summed.has_value());
        if (!summed) {
          EXPECT_EQ(increasing.error().kind(), summed.error().kind());
          EXPECT_TRUE(folded.output().empty());
          continue;
        }
        EXPECT_EQ(std::vector<uint32_t>(folded.output().begin(), folded.output().end()),
                  std::vector<uint32_t>(plain.output().begin(), plain.output().end()));
        EXPECT_EQ(*increasing, plainly_increasing(plain.output(), c.base, first_above_base));
      }
    }
  }
}

}  // namespace
}  // namespace skelvan::postings
