/*
 * Pins down the exact bytes of terms, the order those bytes give, and the way back from bytes to
 * values and debug text. Terms come from the typed makers or, for JSON and malformed values, from
 * raw payloads, and are compared as whole terms or as byte vectors through value_of and bytes_of.
 * The expected bytes are literals and not results of the conversion functions, so a change of the
 * stored form fails here even when writing and reading still agree with each other.
 */
#include "skelvan/schema/term.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace skelvan::schema {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the bytes into a vector because std::span has no operator== for the comparisons.
Bytes value_of(const Term& term) {
  const auto v = term.serialized_value_bytes();
  return Bytes(v.begin(), v.end());
}

// Includes the header, unlike value_of. The tests pass temporary terms, so the bytes must be
// copied before the term is gone.
Bytes bytes_of(const Term& term) {
  const auto v = term.serialized_term();
  return Bytes(v.begin(), v.end());
}

// The expected debug texts spell this number out as "field=7" and must change with it.
constexpr Field kField(7);
// One second in nanoseconds, the unit in which dates are stored.
constexpr int64_t kSecond = 1'000'000'000;

// An i64 has its top bit inverted, so the minimum becomes all zeros and 0 becomes 80 00 and so on.
// A positive double is treated the same: 1.0 is 3F F0 and gives BF F0. A negative double has all
// its bits inverted: -1.0 is BF F0 00 and gives 40 0F FF. That puts -0.0 directly below 0.0.
TEST(TermTest, FixedWidthValueBytes) {
  const struct {
    Term term;
    Bytes value;
  } cases[] = {
      {Term::from_field_i64(kField, std::numeric_limits<int64_t>::min()), {0, 0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_i64(kField, -1), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Term::from_field_i64(kField, 0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_f64(kField, -0.0), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Term::from_field_f64(kField, 0.0), {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_f64(kField, 1.0), {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_f64(kField, -1.0), {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {Term::from_field_bool(kField, true), {0, 0, 0, 0, 0, 0, 0, 1}},
      {Term::from_field_bool(kField, false), {0, 0, 0, 0, 0, 0, 0, 0}},
      {Term::from_field_u64(kField, 0x0102030405060708), {1, 2, 3, 4, 5, 6, 7, 8}},
      // 1 s = 0x3B9ACA00 ns, with the top bit inverted.
      {Term::from_field_date(kField, DateTime::from_timestamp_nanos(kSecond)),
       {0x80, 0, 0, 0, 0x3B, 0x9A, 0xCA, 0x00}},
  };
  for (const auto& c : cases) {
    // Names the failing case, since all cases share the same two checks.
    SCOPED_TRACE(c.term.debug_string());
    EXPECT_EQ(value_of(c.term), c.value);
    // Five header bytes and eight value bytes.
    EXPECT_EQ(c.term.serialized_term().size(), 13u);
  }
}

TEST(TermTest, TextTermBytes) {
  // The text follows the type code with no length and no terminator.
  EXPECT_EQ(bytes_of(Term::from_field_text(kField, "ab")),
            (Bytes{0x00, 0x00, 0x00, 0x07, 0x73, 0x61, 0x62}));
  // Four different id bytes show the order in which they are written; empty text leaves the header
  // alone.
  EXPECT_EQ(bytes_of(Term::from_field_text(Field(0x01020304), "")),
            (Bytes{0x01, 0x02, 0x03, 0x04, 0x73}));
  // The encoded facet has no leading slash and a 0 byte between its segments.
  const auto facet = Term::from_facet(Field(1), *Facet::from_text("/a/b"));
  EXPECT_EQ(bytes_of(facet), (Bytes{0, 0, 0, 1, 0x68, 'a', 0, 'b'}));
  // An IPv4 address is held in its mapped IPv6 form: ten 0 octets, two FF octets, then the four of
  // the address.
  EXPECT_EQ(bytes_of(Term::from_field_ip_addr(Field(2), ipv4_mapped(1, 2, 3, 4))),
            (Bytes{0, 0, 0, 2, 0x70, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}));
}

TEST(TermTest, DatesAreTruncatedTowardZeroToWholeSeconds) {
  const auto date = [](int64_t nanos) {
    return Term::from_field_date(kField, DateTime::from_timestamp_nanos(nanos));
  };
  EXPECT_EQ(date(1'900'000'000), date(kSecond));
  EXPECT_EQ(date(-1'900'000'000), date(-kSecond));
  // Rounding down would turn -1.9 s into -2 s; truncation toward zero gives -1 s.
  EXPECT_NE(date(-1'900'000'000), date(-2 * kSecond));
  EXPECT_EQ(date(999'999'999), date(0));
  EXPECT_EQ(date(-1'500'000'000).as_date()->into_timestamp_nanos(), -kSecond);

  // The type must be written first, because set_date leaves the header alone and as_date returns
  // nothing for another type.
  Term kept = Term::with_type_and_field(Type::kDate, kField);
  kept.set_date(DateTime::from_timestamp_nanos(1'900'000'000));
  EXPECT_EQ(kept.as_date()->into_timestamp_nanos(), 1'900'000'000);
}

TEST(TermTest, ByteOrderIsTheValuesOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  // Listed in ascending order, so comparing neighbours is enough. -0.0 and 0.0 are equal as
  // doubles but must be two different terms, one below the other.
  const std::vector<double> floats = {-inf, -1e300, -1.5, -0.0, 0.0, 1e-300, 2.0, 1e300, inf};
  for (size_t i = 1; i < floats.size(); ++i) {
    EXPECT_LT(Term::from_field_f64(kField, floats[i - 1]), Term::from_field_f64(kField, floats[i]))
        << floats[i - 1] << " < " << floats[i];
  }
  // The sign of a NaN decides its end of the order: a negative one goes below -inf, a positive one
  // above inf.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_LT(Term::from_field_f64(kField, -nan), Term::from_field_f64(kField, -inf));
  EXPECT_GT(Term::from_field_f64(kField, nan), Term::from_field_f64(kField, inf));

  // The steps from -300 to -1 and from 1 to 256 change more than the last byte, which would expose
  // a wrong byte order.
  const std::vector<int64_t> ints = {std::numeric_limits<int64_t>::min(), -300, -1, 0, 1, 256,
                                     std::numeric_limits<int64_t>::max()};
  for (size_t i = 1; i < ints.size(); ++i) {
    EXPECT_LT(Term::from_field_i64(kField, ints[i - 1]), Term::from_field_i64(kField, ints[i]));
  }
  // With the low byte first, 255 would be FF 00 and sort after 256 as 00 01.
  EXPECT_LT(Term::from_field_u64(kField, 255), Term::from_field_u64(kField, 256));

  // Every term of a field sorts before the terms of the next field, whatever
  // their types and values; within a field, types group by code.
  std::vector<Term> terms = {
      Term::from_field_text(Field(8), ""),
      Term::from_field_u64(Field(7), std::numeric_limits<uint64_t>::max()),
      Term::from_field_text(Field(7), "zzz"),
      Term::from_field_text(Field(7), "a"),
      Term::from_field_text(Field(7), "ab"),
      Term::from_field_i64(Field(256), std::numeric_limits<int64_t>::min()),
  };
  std::sort(terms.begin(), terms.end());
  std::vector<std::string> order;
  for (const Term& t : terms) order.push_back(t.debug_string());
  // Text precedes the number in field 7 because its code s is below u. Field 256 comes after field
  // 8 because the ids are big-endian: 0, 0, 1, 0 against 0, 0, 0, 8.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "Term(field=7, type=Str, \"a\")",
                       "Term(field=7, type=Str, \"ab\")",
                       "Term(field=7, type=Str, \"zzz\")",
                       "Term(field=7, type=U64, 18446744073709551615)",
                       "Term(field=8, type=Str, \"\")",
                       "Term(field=256, type=I64, -9223372036854775808)",
                   }));
}

TEST(TermTest, RewritingOneBufferInPlace) {
  Term term = Term::with_capacity(100);
  EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 0, 0}));
  term.clear_with_field_and_type(Type::kI64, Field(3));
  term.set_i64(-1);
  EXPECT_EQ(term, Term::from_field_i64(Field(3), -1));
  // Five text bytes replace eight number bytes; anything left over from the number would make the
  // comparison fail.
  term.clear_with_field_and_type(Type::kStr, Field(4));
  term.set_text("hello");
  EXPECT_EQ(term, Term::from_field_text(Field(4), "hello"));
  term.truncate_value_bytes(3);
  EXPECT_EQ(term, Term::from_field_text(Field(4), "hel"));
  term.truncate_value_bytes(5);  // holds fewer: unchanged
  EXPECT_EQ(term, Term::from_field_text(Field(4), "hel"));
  term.set_u64(9);  // the header stays as the caller set it
  EXPECT_EQ(term.type_code(), 's');
  EXPECT_EQ(term.serialized_value_bytes().size(), 8u);
  EXPECT_EQ(term.field(), Field(4));
}

TEST(TermTest, DecodersReadTheValuesBack) {
  EXPECT_EQ(Term::from_field_i64(kField, -42).as_i64(), -42);
  // This comparison holds for 0.0 as well, so the sign is checked on its own in the next line.
  EXPECT_EQ(Term::from_field_f64(kField, -0.0).as_f64().value(), 0.0);
  EXPECT_TRUE(std::signbit(*Term::from_field_f64(kField, -0.0).as_f64()));
  EXPECT_EQ(Term::from_field_bool(kField, true).as_bool(), true);
  EXPECT_EQ(Term::from_field_u64(kField, 5).as_u64(), 5u);
  EXPECT_EQ(Term::from_field_text(kField, "x").as_str(), "x");
  EXPECT_EQ(Term::from_field_text(kField, "x").as_u64(), std::nullopt);
  // The type matches here, but the byte FF occurs in no valid UTF-8 text, so nothing is returned.
  EXPECT_EQ(Term::from_field_text(kField, "\xFF").as_str(), std::nullopt);
}

// Takes the path, the 0 byte, the inner code and the value as they are. Callers pass sv literals
// because these keep their length; a plain char pointer would end at the first 0 byte.
Term json_term(std::string_view path_and_value) {
  return Term::with_bytes_and_field_and_payload(
      Type::kJson, kField,
      std::span(reinterpret_cast<const uint8_t*>(path_and_value.data()), path_and_value.size()));
}

TEST(TermTest, JsonPathType) {
  using namespace std::string_view_literals;
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows,
  // and b is one.
  EXPECT_EQ(json_term("a\x01" "b\0u\0\0\0\0\0\0\0\x07"sv).value().json_path_type(), Type::kU64);
  EXPECT_EQ(json_term("a\0s"sv).value().json_path_type(), Type::kStr);
  // The cases with no answer: no value bytes, no 0 byte, a 0 byte with no code behind it, and a
  // term that is not JSON.
  EXPECT_EQ(json_term(""sv).value().json_path_type(), std::nullopt);
  EXPECT_EQ(json_term("abc"sv).value().json_path_type(), std::nullopt);
  EXPECT_EQ(json_term("abc\0"sv).value().json_path_type(), std::nullopt);
  EXPECT_EQ(Term::from_field_text(kField, "a").value().json_path_type(), std::nullopt);
}

TEST(TermTest, DebugForms) {
  using namespace std::string_view_literals;
  const struct {
    Term term;
    std::string debug;
  } cases[] = {
      {Term::from_field_text(kField, "a\"b"), R"(Term(field=7, type=Str, "a\"b"))"},
      {Term::from_field_text(kField, "\xFF"), "Term(field=7, type=Str, )"},
      {Term::from_field_i64(kField, -5), "Term(field=7, type=I64, -5)"},
      {Term::from_field_f64(kField, 1.5), "Term(field=7, type=F64, 1.5)"},
      {Term::from_field_bool(kField, true), "Term(field=7, type=Bool, true)"},
      {Term::from_field_date(kField, DateTime::from_timestamp_nanos(0)),
       "Term(field=7, type=Date, 1970-01-01T00:00:00Z)"},
      {Term::from_facet(kField, *Facet::from_text("/a/b")), "Term(field=7, type=Facet, Facet(/a/b))"},
      {Term::with_bytes_and_field_and_payload(Type::kBytes, kField, Bytes{1, 2, 255}),
       "Term(field=7, type=Bytes, [1, 2, 255])"},
      {Term::from_field_ip_addr(kField, ipv4_mapped(10, 0, 0, 1)),
       "Term(field=7, type=IpAddr, ::ffff:10.0.0.1)"},
      {json_term("a\x01" "b\0o\0\0\0\0\0\0\0\x01"sv),
       "Term(field=7, type=Json, path=a.b, type=Bool, true)"},
      {json_term("ab"sv), "Term(field=7, type=Json, )"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.term.debug_string(), c.debug);
  }
  // Two bytes are too few for a U64, so the debug form stops after the type and does not fail.
  Term short_u64 = Term::with_type_and_field(Type::kU64, kField);
  short_u64.append_bytes("\x01\x02"sv);
  EXPECT_EQ(short_u64.debug_string(), "Term(field=7, type=U64, )");
}

TEST(TermDeathTest, InvalidTypeCodesStopTheProgram) {
  // A fresh term has code 0, which is no type.
  EXPECT_DEATH(Term::with_capacity(0).debug_string(), "The term has an invalid type code");
  // The outer code is valid JSON here; it is the inner code z that stops the program. The length 3
  // is given because the text contains a 0 byte.
  EXPECT_DEATH(json_term(std::string_view("a\0z", 3)).value().json_path_type(),
               "The term has an invalid type code");
}

}  // namespace
}  // namespace skelvan::schema
