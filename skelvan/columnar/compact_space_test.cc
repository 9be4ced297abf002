/*
 * Checks the compact space, which maps the values of a 128-bit column to small codes by leaving
 * out wide gaps between them, and the column format built on it. Most tests go through three
 * helpers: space_of builds only the mapping, encode writes a whole column to bytes, and open_body
 * skips the header and opens the rest. Expected bytes are spelled out for small columns, and
 * larger random ones are compared with a plain scan. The later tests feed in damaged bytes, a
 * source that changes between passes and a writer that fails.
 */
#include "skelvan/columnar/compact_space.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "skelvan/columnar/compact_space_builder.h"
#include "skelvan/columnar/compact_space_compressor.h"
#include "skelvan/columnar/compact_space_decompressor.h"
#include "skelvan/columnar/u128_based_column_values.h"
#include "skelvan/common/write.h"

namespace skelvan::columnar {
namespace {

using ownedbytes::OwnedBytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Complementing zero sets all 128 bits, so this is the largest value a column can hold.
constexpr uint128 kMax = ~uint128{0};

std::vector<std::pair<uint128, uint128>> value_ranges(const CompactSpace& space) {
  std::vector<std::pair<uint128, uint128>> out;
  for (const RangeMapping& r : space.ranges()) out.emplace_back(r.start, r.end);
  return out;
}

std::vector<uint32_t> first_codes(const CompactSpace& space) {
  std::vector<uint32_t> out;
  for (const RangeMapping& r : space.ranges()) out.push_back(r.compact_start);
  return out;
}

// The row count is taken before duplicates are dropped, because the saving from removing a gap
// grows with the rows, not with the distinct values. For {100, 5000, 100, 5000} the space is built
// from two values but weighed for four rows. Sorting has to come first, since std::unique only
// drops neighbours that are equal.
CompactSpace space_of(std::vector<uint128> values) {
  const auto rows = static_cast<uint32_t>(values.size());
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  auto space = get_compact_space(values, rows, kCostPerBlankInBits);
  EXPECT_TRUE(space);
  return *space;
}

std::vector<uint8_t> encode(const std::vector<uint128>& values) {
  SliceIterable<uint128> source(values);
  common::VecWriter writer;
  auto done = serialize_column_values_u128(source, writer);
  EXPECT_TRUE(done) << done.error().text();
  return writer.take();
}

// The decompressor of an encoded sequence, past its header.
CompactSpaceDecompressor open_body(const std::vector<uint8_t>& encoded) {
  // In this VInt form the high bit marks the last byte, so the loop stops on that byte. For a
  // header of 0x85, 0x01 it stops at once, and adding 2 puts the body at offset 2. A row count of
  // 128 or more takes further bytes, which the loop steps over.
  size_t header = 0;
  while ((encoded[header] & 0x80) == 0) ++header;  // the row count's VInt
  header += 2;                                     // its last byte and the codec byte
  auto decompressor =
      CompactSpaceDecompressor::open(OwnedBytes::copy_from(std::span(encoded).subspan(header)));
  EXPECT_TRUE(decompressor) << decompressor.error().text();
  return std::move(*decompressor);
}

TEST(CompactSpace, GapWorthRemoving) {
  // 102 .. 4999 is the only gap: removing it lowers 13 bits to 3 over five
  // rows, 50 bits against 36.
  const CompactSpace space = space_of({100, 101, 5000, 5001, 5002});
  EXPECT_EQ(value_ranges(space),
            (std::vector<std::pair<uint128, uint128>>{{100, 101}, {5000, 5002}}));
  // Codes start at 1 and run on across the ranges: 100 and 101 get 1 and 2, so the second range
  // begins at 3.
  EXPECT_THAT(first_codes(space), ElementsAre(1, 3));
  EXPECT_EQ(space.amplitude_compact_space(), 5u);
  std::vector<uint8_t> bytes;
  space.serialize_into(bytes);
  // Two ranges (0x82), then a start and a length for each, written as differences. 0xE4 is the
  // start 100 and 0x81 the distance 1 to the end 101. 0x23, 0xA6 is 35 + 38 * 128 = 4899, the step
  // from 101 to 5000, and 0x82 the distance 2 to 5002.
  EXPECT_THAT(bytes, ElementsAre(0x82, 0xE4, 0x81, 0x23, 0xA6, 0x82));
  std::span<const uint8_t> cursor(bytes);
  auto read = CompactSpace::deserialize(cursor);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, space);
  // deserialize moves the cursor past what it read, so an empty cursor shows that it consumed
  // exactly the bytes serialize_into wrote.
  EXPECT_TRUE(cursor.empty());

