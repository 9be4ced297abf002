/*
 * Pins the byte encodings from three sides: exact bytes for known values, a mixed stream read back
 * in order, and fixed errors for short or damaged input. The encode and decode helpers carry most
 * of the checks, working on whole byte vectors. UTF-8 validation, which text reading relies on,
 * gets its own test at the end.
 */
#include "skelvan/common/binary_serializable.h"

#include <gtest/gtest.h>

#include <optional>

#include "skelvan/common/utf8.h"

namespace skelvan::common {
namespace {

using Bytes = std::vector<uint8_t>;

// Besides returning the bytes, compares their count with num_bytes, so each use also tests the
// size calculation for that type.
template <class T>
Bytes encode(const T& value) {
  VecWriter writer;
  EXPECT_TRUE(serialize(value, writer).has_value());
  EXPECT_EQ(writer.bytes().size(), num_bytes(value));
  return writer.take();
}

// Reads from a cursor over the whole input. When `left` is given it receives the count of unread
// bytes, on failure as well as on success.
template <class T>
IoResult<T> decode(const Bytes& bytes, size_t* left = nullptr) {
  std::span<const uint8_t> cursor(bytes);
  auto value = deserialize<T>(cursor);
  if (left != nullptr) *left = cursor.size();
  return value;
}

TEST(BinarySerializable, HandCheckedForms) {
  EXPECT_EQ(encode(uint8_t{0xab}), (Bytes{0xab}));
  EXPECT_EQ(encode(uint32_t{0x01020304}), (Bytes{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(encode(uint64_t{0x0102030405060708}),
            (Bytes{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  // Seven bits go in each byte, lowest first, and the high bit marks the last one: 300 = 2 * 128 +
  // 44 gives 0x2c, then 0x02 | 0x80 = 0x82.
  EXPECT_EQ(encode(VInt{300}), (Bytes{0x2c, 0x82}));
  EXPECT_EQ(encode(std::string("abc")), (Bytes{0x83, 0x61, 0x62, 0x63}));
  EXPECT_EQ(encode(std::string_view("abc")), (Bytes{0x83, 0x61, 0x62, 0x63}));
  EXPECT_EQ(encode(std::string()), (Bytes{0x80}));
  EXPECT_EQ(encode(Bytes{}), (Bytes{0x80}));
  EXPECT_EQ(encode(Bytes{1, 2}), (Bytes{0x82, 1, 2}));
  EXPECT_EQ(encode(std::span<const uint8_t>()), (Bytes{0x80}));
  EXPECT_EQ(encode(std::vector<VInt>{}), (Bytes{0x80}));
  // The count 2 is 0x82, 1 is 0x81, and 128 needs two bytes: low bits 0x00, then 0x81.
  EXPECT_EQ(encode(std::vector<VInt>{{1}, {128}}), (Bytes{0x82, 0x81, 0x00, 0x81}));
  // A 128-byte text takes a two-byte length.
  EXPECT_EQ(encode(std::string(128, 'x')).size(), 130u);
}

TEST(BinarySerializable, RoundTripsAndAdvancesPastEachValue) {
  VecWriter writer;
  // The stream holds no type tags, so the reads below must use the same types in the same order.
  ASSERT_TRUE(serialize(uint8_t{7}, writer));
  ASSERT_TRUE(serialize(uint32_t{0xdeadbeef}, writer));
  ASSERT_TRUE(serialize(uint64_t{UINT64_MAX - 1}, writer));
  ASSERT_TRUE(serialize(VInt{1u << 20}, writer));
  // A value above 64 bits, which would come back as zero if the upper half were lost.
  ASSERT_TRUE(serialize(VIntU128{uint128{1} << 100}, writer));
  ASSERT_TRUE(serialize(std::string("grüße"), writer));
  ASSERT_TRUE(serialize(Bytes{0, 255}, writer));
  ASSERT_TRUE(serialize(std::vector<VInt>{{0}, {UINT64_MAX}}, writer));

  OwnedBytes bytes = OwnedBytes::from_vec(writer.take());
  EXPECT_EQ(deserialize<uint8_t>(bytes).value(), 7);
  EXPECT_EQ(deserialize<uint32_t>(bytes).value(), 0xdeadbeef);
  EXPECT_EQ(deserialize<uint64_t>(bytes).value(), UINT64_MAX - 1);
  EXPECT_EQ(deserialize<VInt>(bytes).value(), VInt{1u << 20});
  EXPECT_TRUE(deserialize<VIntU128>(bytes).value() == VIntU128{uint128{1} << 100});
  EXPECT_EQ(deserialize<std::string>(bytes).value(), "grüße");
  EXPECT_EQ(deserialize<Bytes>(bytes).value(), (Bytes{0, 255}));
  EXPECT_EQ(deserialize<std::vector<VInt>>(bytes).value(), (std::vector<VInt>{{0}, {UINT64_MAX}}));
  // Nothing may be left over: a read that took too few bytes would show here even if its value
  // were right.
  EXPECT_TRUE(bytes.is_empty());
}

// The error of reading a T from `bytes`, or none when the read succeeds.
template <class T>
std::optional<IoError> error_of(const Bytes& bytes) {
  auto r = decode<T>(bytes);
  if (r) return std::nullopt;
  return r.error();
}

TEST(BinarySerializable, ShortInputGivesTheFixedErrors) {
  struct Case {
    const char* what;
    // One function pointer type fits every T, because error_of drops the value and returns just
    // the error.
    std::optional<IoError> (*read)(const Bytes&);
    Bytes bytes;
    IoErrorKind kind;
    const char* text;
  };
  // 0x85 is a complete prefix announcing 5, so a short payload is an unexpected end of file. The
  // lone 0x00 lacks the final-byte mark, so the prefix itself is cut off and the kind is invalid
  // data. In the UTF-8 case 0xc3 opens a two-byte sequence that 0x28 cannot continue.
  const Case cases[] = {
      {"u8 of nothing",
       &error_of<uint8_t>,
       {},
       IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"u32 of 3 bytes",
       &error_of<uint32_t>,
       {1, 2, 3},
       IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"u64 of 7 bytes",
       &error_of<uint64_t>,
       {1, 2, 3, 4, 5, 6, 7},
       IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"bytes announcing 5, holding 3",
       &error_of<Bytes>,
       {0x85, 1, 2, 3},
       IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"text announcing 5, holding 3",
       &error_of<std::string>,
       {0x85, 'a', 'b', 'c'},
       IoErrorKind::kUnexpectedEof,
       "failed to fill whole buffer"},
      {"text with a lone length byte",
       &error_of<std::string>,
       {0x00},
       IoErrorKind::kInvalidData,
       "Reach end of buffer while reading VInt"},
      {"text not UTF-8",
       &error_of<std::string>,
       {0x82, 0xc3, 0x28},
       IoErrorKind::kInvalidData,
       "stream did not contain valid UTF-8"},
      {"list whose count runs past the end",
       &error_of<std::vector<VInt>>,
       {0x83, 0x81, 0x82},
       IoErrorKind::kInvalidData,
       "Reach end of buffer while reading VInt"},
      {"VInt of nothing",
       &error_of<VInt>,
       {},
       IoErrorKind::kInvalidData,
       "Reach end of buffer while reading VInt"},
  };
  for (const Case& c : cases) {
    std::optional<IoError> error = c.read(c.bytes);
    // Stops the test here, since the next lines dereference the optional.
    ASSERT_TRUE(error.has_value()) << c.what;
    EXPECT_EQ(error->kind(), c.kind) << c.what;
    EXPECT_EQ(error->text(), c.text) << c.what;
  }
}

TEST(BinarySerializable, DamagedLengthsAllocateNothingHuge) {
  // Counts near 2^64 must fail on the bytes left, not on allocation.
  Bytes huge_len = {0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x81, 'a'};
  // Starts at a nonzero value so that the zero expected below must come from decode.
  size_t left = 99;
  // Nine 0x7f bytes supply 63 one bits and 0x81 adds the 64th, so the announced length is 2^64 - 1
  // with one byte left.
  EXPECT_EQ(decode<std::string>(huge_len, &left).error().kind(), IoErrorKind::kUnexpectedEof);
  EXPECT_EQ(left, 0u);  // the failed read consumed what it looked at
  EXPECT_EQ(decode<Bytes>(huge_len).error().kind(), IoErrorKind::kUnexpectedEof);
  // The list reserves room for one element at most, then fails on the first: 'a' is 0x61, with no
  // final-byte mark.
  EXPECT_EQ(decode<std::vector<VInt>>(huge_len).error().text(),
            "Reach end of buffer while reading VInt");
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
  EXPECT_TRUE(is_valid_utf8(std::string_view("")));
  EXPECT_TRUE(is_valid_utf8(std::string_view("plain ascii text longer than eight")));
  // Mixes sequences of one, two, three and four bytes.
  EXPECT_TRUE(is_valid_utf8(std::string_view("grüße 日本 \xF0\x9F\x98\x80")));
  // Each string breaks one rule of UTF-8; the last uses a five-byte form, which the encoding does
  // not have.
  const char* bad[] = {
      "\x80",              // lone continuation
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "abc\xE6\x97",       // truncated at the end
      "\xF8\x88\x80\x80\x80",
  };
  for (const char* b : bad) EXPECT_FALSE(is_valid_utf8(std::string_view(b))) << b;
}

}  // namespace
}  // namespace skelvan::common
