/*
 * Checks JSON-path terms byte by byte, from the field id to the last value byte, so that a change
 * of the stored layout fails here even if writing and reading still agree. The writer tests close
 * and reopen one path; the literal tests run a table of texts through the typed reading, then the
 * text reading on the same buffer. Column names and the per-path indexing positions are checked at
 * the end. The writer borrows its term, so the tests declare the term first and can inspect it
 * directly.
 */
#include "skelvan/document/json_utils.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "skelvan/common/order_preserving.h"
#include "skelvan/document/indexing_position.h"
#include "skelvan/document/json_term_writer.h"
#include "skelvan/tokenizer/simple_tokenizer.h"

namespace skelvan::document {
namespace {

using Bytes = std::vector<uint8_t>;
using schema::Field;
using schema::Term;
using schema::Type;

// Copies the bytes out, so the result stays valid when the term is changed or destroyed, as in the
// lambda and helper below that return it from a local term.
Bytes bytes_of(const Term& term) {
  const auto bytes = term.serialized_term();
  return Bytes(bytes.begin(), bytes.end());
}

// Spells out the big-endian form apart from the code under test: the shift runs 56, 48, down to 0,
// so 258 ends in the bytes 1, 2.
Bytes be64(uint64_t v) {
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Field 2 fills the first four bytes, byte 1 stands between a and b, and byte 0 closes the path
// before the type code.
TEST(JsonTermWriterTest, TextTermFixture) {
  Term term = Term::with_capacity(100);
  JsonTermWriter writer = JsonTermWriter::from_field_and_json_path(Field(2), "a.b", false, term);
  writer.close_path_and_set_type(Type::kStr);
  writer.term().append_bytes(std::string_view("red"));
  EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 2, 'j', 'a', 0x01, 'b', 0x00, 's', 'r', 'e', 'd'}));
}

// The second value is shorter than the first on purpose: leftover bytes of "long value" would show
// up after the 'o'.
TEST(JsonTermWriterTest, ClosingAgainReplacesTypeAndValue) {
  Term term = Term::with_capacity(100);
  JsonTermWriter writer = JsonTermWriter::from_field_and_json_path(Field(1), "k", false, term);
  writer.close_path_and_set_type(Type::kStr);
  writer.term().append_bytes(std::string_view("long value"));
  writer.close_path_and_set_type(Type::kBool);
  EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 1, 'j', 'k', 0x00, 'o'}));

  // A segment pushed after a close turns the end of path back into a separator.
  writer.push_path_segment("m");
  // The reopened path has to be closed again before it is compared; this close also shows that the
  // old 'o' is gone from between k and m.
  writer.close_path_and_set_type(Type::kU64);
  EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 1, 'j', 'k', 0x01, 'm', 0x00, 'u'}));
}

// In these C++ literals "a\\.b" is the path text a\.b, whose escaped dot belongs to one segment; a
// plain a.b is already two segments before any expansion.
TEST(JsonTermWriterTest, DotExpansionMakesEscapedDotsSeparators) {
  const auto term_for = [](std::string_view path, bool expand_dots) {
    Term term = Term::with_capacity(100);
    JsonTermWriter writer =
        JsonTermWriter::from_field_and_json_path(Field(0), path, expand_dots, term);
    writer.close_path_and_set_type(Type::kStr);
    return bytes_of(term);
  };
  EXPECT_EQ(term_for("a\\.b", true), term_for("a.b", true));
  EXPECT_NE(term_for("a\\.b", false), term_for("a.b", false));
  EXPECT_EQ(term_for("a\\.b", false), (Bytes{0, 0, 0, 0, 'j', 'a', '.', 'b', 0x00, 's'}));
  // Empty segments are kept: "" is one empty segment, "a." two.
  EXPECT_EQ(term_for("", false), (Bytes{0, 0, 0, 0, 'j', 0x00, 's'}));
  // After a comes its separator, then the empty second segment adds nothing, so byte 0 follows
  // byte 1 directly.
  EXPECT_EQ(term_for("a.", false), (Bytes{0, 0, 0, 0, 'j', 'a', 0x01, 0x00, 's'}));
}