  EXPECT_EQ(space.u128_to_compact(5001).code, 4u);
  EXPECT_EQ(space.u128_to_compact(99).code, std::nullopt);
  // A value outside the ranges has no code, and its position is the number of ranges below it:
  // none below 99, one below 300, both below 6000. A range search needs this to place a bound that
  // falls in a gap.
  EXPECT_EQ(space.u128_to_compact(99).position, 0u);
  EXPECT_EQ(space.u128_to_compact(300).position, 1u);
  EXPECT_EQ(space.u128_to_compact(6000).position, 2u);
  for (uint32_t code = 1; code <= 5; ++code) {
    EXPECT_EQ(space.u128_to_compact(space.compact_to_u128(code)).code, code);
  }
}

TEST(CompactSpace, WholeEncodingOfTheExample) {
  const std::vector<uint8_t> encoded = encode({100, 101, 5000, 5001, 5002});
  // The codes are packed from the lowest bit up: 1 + (2 << 3) + (3 << 6) + (4 << 9) + (5 << 12) =
  // 0x58D1, stored low byte first. The last four bytes hold the footer's length, 8 + 4 + 1 + 6 =
  // 19, which lets a reader find the footer from the end of the body.
  EXPECT_THAT(encoded, ElementsAre(0x85, 0x01,                          // 5 rows, codec 1
                                   0xD1, 0x58,                          // codes 1 to 5, 3 bits each
                                   0, 0, 0, 0, 0, 0, 0, 0,              // flags
                                   0xE4, 0x0A, 0xA7, 0x85,              // min 100, max 5002, 5 rows
                                   0x03,                                // width
                                   0x82, 0xE4, 0x81, 0x23, 0xA6, 0x82,  // compact space
                                   0x13, 0x00, 0x00, 0x00));            // footer of 19 bytes
}

TEST(CompactSpace, GapKeptWhenTheSavingIsTooSmall) {
  // One row each: (13 - 2) * 2 = 22 bits saved, less than 36.
  const CompactSpace once = space_of({100, 5000});
  EXPECT_EQ(value_ranges(once), (std::vector<std::pair<uint128, uint128>>{{100, 5000}}));
  // With the gap kept, 100 .. 5000 is one range and a code is the value's offset plus 1: 5000 -
  // 100 + 1 = 4901.
  EXPECT_EQ(once.u128_to_compact(5000).code, 4901u);
  CompactSpaceDecompressor kept = open_body(encode({100, 5000}));
  EXPECT_EQ(kept.get_code(1), 4901u);
  EXPECT_EQ(kept.get_val(1), 5000u);

  // Two rows each: 44 bits saved.
  const CompactSpace twice = space_of({100, 5000, 100, 5000});
  EXPECT_EQ(value_ranges(twice),
            (std::vector<std::pair<uint128, uint128>>{{100, 100}, {5000, 5000}}));
  EXPECT_EQ(twice.u128_to_compact(5000).code, 2u);
}

TEST(CompactSpace, EmptyColumn) {
  // An empty column still gets a space with one range, 0 .. 0, so its footer has the same fields
  // as any other: 8 + 3 + 1 + 3 = 15 bytes.
  const std::vector<uint8_t> encoded = encode({});
  EXPECT_THAT(encoded, ElementsAre(0x80, 0x01,              // 0 rows, codec 1
                                   0, 0, 0, 0, 0, 0, 0, 0,  // flags
                                   0x80, 0x80, 0x80, 0x01,  // min, max, rows 0; width 1
                                   0x81, 0x80, 0x80,        // the range 0 .. 0
                                   0x0F, 0x00, 0x00, 0x00));
  const CompactSpaceDecompressor column = open_body(encoded);
  EXPECT_EQ(column.num_vals(), 0u);
  EXPECT_EQ(column.min_value(), 0u);
  EXPECT_EQ(value_ranges(column.compact_space()),
            (std::vector<std::pair<uint128, uint128>>{{0, 0}}));
}

TEST(CompactSpace, WholeSpaceSpannedStartsAt128Bits) {
  // No outside gap: the one inner gap is removed whatever its cost.
  const CompactSpace space = space_of({0, kMax});
  EXPECT_EQ(value_ranges(space), (std::vector<std::pair<uint128, uint128>>{{0, 0}, {kMax, kMax}}));
  // The values are given out of order and with a repeat, so the codes must follow value order
  // rather than row order: 0 gets 1 and both rows of kMax get 2.
  const CompactSpaceDecompressor column = open_body(encode({kMax, 0, kMax}));
  EXPECT_EQ(column.get_val(0), kMax);
  EXPECT_EQ(column.get_val(1), 0u);
  EXPECT_EQ(column.get_code(2), 2u);

  // Gaps wider than 2^32 go until the width is 32 bits or less.
  std::mt19937_64 rng(3);
  // Two 64-bit draws make up one value, its high and low halves, so the values spread over the
  // whole 128-bit space.
  std::vector<uint128> values;
  for (int i = 0; i < 300; ++i) values.push_back((uint128{rng()} << 64) | rng());
  const CompactSpaceDecompressor wide = open_body(encode(values));
  EXPECT_LE(std::bit_width(wide.compact_space().amplitude_compact_space()), 32);
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(wide.get_val(i), values[i]) << i;
}

// The footer carries its own row count, and that is the one the column reports. The header's count
// can therefore disagree without changing num_vals.
TEST(CompactSpace, HeaderRowCountIsIgnored) {
  std::vector<uint8_t> encoded = encode({100, 101, 5000, 5001, 5002});
  encoded[0] = 0x81;  // the header now claims one row
  auto column = open_u128_as_compact_u64(OwnedBytes::copy_from(encoded));
  ASSERT_TRUE(column);
  EXPECT_EQ((*column)->num_vals(), 5u);
}

// Rows whose values lie in [low, high], by a plain scan.
std::vector<uint32_t> scan(const std::vector<uint128>& values, uint128 low, uint128 high,
                           uint32_t first, uint32_t end) {
  std::vector<uint32_t> rows;
  // The value bounds are inclusive and the row end is exclusive. The end is clipped to the column
  // because the callers also pass row ranges that reach past the last row.
  for (uint32_t r = first; r < std::min<size_t>(end, values.size()); ++r) {
    if (low <= values[r] && values[r] <= high) rows.push_back(r);
  }
  return rows;
}

TEST(CompactSpace, RangeSearchAgreesWithAScan) {
  std::mt19937_64 rng(11);
  // Clusters of nearby values far apart, plus a few near the ends of the space.
  std::vector<uint128> distinct = {0, 1, kMax - 2};
  for (int c = 0; c < 6; ++c) {
    const uint128 base = (uint128{rng()} << 64) | rng();
    for (int i = 0; i < 12; ++i) distinct.push_back(base + rng() % 40);
  }
  std::vector<uint128> values;
  std::uniform_int_distribution<size_t> pick(0, distinct.size() - 1);
  // Rows are drawn with repetition from about 75 values, so most values occur many times and a
  // search has to return all their rows.
  for (int i = 0; i < 1'000; ++i) values.push_back(distinct[pick(rng)]);
  const std::optional<CompactSpaceDecompressor> decompressor = open_body(encode(values));
  for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(decompressor->get_val(i), values[i]);

  std::sort(distinct.begin(), distinct.end());
  // Bounds at values, next to them, and in gaps.
  std::vector<uint128> bounds = {0, kMax};
  for (uint128 v : distinct) {
    bounds.push_back(v);
    // The arithmetic wraps around at 128 bits: 0 - 1 becomes kMax, and kMax - 2 + 1'000'000
    // becomes 999'997. These are still valid bounds, so they need no special case.
    bounds.push_back(v + 1);
    bounds.push_back(v - 1);
    bounds.push_back(v + 1'000'000);
  }
  std::uniform_int_distribution<size_t> bound(0, bounds.size() - 1);
  for (int i = 0; i < 3'000; ++i) {
    uint128 low = bounds[bound(rng)];
    uint128 high = bounds[bound(rng)];
    // Swapping keeps this comparison to ordered ranges; an inverted range has its own case in the
    // next test.
    if (low > high) std::swap(low, high);
    const uint32_t first = static_cast<uint32_t>(rng() % 200);
    // The end can equal first, giving an empty row range, or reach 1'398, well past the 1'000
    // rows. Both must agree with the clipped scan.
    const uint32_t end = first + static_cast<uint32_t>(rng() % 1'200);
    std::vector<uint32_t> rows;
    decompressor->get_row_ids_for_value_range({low, high}, {first, end}, rows);
    ASSERT_EQ(rows, scan(values, low, high, first, end)) << i;
  }
}

TEST(CompactSpace, RangesThatFindNothingLeaveTheOutputAlone) {
  const CompactSpaceDecompressor column = open_body(encode({100, 101, 5000, 5001, 5002}));
  for (const ValueRange<uint128> range : {ValueRange<uint128>{200, 4000},      // inside the gap
                                          ValueRange<uint128>{0, 99},          // below every value
                                          ValueRange<uint128>{6000, kMax},     // above
                                          ValueRange<uint128>{5001, 5000}}) {  // inverted
    // The 77 stands for an earlier result. None of these four ranges covers a code, and the search
    // must then leave the vector as it was, neither cleared nor added to.
    std::vector<uint32_t> rows = {77};
    column.get_row_ids_for_value_range(range, {0, 5}, rows);
    EXPECT_THAT(rows, ElementsAre(77));
  }
  std::vector<uint32_t> rows;
  // The upper bound 4999 lies in the removed gap and has no code, so the search has to end at the
  // last code below it, that of 101. The row end of 100 lies past the five rows.
  column.get_row_ids_for_value_range({101, 4999}, {0, 100}, rows);
  EXPECT_THAT(rows, ElementsAre(1));
  column.get_row_ids_for_value_range({0, 5001}, {1, 4}, rows);
  // The vector still held row 1 from the search before. Appending would give 1, 1, 2, 3, so a
  // search that finds rows replaces the old content.
  EXPECT_THAT(rows, ElementsAre(1, 2, 3));
}

// Builds an address from its leading bytes and its last one, with zeros between. `head` must have
// no more than 16 bytes, as the copy doesn't check, and a 16th would be overwritten by `last`.
Ipv6Address address(std::initializer_list<uint8_t> head, uint8_t last) {
  Ipv6Address a{};
  std::copy(head.begin(), head.end(), a.begin());
  a[15] = last;
  return a;
}

TEST(CompactSpace, AddressesAndCompactCodes) {
  const std::vector<Ipv6Address> addresses = {
      address({}, 1),                                                       // ::1
      address({0x20, 0x01, 0x0d, 0xb8}, 7),                                 // 2001:db8::7
      address({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 1}, 9),  // ::ffff:192.168.1.9
      address({0x20, 0x01, 0x0d, 0xb8}, 8),
      address({}, 1),
  };
  SliceIterable<Ipv6Address> source(addresses);
  common::VecWriter writer;
  ASSERT_TRUE(serialize_column_values_u128(source, writer));
  // Both readers below open the same bytes: one gives back addresses, the other the compact codes
  // as u64 values.
  const OwnedBytes bytes = OwnedBytes::from_vec(writer.take());

  auto column = open_u128_mapped(bytes);
  ASSERT_TRUE(column) << column.error().text();
  ASSERT_EQ((*column)->num_vals(), 5u);
  for (uint32_t i = 0; i < addresses.size(); ++i) EXPECT_EQ((*column)->get_val(i), addresses[i]);
  EXPECT_EQ((*column)->min_value(), address({}, 1));
  EXPECT_EQ((*column)->max_value(), address({0x20, 0x01, 0x0d, 0xb8}, 8));
  std::vector<uint32_t> rows;
  (*column)->get_row_ids_for_value_range({address({0x20}, 0), address({0x20, 0x01, 0x0d, 0xb8}, 7)},
                                         {0, 5}, rows);
  // The range runs from 2000:: to 2001:db8::7 inclusive, so row 3, one address higher, stays out.
  EXPECT_THAT(rows, ElementsAre(1));

  auto codes = open_u128_as_compact_u64(bytes);
  ASSERT_TRUE(codes);
  // ::1 < ::ffff:192.168.1.9 < 2001:db8::7 < 2001:db8::8
  std::vector<uint64_t> got;
  // Only the order of the codes matters here, plus two facts: the smallest value has code 1, and
  // the neighbours 2001:db8::7 and 2001:db8::8 have neighbouring codes.
  for (uint32_t i = 0; i < 5; ++i) got.push_back((*codes)->get_val(i));
  EXPECT_EQ((*codes)->min_value(), 1u);
  EXPECT_EQ((*codes)->max_value(), got[3]);
  EXPECT_LT(got[0], got[2]);
  EXPECT_LT(got[2], got[1]);
  EXPECT_EQ(got[1] + 1, got[3]);
  // Code bounds: 0 and bounds beyond 32 bits keep their meaning.
  (*codes)->get_row_ids_for_value_range({0, got[2]}, {0, 5}, rows);
  EXPECT_THAT(rows, ElementsAre(0, 2, 4));
  (*codes)->get_row_ids_for_value_range({got[1], uint64_t{1} << 40}, {0, 5}, rows);
  // 2^40 cut to 32 bits would be 0, which would make the range inverted and lose both rows.
  EXPECT_THAT(rows, ElementsAre(1, 3));
  // Unlike the searches by 128-bit value above, this search by code must clear the old 9 when
  // nothing matches. Cut to 32 bits, both bounds would turn into 0.
  rows = {9};
  (*codes)->get_row_ids_for_value_range({uint64_t{1} << 40, uint64_t{1} << 41}, {0, 5}, rows);
  EXPECT_THAT(rows, ElementsAre());
}

TEST(CompactSpace, DamagedBodiesAreErrors) {
  const std::vector<uint8_t> good = encode({100, 101, 5000, 5001, 5002});
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string text;  // empty: any text
  };
  // Copies the good encoding and changes one byte, so each such case differs from a readable
  // column in a single place.
  auto with = [&](size_t index, uint8_t byte) {
    std::vector<uint8_t> bytes = good;
    bytes[index] = byte;
    return bytes;
  };
  // The footer follows two header bytes and two bytes of codes. From here, offset 11 is the row
  // count, 12 the width, 13 the number of ranges and 16 the step to the second range. A change to
  // the encoded values moves these offsets.
  const size_t footer = 4;  // offset of the footer in `good`
  // Six rows of 3 bits need 18 bits, more than the two bytes of codes present. A step of 0x80,
  // which is zero, starts the second range at 101, where the first one ends.
  const std::vector<Case> cases = {
      {"empty", {}, IoErrorKind::kInvalidData, "Reach end of buffer while reading VInt"},
      {"no codec byte", {0x85}, IoErrorKind::kUnexpectedEof, "failed to fill whole buffer"},
      {"codec 2", with(1, 0x02), IoErrorKind::kInvalidData, "Unknown 128-bit codec type: 2"},
      {"no footer length", {0x85, 0x01, 0x00, 0x00}, IoErrorKind::kInvalidData, ""},
      {"footer length beyond the body", with(good.size() - 4, 0x20), IoErrorKind::kInvalidData, ""},
      {"flags cut short",
       {0x80, 0x01, 0, 0, 0, 0, 4, 0, 0, 0},
       IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"minimum cut short",
       {0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 9, 0, 0, 0},
       IoErrorKind::kInvalidData,
       "Reach end of buffer while reading VInt"},
      {"width missing",
       {0x80, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0x80, 11, 0, 0, 0},
       IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"width above 32", with(footer + 12, 33), IoErrorKind::kInvalidData, ""},
      {"codes cut short", with(footer + 11, 0x86), IoErrorKind::kInvalidData, ""},  // 6 rows
      {"no range", with(footer + 13, 0x80), IoErrorKind::kInvalidData, ""},
      {"ranges overlap", with(footer + 16, 0x80), IoErrorKind::kInvalidData, ""},
  };
  for (const Case& c : cases) {
    for (bool as_codes : {false, true}) {
      // Starts out as success and takes over the error of whichever reader ran, so one set of
      // checks serves two readers with different result types.
      IoResult<void> opened;
      if (as_codes) {
        auto column = open_u128_as_compact_u64(OwnedBytes::copy_from(c.bytes));
        if (!column) opened = std::unexpected(column.error());
      } else {
        auto column = open_u128_mapped(OwnedBytes::copy_from(c.bytes));
        if (!column) opened = std::unexpected(column.error());
      }
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().kind(), c.kind) << c.name << ": " << opened.error().text();
      if (!c.text.empty()) {
        EXPECT_EQ(opened.error().text(), c.text) << c.name;
      }
    }
  }
}

// Whatever a damaged body holds, opening and reading it never reads outside
// its bytes (the sanitizers watch).
TEST(CompactSpace, CorruptedBytesNeverCrash) {
  std::vector<uint128> values;
  // The shift binds tighter than the |, so row i holds 2^i with the bits of i added, for example 8
  // | 3 = 11 for row 3. The gaps thus grow from tiny to enormous.
  for (int i = 0; i < 100; ++i) values.push_back(uint128{1} << (i % 100) | static_cast<uint128>(i));
  const std::vector<uint8_t> good = encode(values);
  std::mt19937 rng(5);
  std::uniform_int_distribution<size_t> at(0, good.size() - 1);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int trial = 0; trial < 2'000; ++trial) {
    std::vector<uint8_t> bytes = good;
    // One to three bytes are replaced per trial, and every seventh trial also cuts the buffer
    // short. The fixed seed makes a failing trial repeatable.
    for (int k = 0; k < 1 + trial % 3; ++k) bytes[at(rng)] = static_cast<uint8_t>(byte(rng));
    if (trial % 7 == 0) bytes.resize(at(rng));
    auto column = open_u128_as_compact_u64(OwnedBytes::copy_from(bytes));
    auto mapped = open_u128_mapped(OwnedBytes::copy_from(bytes));
    // An error is a fine outcome. Only bytes that both readers accept go on to be read.
    if (!column || !mapped) continue;
    for (uint32_t r = 0; r < (*column)->num_vals(); ++r) {
      (void)(*column)->get_val(r);
      (void)(*mapped)->get_val(r);
    }
    std::vector<uint32_t> rows;
    (*column)->get_row_ids_for_value_range({0, 1'000}, {0, 200}, rows);
    (*mapped)->get_row_ids_for_value_range({Ipv6Address{}, address({0xFF}, 0)}, {0, 200}, rows);
  }
}

// A source that gives other values on its second pass.
class ChangingSource final : public Iterable<uint128> {
 public:
  std::unique_ptr<ValueIter<uint128>> boxed_iter() const override {
    // The first pass gives 10 and 20, and every later one 10 and 9'000. boxed_iter is const, which
    // is why the counter and the values are mutable.
    values_ = passes_++ == 0 ? std::vector<uint128>{10, 20} : std::vector<uint128>{10, 9'000};
    return SliceIterable<uint128>(values_).boxed_iter();
  }

 private:
  mutable int passes_ = 0;
  mutable std::vector<uint128> values_;
};

// Refuses every write but lets flush succeed, so the error a test sees must have come from write.
class FailingWrite final : public common::Write {
 public:
  IoResult<size_t> write(std::span<const uint8_t>) override {
    return std::unexpected(IoError::other("disk on fire"));
  }
  IoResult<void> flush() override { return {}; }
};

TEST(CompactSpace, WriteFailures) {
  ChangingSource changing;
  common::VecWriter writer;
  auto changed = serialize_column_values_u128(changing, writer);
  ASSERT_FALSE(changed);
  // The space is built from the first pass and covers nothing above 20, so the 9'000 of a later
  // pass has no code. The writer must report this rather than store a wrong code.
  EXPECT_EQ(changed.error().text(), "Could not convert value to compact_space. This is a bug.");

  const std::vector<uint128> values = {1, 2, 3};
  SliceIterable<uint128> source(values);
  FailingWrite failing;
  auto failed = serialize_column_values_u128(source, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "disk on fire");
}

TEST(CompactSpaceDeathTest, TouchingGapsAbort) {
  CompactSpaceBuilder builder;
  builder.add_blank_range(10, 20);
  builder.add_blank_range(21, 30);
  // 20 and 21 are neighbours, so the two blanks are really one gap, and the builder demands that
  // they be added as one. Adding them passes; the check comes in finish. The death test runs that
  // call in a child process, so the builder here isn't consumed.
  EXPECT_DEATH(std::move(builder).finish(), "overlapping or adjacent ranges detected");
}

}  // namespace
}  // namespace skelvan::columnar
