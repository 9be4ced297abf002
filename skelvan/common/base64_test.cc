/*
 * Runs tables of texts through the strict decoder, comparing bytes on success and the whole error
 * on refusal, then checks how errors print.
 */
#include "skelvan/common/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace skelvan::common {
namespace {

using Kind = Base64Error::Kind;

TEST(Base64Test, DecodesCanonicalText) {
  struct Case {
    std::string_view text;
    std::vector<uint8_t> want;
  };
  // Hand-checked against RFC 4648's test vectors and the alphabet's ends.
  const Case cases[] = {
      {"", {}},
      {"Zg==", {'f'}},
      {"Zm8=", {'f', 'o'}},
      {"Zm9v", {'f', 'o', 'o'}},
      {"Zm9vYg==", {'f', 'o', 'o', 'b'}},
      {"Zm9vYmFy", {'f', 'o', 'o', 'b', 'a', 'r'}},
      {"AP8=", {0x00, 0xFF}},
      {"+/+/", {0xFB, 0xFF, 0xBF}},
  };
  // Comparing with a plain vector also fails when the result holds an error.
  for (const Case& c : cases) EXPECT_EQ(decode_base64(c.text), c.want) << c.text;
}

TEST(Base64Test, RefusesEverythingElse) {
  struct Case {
    std::string_view text;
    Base64Error want;
  };
  // The order of the decoder's checks shows here: "Zm 9v" has five characters, yet its space is
  // reported before its length. "Zg==Zg==" fails at offset 2, the first '=', found by stepping
  // back two from the symbol at 4. The NUL case passes an explicit length because a C string would
  // end before it.
  const Case cases[] = {
      {"Zg", {Kind::kInvalidLength}},
      {"Zm9vY", {Kind::kInvalidLength}},
      {"Zg=", {Kind::kInvalidLength}},
      {"Zm!v", {Kind::kInvalidByte, 2, '!'}},
      {"Zm9v-_==", {Kind::kInvalidByte, 4, '-'}},  // the URL-safe alphabet is not this one
      {"Zm 9v", {Kind::kInvalidByte, 2, ' '}},
      {"Z=9v", {Kind::kInvalidByte, 1, '='}},  // padding inside the data
      {"Zg==Zg==", {Kind::kInvalidByte, 2, '='}},
      {"Z===", {Kind::kInvalidPadding}},
      {"====", {Kind::kInvalidPadding}},
      {"Zh==", {Kind::kInvalidLastSymbol, 1, 'h'}},  // stray bits after "f"
      {"Zm9=", {Kind::kInvalidLastSymbol, 2, '9'}},
      {std::string_view("Zg=\0", 4), {Kind::kInvalidByte, 3, 0}},
  };
  for (const Case& c : cases) {
    // Equality covers kind, offset and byte, so length and padding errors must leave the last two
    // zero.
    EXPECT_EQ(decode_base64(c.text), std::unexpected(c.want)) << c.text;
  }
}

TEST(Base64Test, ErrorDebugText) {
  // The byte prints as a decimal number, so '!' appears as 33.
  EXPECT_EQ((Base64Error{Kind::kInvalidByte, 3, 33}).debug_string(), "InvalidByte(3, 33)");
  EXPECT_EQ((Base64Error{Kind::kInvalidLength}).debug_string(), "InvalidLength");
  EXPECT_EQ((Base64Error{Kind::kInvalidLastSymbol, 2, 66}).debug_string(),
            "InvalidLastSymbol(2, 66)");
  EXPECT_EQ((Base64Error{Kind::kInvalidPadding}).debug_string(), "InvalidPadding");
}

}  // namespace
}  // namespace skelvan::common