// A term built from a field and a text already has value bytes, which would end up in front of the
// path. The expected text must match part of the message printed when the program stops.
TEST(JsonTermWriterDeathTest, RefusesATermHoldingAValue) {
  Term term = Term::from_field_text(Field(0), "x");
  EXPECT_DEATH(JsonTermWriter::from_field_and_json_path(Field(0), "a", false, term),
               "term holding only its header");
}

// The term of `literal` under path a of field 2, or empty when it has no
// typed reading.
Bytes typed_term(std::string_view literal) {
  // A new term for every literal, so that no case depends on what the one before it left behind.
  Term term = Term::with_capacity(100);
  JsonTermWriter writer = JsonTermWriter::from_field_and_json_path(Field(2), "a", false, term);
  const auto typed = convert_to_fast_value_and_get_term(writer, literal);
  if (!typed) {
    // The buffer is left as the path writer made it.
    EXPECT_EQ(bytes_of(term), (Bytes{0, 0, 0, 2, 'j', 'a', 0x01}));
    return {};
  }
  // The returned term must equal the writer's own buffer, not just carry the right value.
  EXPECT_EQ(*typed, term);
  return bytes_of(*typed);
}

// The expected bytes for path a of field 2. The path here ends in byte 0, whereas the buffer of a
// literal without a reading still ends in the separator, byte 1.
Bytes typed(char code, uint64_t value) {
  return concat({{0, 0, 0, 2, 'j', 'a', 0x00, static_cast<uint8_t>(code)}, be64(value)});
}

TEST(JsonUtilsTest, TypedLiteralReadings) {
  // Seconds since the Unix epoch; the cases multiply by kSecond because date terms hold
  // nanoseconds.
  const int64_t k2024_03_01T10 = 1'709'287'200;
  const int64_t kSecond = 1'000'000'000;
  // NaN is unequal to itself as a double, so the cases compare its mapped bits. The negated one
  // has its own constant because the sign bit takes part in the mapping.
  const uint64_t kNan = f64_to_u64(std::numeric_limits<double>::quiet_NaN());
  const uint64_t kNegNan = f64_to_u64(-std::numeric_limits<double>::quiet_NaN());
  const uint64_t kInf = f64_to_u64(std::numeric_limits<double>::infinity());
  // An empty term means that no typed reading is expected. The integer cases sit on the borders:
  // the smallest i64 maps to 0, 2^63 is the first value to become u64, and 2^64 the first to
  // become a float.
  const struct {
    const char* literal;
    Bytes term;
  } cases[] = {
      {"2024-03-01T10:00:00Z", typed('d', i64_to_u64(k2024_03_01T10 * kSecond))},
      {"2024-03-01T10:00:00.9Z", typed('d', i64_to_u64(k2024_03_01T10 * kSecond))},
      {"2024-03-01T11:00:00+01:00", typed('d', i64_to_u64(k2024_03_01T10 * kSecond))},
      {"1969-12-31T23:59:59.5Z", typed('d', i64_to_u64(0))},  // toward zero
      {"5", typed('i', i64_to_u64(5))},
      {"+5", typed('i', i64_to_u64(5))},
      {"-0", typed('i', i64_to_u64(0))},
      {"-9223372036854775808", typed('i', 0)},
      {"9223372036854775808", typed('u', uint64_t{1} << 63)},
      {"+18446744073709551615", typed('u', std::numeric_limits<uint64_t>::max())},
      {"18446744073709551616", typed('f', f64_to_u64(18446744073709551616.0))},
      {"-9223372036854775809", typed('f', f64_to_u64(-9223372036854775809.0))},
      {"1.0", typed('f', f64_to_u64(1.0))},
      {"1e3", typed('f', f64_to_u64(1000.0))},
      {"-.5", typed('f', f64_to_u64(-0.5))},
      {"5.", typed('f', f64_to_u64(5.0))},
      {"+2.5E-1", typed('f', f64_to_u64(0.25))},
      {"-0.0", typed('f', f64_to_u64(-0.0))},
      {"1e400", typed('f', kInf)},
      {"1e-400", typed('f', f64_to_u64(0.0))},
      {"inf", typed('f', kInf)},
      {"-Infinity", typed('f', f64_to_u64(-std::numeric_limits<double>::infinity()))},
      {"NaN", typed('f', kNan)},
      {"-nan", typed('f', kNegNan)},
      {"true", typed('o', 1)},
      {"false", typed('o', 0)},
      // No typed reading.
      {"True", {}},
      {"+", {}},
      {"-", {}},
      {"", {}},
      {".", {}},
      {"e5", {}},
      {"1e", {}},
      {"+-5", {}},
      {"0x10", {}},
      {" 5", {}},
      {"5 ", {}},
      {"1_000", {}},
      {"nan(1)", {}},
      {"infinit", {}},
      {"2024", typed('i', i64_to_u64(2024))},
      {"2024-03-01", {}},
      // An instant beyond the nanosecond range is not a date, nor anything else.
      {"9999-12-31T23:59:59Z", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    // A literal without a reading gives an empty byte vector, which matches the {} of its case.
    EXPECT_EQ(typed_term(c.literal), c.term);
  }
}

TEST(JsonUtilsTest, TextReadingGivesOneTermPerToken) {
  Term term = Term::with_capacity(100);
  JsonTermWriter writer = JsonTermWriter::from_field_and_json_path(Field(2), "a", false, term);
  // A typed reading tried first does not disturb the text reading.
  ASSERT_TRUE(convert_to_fast_value_and_get_term(writer, "12").has_value());
  auto analyzer = tokenizer::TextAnalyzer::from_tokenizer(tokenizer::SimpleTokenizer());
  // Two spaces stand between the words, yet the second token has position 1: positions count
  // tokens, not gaps. The capital F survives, as this analyzer has no lowercasing step.
  const auto terms = set_string_and_get_terms(writer, "red  Fox", analyzer);
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0].first, 0u);
  EXPECT_EQ(bytes_of(terms[0].second), (Bytes{0, 0, 0, 2, 'j', 'a', 0x00, 's', 'r', 'e', 'd'}));
  EXPECT_EQ(terms[1].first, 1u);
  EXPECT_EQ(bytes_of(terms[1].second), (Bytes{0, 0, 0, 2, 'j', 'a', 0x00, 's', 'F', 'o', 'x'}));

  // Text without a token gives no terms, rather than one term with an empty value.
  EXPECT_TRUE(set_string_and_get_terms(writer, "  ", analyzer).empty());
}

