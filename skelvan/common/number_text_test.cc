/*
 * Checks the number parsers against tables that pair an input text with the exact value or error
 * kind wanted. The integer tables sit on both sides of each type's limits, and the float checks
 * add signed zeros, values outside the range of a double, and spellings that must fail. Each table
 * loop prints the input on a mismatch, so a failing row can be found from the output.
 */
#include "skelvan/common/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace skelvan::common {
namespace {

// These short names stand for the integer error kinds only; FloatErrorKind has its own kEmpty and
// is written out in full below.
constexpr auto kEmpty = IntErrorKind::kEmpty;
constexpr auto kInvalid = IntErrorKind::kInvalidDigit;
constexpr auto kPos = IntErrorKind::kPosOverflow;
constexpr auto kNeg = IntErrorKind::kNegOverflow;

TEST(NumberTextTest, UnsignedIntegers) {
  struct Case {
    std::string_view text;
    std::expected<uint64_t, IntErrorKind> want;
  };
  // The last row gives its length explicitly because a string_view built from a plain literal
  // would end at the NUL and read as a valid "5".
  const Case cases[] = {
      {"0", 0},
      {"+5", 5},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::unexpected(kPos)},
      {"99999999999999999999999", std::unexpected(kPos)},
      {"", std::unexpected(kEmpty)},
      {"+", std::unexpected(kInvalid)},
      {"-5", std::unexpected(kInvalid)},
      {"-0", std::unexpected(kInvalid)},
      {"++5", std::unexpected(kInvalid)},
      {" 5", std::unexpected(kInvalid)},
      {"5 ", std::unexpected(kInvalid)},
      {"1e3", std::unexpected(kInvalid)},
      {"٣", std::unexpected(kInvalid)},  // an Arabic-Indic digit is no decimal digit here
      {std::string_view("5\0", 2), std::unexpected(kInvalid)},
  };
  // Comparing whole expected objects means a value never equals an error, and two errors match
  // only when their kinds do.
  for (const Case& c : cases) EXPECT_EQ(parse_u64(c.text), c.want) << c.text;
}

TEST(NumberTextTest, SignedIntegers) {
  struct Case {
    std::string_view text;
    std::expected<int64_t, IntErrorKind> want;
  };
  const Case cases[] = {
      {"-5", -5},
      {"+5", 5},
      {"-0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::unexpected(kPos)},
      {"-9223372036854775809", std::unexpected(kNeg)},
      {"", std::unexpected(kEmpty)},
      {"-", std::unexpected(kInvalid)},
      {"+-5", std::unexpected(kInvalid)},
      {"--5", std::unexpected(kInvalid)},
      {"5.0", std::unexpected(kInvalid)},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_i64(c.text), c.want) << c.text;
}

TEST(NumberTextTest, Floats) {
  struct Case {
    std::string_view text;
    double want;
  };
  const Case cases[] = {
      {"1.5", 1.5},          {"-2", -2.0},     {"+.5", 0.5},      {"1.", 1.0},
      {"1e3", 1000.0},       {"2.5E-1", 0.25}, {"-0", -0.0},      {"1e999", INFINITY},
      {"-1e999", -INFINITY}, {"1e-999", 0.0},  {"inf", INFINITY}, {"-Infinity", -INFINITY},
  };
  for (const Case& c : cases) {
    const auto got = parse_f64(c.text);
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
    // -0.0 == 0.0 holds, so the comparison above cannot tell "-0" from "0"; the sign bit can.
    EXPECT_EQ(std::signbit(*got), std::signbit(c.want)) << c.text;
  }
  // A NaN is unequal even to itself, so it cannot be a row of the table.
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  EXPECT_EQ(parse_f64(""), std::unexpected(FloatErrorKind::kEmpty));
  for (const std::string_view bad :
       {".", "e5", "1e", "1e+", "0x10", "1,5", "--1", "1.5.", "nan1"}) {
    EXPECT_EQ(parse_f64(bad), std::unexpected(FloatErrorKind::kInvalid)) << bad;
  }
}

TEST(NumberTextTest, ErrorNames) {
  EXPECT_EQ(int_error_name(kEmpty), "Empty");
  EXPECT_EQ(int_error_name(kInvalid), "InvalidDigit");
  EXPECT_EQ(int_error_name(kPos), "PosOverflow");
  EXPECT_EQ(int_error_name(kNeg), "NegOverflow");
  EXPECT_EQ(float_error_name(FloatErrorKind::kInvalid), "Invalid");
}

}  // namespace
}  // namespace skelvan::common