// The expected names are split after \x01 because a hex escape takes in every hex digit that
// follows: "\x01color" would read the c as part of the escape.
TEST(JsonUtilsTest, ColumnNames) {
  EXPECT_EQ(encode_column_name("attributes", "color\\.dark", false),
            "attributes\x01"
            "color.dark");
  EXPECT_EQ(encode_column_name("attributes", "color\\.dark", true),
            "attributes\x01"
            "color\x01"
            "dark");
  EXPECT_EQ(encode_column_name("attributes", "a.b", false),
            "attributes\x01"
            "a\x01"
            "b");
  // Dots in the field name are never expanded.
  EXPECT_EQ(encode_column_name("my.field", "x", true),
            "my.field\x01"
            "x");
  // The empty path still counts as one segment, so the separator is written with nothing after it.
  EXPECT_EQ(encode_column_name("f", "", false), "f\x01");
}

// The lookup returns a reference to the stored entry, creating a zero one for a new id; the writes
// through it for id 4 must outlast a lookup of id 9.
TEST(IndexingPositionsPerPathTest, PositionsStartAtZeroAndPersistPerPath) {
  IndexingPositionsPerPath positions;
  EXPECT_EQ(positions.get_position_from_id(4), IndexingPosition{});
  positions.get_position_from_id(4).end_position = 7;
  positions.get_position_from_id(4).num_tokens = 3;
  EXPECT_EQ(positions.get_position_from_id(9), IndexingPosition{});
  EXPECT_EQ(positions.get_position_from_id(4), (IndexingPosition{3, 7}));
}

}  // namespace
}  // namespace skelvan::document
