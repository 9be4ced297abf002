/*
 * Checks the parser from outside by parsing a text and comparing the debug strings of the query
 * and of its problem list with expected ones. The string builders at the top write queries in the
 * form the query classes print, and most tests are tables of text, query and errors run through
 * expect_cases(). Where a debug string shows too little, as with boost products, weights or
 * implied-term flags, a test downcasts the query and looks at it directly. The comparison is
 * literal, so changing a debug format breaks many cases even when parsing is unchanged.
 */
#include "skelvan/query/query_parser.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "skelvan/common/date_time.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/fuzzy_term_query.h"
#include "skelvan/query/parser_test_schema.h"
#include "skelvan/query/phrase_prefix_query.h"
#include "skelvan/query/phrase_query.h"
#include "skelvan/query/range_query.h"
#include "skelvan/query/term_query.h"
#include "skelvan/query/term_set_query.h"
#include "skelvan/schema/facet.h"
#include "skelvan/schema/ip_address.h"

namespace skelvan::query {
namespace {

using namespace testing;
using schema::Term;

// Takes the term's own rendering, so a case pins down which term is built and not how terms print.
std::string tq(const Term& term) { return fmt::format("TermQuery({})", term.debug_string()); }
std::string text_tq(Field field, std::string_view text) {
  return tq(Term::from_field_text(field, text));
}
// The factor is text because the case also fixes how it prints: 3, not 3.0.
std::string boost(std::string_view inner, std::string_view factor) {
  return fmt::format("Boost(query={}, boost={})", inner, factor);
}
// The views may point at temporaries made by should() and must() in the same call, since those
// live until the end of the full expression. Storing such a list for later would leave the views
// dangling.
std::string boolean(std::initializer_list<std::string_view> clauses) {
  return fmt::format("BooleanQuery {{ subqueries: [{}] }}", fmt::join(clauses, ", "));
}
std::string should(std::string_view query) { return fmt::format("(Should, {})", query); }
std::string must(std::string_view query) { return fmt::format("(Must, {})", query); }
std::string must_not(std::string_view query) { return fmt::format("(MustNot, {})", query); }

// Keeps renderings rather than the query, so a result can be compared and printed after the query
// is gone.
struct Parsed {
  std::string query;
  std::string errors;
};

Parsed parse_with(const QueryParser& parser, std::string_view text) {
  LenientQuery parsed = parser.parse_query_lenient(text);
  return {parsed.query->debug_string(), query_parser_errors_debug(parsed.errors)};
}

// The application's parser: title boosted 3 and body, words required.
QueryParser two_field_parser() {
  QueryParser parser(parser_test_schema(), {kTitle, kBody},
                     tokenizer::TokenizerManager::with_defaults());
  parser.set_field_boost(kTitle, 3.0f);
  // A boost of 1 leaves no trace in the query: the cases expect a bare term for body beside a
  // boosted one for title.
  parser.set_field_boost(kBody, 1.0f);
  parser.set_conjunction_by_default();
  return parser;
}

// The errors default to an empty list, so a case that leaves them out asserts that its text reads
// without any problem. The text is only a view and has to point at storage that outlives the
// table, as literals do.
struct Case {
  std::string_view text;
  std::string query;
  std::string errors = "[]";
};

// Uses EXPECT so that one failing row does not hide the rows after it; the printed text tells
// which row it was.
void expect_cases(const QueryParser& parser, std::span<const Case> cases) {
  for (const Case& c : cases) {
    const Parsed got = parse_with(parser, c.text);
    EXPECT_EQ(got.query, c.query) << c.text;
    EXPECT_EQ(got.errors, c.errors) << c.text;
  }
}

// A bare word becomes one Should clause per default field, in the parser's field order.
// Conjunction works one level up: in "cat dog" both words are Must, yet each word may match in
// either field.
TEST(QueryParserTest, DefaultFieldsRolesAndBoosts) {
  const std::string cat =
      boolean({should(boost(text_tq(kTitle, "cat"), "3")), should(text_tq(kBody, "cat"))});
  const std::string dog =
      boolean({should(boost(text_tq(kTitle, "dog"), "3")), should(text_tq(kBody, "dog"))});
  // In "title:cat^2" the field's boost stays inside and the written one goes outside, as two
  // nodes. An exclusion alone would match nothing, so AllQuery is added and the problem listed. In
  // the last row, position 19 counts from 0: fourteen characters of -nosuchfield:x, a space and
  // four of -cat come before the parenthesis.
  const Case cases[] = {
      {"", "EmptyQuery"},
      {" \t ", "EmptyQuery"},
      {"Cat", cat},
      {"cat dog", boolean({must(cat), must(dog)})},
      {"cat OR dog", boolean({should(cat), should(dog)})},
      {"+cat -dog", boolean({must(cat), must_not(dog)})},
      // Only an exclusion: every document but those.
      {"-cat", boolean({must_not(cat), should("AllQuery")}), "[AllButQueryForbidden]"},
      {"NOT cat^2", boost(boolean({must_not(cat), should("AllQuery")}), "2"),
       "[AllButQueryForbidden]"},
      {"cat^1", cat},
      {"cat^2.5", boost(cat, "2.5")},
      {"title:cat", boost(text_tq(kTitle, "cat"), "3")},
      {"title:cat^2", boost(boost(text_tq(kTitle, "cat"), "3"), "2")},
      {"*", "AllQuery"},
      {"body:(cat dog)", boolean({must(text_tq(kBody, "cat")), must(text_tq(kBody, "dog"))})},
      // Text the analyzer reduces to no token searches nothing and is no error.
      {"!!!", "EmptyQuery"},
      {"!!! cat", boolean({must(cat)})},
      {"(!!!)^2", boost("EmptyQuery", "2")},
      // A query whose every part failed is empty, not everything.
      {"!!! ???", "EmptyQuery"},
      {"nosuchfield:x other:y", "EmptyQuery",
       R"([FieldDoesNotExist("nosuchfield"), FieldDoesNotExist("other")])"},
      {"!!! -cat", boolean({must_not(cat), should("AllQuery")}), "[AllButQueryForbidden]"},
      // Syntax problems come first, then the fields', then the exclusion rule's.
      {"-nosuchfield:x -cat)", boolean({must_not(cat), should("AllQuery")}),
       R"([SyntaxError("unparsed end of query at position 19"), )"
       R"(FieldDoesNotExist("nosuchfield"), AllButQueryForbidden])"},
  };
  expect_cases(two_field_parser(), cases);
}

TEST(QueryParserTest, DisjunctionByDefault) {
  // Conjunction is left at its initial off, so words given no role become Should. With a single
  // default field a lone word is the bare term, with no boolean around it.
  QueryParser parser(parser_test_schema(), {kBody}, tokenizer::TokenizerManager::with_defaults());
  const Case cases[] = {
      {"cat dog", boolean({should(text_tq(kBody, "cat")), should(text_tq(kBody, "dog"))})},
      {"cat -dog", boolean({should(text_tq(kBody, "cat")), must_not(text_tq(kBody, "dog"))})},
      {"cat", text_tq(kBody, "cat")},
  };
  expect_cases(parser, cases);
}

TEST(QueryParserTest, NoDefaultField) {
  // With nowhere to search, a bare word drops out and is reported. In the second case the
  // remaining clause keeps its boolean of one, unlike a word parsed alone.
  QueryParser parser(parser_test_schema(), {}, tokenizer::TokenizerManager::with_defaults());
  const Case cases[] = {
      {"cat", "EmptyQuery", "[NoDefaultFieldDeclared]"},
      {"cat body:dog", boolean({should(text_tq(kBody, "dog"))}), "[NoDefaultFieldDeclared]"},
  };
  expect_cases(parser, cases);
}

TEST(QueryParserTest, PhrasesAndPrefixes) {
  QueryParser parser(parser_test_schema(), {kTitle, kNoPos},
                     tokenizer::TokenizerManager::with_defaults());
  // The positions are token offsets, counted from 0. Since nopos drops out, one field is left and
  // the phrase comes back without a boolean around it.
  const std::string big_cat_title =
      fmt::format("PhraseQuery {{ field: Field(0), phrase_terms: [(0, {}), (1, {})], slop: 0 }}",
                  Term::from_field_text(kTitle, "big").debug_string(),
                  Term::from_field_text(kTitle, "cat").debug_string());
  // Punctuation takes up no offset and a repeated word keeps its own: "the big, big cat" fills 0
  // to 3. Under a star the last word becomes the prefix, here ca at offset 1, and needs at least
  // one whole word before it. An empty phrase is no problem by itself, but a phrase of dots with a
  // star is one.
  const Case cases[] = {
      // The field without positions cannot take the phrase; the other still searches.
      {"\"big cat\"", big_cat_title, R"([FieldDoesNotHavePositionsIndexed("nopos")])"},
      {"title:'the big, big cat'~2",
       fmt::format("PhraseQuery {{ field: Field(0), phrase_terms: [(0, {}), (1, {}), (2, {}), "
                   "(3, {})], slop: 2 }}",
                   Term::from_field_text(kTitle, "the").debug_string(),
                   Term::from_field_text(kTitle, "big").debug_string(),
                   Term::from_field_text(kTitle, "big").debug_string(),
                   Term::from_field_text(kTitle, "cat").debug_string())},
      {"title:\"big ca\"*",
       fmt::format("PhrasePrefixQuery {{ field: Field(0), phrase_terms: [(0, {})], prefix: (1, "
                   "{}), max_expansions: 50 }}",
                   Term::from_field_text(kTitle, "big").debug_string(),
                   Term::from_field_text(kTitle, "ca").debug_string())},
      {"title:\"cat\"*", "EmptyQuery",
       R"([PhrasePrefixRequiresAtLeastTwoTerms { phrase: "cat", tokenizer: "default" }])"},
      {"title:\"...\"*", "EmptyQuery",
       R"([PhrasePrefixRequiresAtLeastTwoTerms { phrase: "...", tokenizer: "default" }])"},
      {"title:\"\"", "EmptyQuery"},
      // The raw analyzer keeps the whole text as one term.
      {"tag:\"Big Cat\"", text_tq(kTag, "Big Cat")},
  };
  expect_cases(parser, cases);
}

// Each field type's reading of a word, compared by the term it builds.
TEST(QueryParserTest, WordsOfEachFieldType) {
  // Both results are dereferenced unchecked, so pass only texts known to be valid dates within
  // range.
  const auto date = [](std::string_view text) {
    return *common::DateTime::from_utc(*common::parse_rfc3339(text));
  };
  // The bytes that the base64 text Zm9v encodes: four characters stand for three bytes.
  const std::vector<uint8_t> foo = {'f', 'o', 'o'};
  struct TermCase {
    std::string_view text;
    Term term;
  };
  // In the first date, 03:04:05.9 at +01:00 is 02:04:05.9 in UTC, and the fraction is dropped
  // rather than rounded up. An escaped slash belongs to its facet segment, so /a\/b/c has the two
  // segments a/b and c. An empty quoted blob is a term of no bytes, not an empty query.
  const TermCase cases[] = {
      {"count:5", Term::from_field_u64(kCount, 5)},
      {"count:+5", Term::from_field_u64(kCount, 5)},
      {"count:18446744073709551615", Term::from_field_u64(kCount, UINT64_MAX)},
      {"delta:-5", Term::from_field_i64(kDelta, -5)},
      {"delta:+7", Term::from_field_i64(kDelta, 7)},
      {"ratio:2.5", Term::from_field_f64(kRatio, 2.5)},
      {"ratio:-1e3", Term::from_field_f64(kRatio, -1000.0)},
      {"flag:true", Term::from_field_bool(kFlag, true)},
      {"flag:false", Term::from_field_bool(kFlag, false)},
      // Converted to UTC and cut to whole seconds, as dates are indexed.
      {"created:2024-01-02T03:04:05.9+01:00",
       Term::from_field_date(kCreated, date("2024-01-02T02:04:05Z"))},
      {"created:'2024-01-02 03:04:05Z'",
       Term::from_field_date(kCreated, date("2024-01-02T03:04:05Z"))},
      {"addr:10.0.0.1", Term::from_field_ip_addr(kAddr, schema::ipv4_mapped(10, 0, 0, 1))},
      {"addr:'::1'", Term::from_field_ip_addr(kAddr, schema::Ipv6Address{0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                         0, 0, 0, 0, 0, 0, 1})},
      {"folder:/work", Term::from_facet(kFolder, schema::Facet::from_path({"work"}))},
      {R"(folder:/a\/b/c)", Term::from_facet(kFolder, schema::Facet::from_path({"a/b", "c"}))},
      {"folder:/", Term::from_facet(kFolder, schema::Facet::root())},
      {"blob:Zm9v", Term::with_bytes_and_field_and_payload(schema::Type::kBytes, kBlob, foo)},
      {"blob:''", Term::with_bytes_and_field_and_payload(schema::Type::kBytes, kBlob, {})},
  };
  // The boosts of title and body do not show here, because each text names another field, and such
  // a field counts 1.
  const QueryParser parser = two_field_parser();
  for (const TermCase& c : cases) {
    const Parsed got = parse_with(parser, c.text);
    EXPECT_EQ(got.query, tq(c.term)) << c.text;
    EXPECT_EQ(got.errors, "[]") << c.text;
  }
}

TEST(QueryParserTest, WordsAFieldCannotRead) {
  // The integers sit one step past the limits: 18446744073709551616 is the unsigned maximum plus
  // one, and -9223372036854775809 the signed minimum minus one. A minus on the unsigned field is a
  // bad digit, not an underflow. In Zm9v!!!! the first four characters decode, so the fault is at
  // byte 4, with 33 the code of the exclamation mark. The date in 9999 is well formed but outside
  // the range held.
  const Case cases[] = {
      {"count:-5", "EmptyQuery", "[ExpectedInt(InvalidDigit)]"},
      {"count:5.0", "EmptyQuery", "[ExpectedInt(InvalidDigit)]"},
      {"count:18446744073709551616", "EmptyQuery", "[ExpectedInt(PosOverflow)]"},
      {"count:''", "EmptyQuery", "[ExpectedInt(Empty)]"},
      {"delta:-9223372036854775809", "EmptyQuery", "[ExpectedInt(NegOverflow)]"},
      {"ratio:abc", "EmptyQuery", "[ExpectedFloat(Invalid)]"},
      {"ratio:''", "EmptyQuery", "[ExpectedFloat(Empty)]"},
      {"flag:True", "EmptyQuery", "[ExpectedBool(ParseBoolError)]"},
      {"flag:1", "EmptyQuery", "[ExpectedBool(ParseBoolError)]"},
      {"created:yesterday", "EmptyQuery", "[DateFormatError(InvalidFormat)]"},
      {"created:2024-01-02", "EmptyQuery", "[DateFormatError(InvalidFormat)]"},
      {"created:9999-01-01T00:00:00Z", "EmptyQuery", "[DateFormatError(OutOfRange)]"},
      {"addr:010.0.0.1", "EmptyQuery", "[IpFormatError(AddrParseError(Ip))]"},
      {"addr:10.0.0.256", "EmptyQuery", "[IpFormatError(AddrParseError(Ip))]"},
      {"addr:'fe80::1%eth0'", "EmptyQuery", "[IpFormatError(AddrParseError(Ip))]"},
      {"folder:work", "EmptyQuery", R"([FacetFormatError(FacetParseError("work"))])"},
      {"blob:Zm9", "EmptyQuery", "[ExpectedBase64(InvalidLength)]"},
      {"blob:Zm9v!!!!", "EmptyQuery", "[ExpectedBase64(InvalidByte(4, 33))]"},
      {"hidden:x", "EmptyQuery", R"([FieldNotIndexed("hidden")])"},
      {"fastnum:3", "EmptyQuery", R"([FieldNotIndexed("fastnum")])"},
      {"title.sub:x", "EmptyQuery", R"([FieldDoesNotExist("title.sub")])"},
      {"nosuchfield:x", "EmptyQuery", R"([FieldDoesNotExist("nosuchfield")])"},
      {"oddtok:x", "EmptyQuery", R"([UnknownTokenizer { tokenizer: "nope", field: "oddtok" }])"},
      {"nopos:'big cat'", "EmptyQuery", R"([FieldDoesNotHavePositionsIndexed("nopos")])"},
      // One failing word leaves the others searching.
      {"count:x body:cat", boolean({must(text_tq(kBody, "cat"))}), "[ExpectedInt(InvalidDigit)]"},
  };
  expect_cases(two_field_parser(), cases);
}

TEST(QueryParserTest, JsonFields) {
  // Writes the expected bytes by hand instead of calling the parser's own term building, so a
  // change in that layout shows up here as a failure.
  const auto json_term = [](Field field, std::string_view path, schema::Type type,
                            std::span<const uint8_t> value) {
    // field id, 'j', the path, end of path 0, the inner type, the value.
    Term term = Term::with_type_and_field(schema::Type::kJson, field);
    term.append_bytes(path);
    // The length of 1 is explicit because a view made from the literal alone would stop at the NUL
    // and be empty, and the path would lose its end mark.
    term.append_bytes(std::string_view("\0", 1));
    // Needs a name because the span on the next line takes its address.
    const uint8_t code = schema::type_code(type);
    term.append_bytes(std::span(&code, 1));
    term.append_bytes(value);
    return term;
  };
  // The span points into the caller's characters, so the text must outlive its use; the calls here
  // pass literals.
  const auto str = [](std::string_view text) {
    return std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };
  // Flipping the sign bit makes signed values sort correctly when compared byte by byte: 5 then
  // starts with 128, while -1 starts with 127.
  const uint8_t five_i64[] = {0x80, 0, 0, 0, 0, 0, 0, 5};  // 5 with the sign bit flipped
  // The value is lower case although the query writes Red, because text under a JSON path passes
  // through the field's analyzer too.
  const Term color = json_term(kAttrs, "color", schema::Type::kStr, str("red"));
  const Term size_i64 = json_term(kAttrs, "size", schema::Type::kI64, five_i64);
  const Term size_str = json_term(kAttrs, "size", schema::Type::kStr, str("5"));
  // Dots expanded: the path a.b is written as the segments a and b.
  const Term flat = json_term(kFlatJson,
                              "a\x01"
                              "b",
                              schema::Type::kStr, str("x"));

  QueryParser parser(parser_test_schema(), {kBody, kAttrs},
                     tokenizer::TokenizerManager::with_defaults());
  // The plain name color resolves only because attrs is a default field here; without a JSON
  // default, an unknown name is reported as a field that does not exist. The two terms for size
  // are alternatives, so a document holding either the number or the string 5 matches.
  const Case cases[] = {
      {"attrs.color:Red", tq(color)},
      // A number is searched both as a number and as text.
      {"attrs.size:5", boolean({should(tq(size_i64)), should(tq(size_str))})},
      {"attrs.note:'big cat'",
       fmt::format("PhraseQuery {{ field: Field(12), phrase_terms: [(0, {}), (1, {})], slop: 0 }}",
                   json_term(kAttrs, "note", schema::Type::kStr, str("big")).debug_string(),
                   json_term(kAttrs, "note", schema::Type::kStr, str("cat")).debug_string())},
      // A name that is no field is a path under the default JSON field.
      {"color:red", tq(color)},
      {"flat.a.b:x", tq(flat)},
      {"flat.a:'x y'", "EmptyQuery", R"([FieldDoesNotHavePositionsIndexed("flat")])"},
  };
  expect_cases(parser, cases);
}

TEST(QueryParserTest, Ranges) {
  // Writes the bounds as the caller spells them, with each value as its bytes, highest first.
  const auto range = [](std::string_view field, std::string_view type, std::string_view lower,
                        std::string_view upper) {
    return fmt::format(
        "RangeQuery {{ field: \"{}\", value_type: {}, lower_bound: {}, upper_bound: {}, limit: "
        "None }}",
        field, type, lower, upper);
  };
  // Each side has its own bracket, so [* TO 2} leaves the start open and excludes 2. A bound that
  // cannot be read is reported and then left open: [x TO 5] still means up to 5, and with both
  // sides open the query is empty. A text bound must give exactly one token, so both big-cat and
  // the dots are refused. Text bounds are analyzed, which turns Banana into banana, whose first
  // byte is 98. The title range carries no boost, even though this parser boosts title by 3.
  const Case cases[] = {
      {"count:[1 TO 5]", range("count", "U64", "Included([0, 0, 0, 0, 0, 0, 0, 1])",
                               "Included([0, 0, 0, 0, 0, 0, 0, 5])")},
      {"count:{1 TO 5}", range("count", "U64", "Excluded([0, 0, 0, 0, 0, 0, 0, 1])",
                               "Excluded([0, 0, 0, 0, 0, 0, 0, 5])")},
      {"delta:>=-1",
       range("delta", "I64", "Included([127, 255, 255, 255, 255, 255, 255, 255])", "Unbounded")},
      {"count:[* TO 2}", range("count", "U64", "Unbounded", "Excluded([0, 0, 0, 0, 0, 0, 0, 2])")},
      {"title:[apple TO Banana]", range("title", "Str", "Included([97, 112, 112, 108, 101])",
                                        "Included([98, 97, 110, 97, 110, 97])")},
      // A fast column answers ranges on a field that is not indexed.
      {"fastnum:<3", range("fastnum", "U64", "Unbounded", "Excluded([0, 0, 0, 0, 0, 0, 0, 3])")},
      {"count:[* TO *]", "EmptyQuery"},
      {"count:[x TO 5]", range("count", "U64", "Unbounded", "Included([0, 0, 0, 0, 0, 0, 0, 5])"),
       "[ExpectedInt(InvalidDigit)]"},
      {"count:[x TO y]", "EmptyQuery", "[ExpectedInt(InvalidDigit), ExpectedInt(InvalidDigit)]"},
      {"title:[big-cat TO *]", "EmptyQuery",
       R"([UnsupportedQuery("Range query boundary cannot have multiple tokens: \"big-cat\".")])"},
      {"title:[... TO *]", "EmptyQuery",
       R"([UnsupportedQuery("Range query boundary cannot have multiple tokens: \"...\".")])"},
      {"barenum:>3", "EmptyQuery", R"([FieldNotIndexed("barenum")])"},
      {"hidden:>3", "EmptyQuery", R"([FieldNotIndexed("hidden")])"},
      {"title.x:>a", "EmptyQuery",
       R"([UnsupportedQuery("Json path is not supported for field \"title\"")])"},
      {"attrs.x:>3", "EmptyQuery",
       R"([UnsupportedQuery("Range query are not supported on json field.")])"},
      {"nosuchfield:>3", "EmptyQuery", R"([FieldDoesNotExist("nosuchfield")])"},
      {"[a TO b]", "EmptyQuery",
       R"([UnsupportedQuery("Range query need to target a specific field.")])"},
      {"oddtok:>a", "EmptyQuery", R"([UnknownTokenizer { tokenizer: "nope", field: "oddtok" }])"},
  };
  expect_cases(two_field_parser(), cases);
}

TEST(QueryParserTest, SetsAndExistence) {
  const std::string one = Term::from_field_u64(kCount, 1).debug_string();
  const std::string two = Term::from_field_u64(kCount, 2).debug_string();
  // The set holds each value once and in ascending order: 2 1 x 2 becomes 1, 2, with x reported
  // and left out. An empty list gives the same set of nothing as a list where each element fails,
  // only without problems.
  const Case cases[] = {
      {"count:IN [2 1 x 2]",
       fmt::format("TermSetQuery {{ terms_map: {{Field(4): [{}, {}]}} }}", one, two),
       "[ExpectedInt(InvalidDigit)]"},
      // Every element failed: a set of nothing, which matches nothing.
      {"count:IN [x y]", "TermSetQuery { terms_map: {} }",
       "[ExpectedInt(InvalidDigit), ExpectedInt(InvalidDigit)]"},
      {"count:IN []", "TermSetQuery { terms_map: {} }"},
      {"IN [a b]", "EmptyQuery",
       R"([UnsupportedQuery("Range query need to target a specific field.")])"},
      {"nosuchfield:IN [a]", "EmptyQuery", R"([FieldDoesNotExist("nosuchfield")])"},
      {"title:*", "EmptyQuery",
       R"([UnsupportedQuery("Range query need to target a specific field.")])"},
  };
  expect_cases(two_field_parser(), cases);
}

// A boost too large for a float, or a tower of boosts, never makes a score
// infinite: their product along a path stops at kMaxBoost.
TEST(QueryParserTest, BoostsStayFinite) {
  QueryParser parser(parser_test_schema(), {kBody}, tokenizer::TokenizerManager::with_defaults());
  // EXPECT does not stop the lambda, so a query without a boost on top returns 0 instead of
  // dereferencing null, and the comparison at the call then fails as well.
  const auto outer_boost = [&](std::string_view text) {
    LenientQuery parsed = parser.parse_query_lenient(text);
    EXPECT_TRUE(parsed.errors.empty()) << text;
    const auto* boosted = downcast_query<BoostQuery>(*parsed.query);
    EXPECT_NE(boosted, nullptr) << text;
    return boosted ? boosted->boost() : 0.0f;
  };
  // A million is exact in a float, so the comparisons below can ask for equality.
  const float max = static_cast<float>(kMaxBoost);
  // A run of 400 nines is beyond even a double, so reading the number fails before any limit could
  // be applied to its value; the result must still be the limit.
  EXPECT_EQ(outer_boost("cat^" + std::string(400, '9')), max);
  EXPECT_EQ(outer_boost("cat^99999999999999999999999999999999999999999"), max);
  // Factors below the limit pass unchanged, and 0.25 is exact in binary.
  EXPECT_EQ(outer_boost("cat^0.25"), 0.25f);

  // Nested: the product of the factors on the way down stays at kMaxBoost.
  LenientQuery nested = parser.parse_query_lenient("((cat^1000)^1000)^1000");
  // The two outer factors already give 1000 * 1000, which is the limit, so the innermost can add
  // nothing, although the written product is 10^9.
  float product = 1.0f;
  // The condition declares the downcast result and ends the walk at the first query that is no
  // boost. The pointers lead into nested, which owns the whole chain.
  for (const Query* q = nested.query.get(); const auto* b = downcast_query<BoostQuery>(*q);
       q = &b->query()) {
    EXPECT_TRUE(std::isfinite(b->boost()));
    product *= b->boost();
  }
  // Compares with a tolerance, because the product may pick up rounding on the way.
  EXPECT_FLOAT_EQ(product, max);

  // Field boosts a caller sets are made finite too.
  parser.set_field_boost(kBody, std::numeric_limits<float>::infinity());
  // The parser clamps when the boost is set, so the getter already returns the cut value.
  EXPECT_EQ(parser.field_boost(kBody), max);
  parser.set_field_boost(kBody, std::numeric_limits<float>::quiet_NaN());
  // Not a number replaces the earlier limit with the neutral 1; it is not ignored.
  EXPECT_EQ(parser.field_boost(kBody), 1.0f);
}

TEST(QueryParserTest, FuzzyFields) {
  QueryParser parser(parser_test_schema(), {kTitle, kBody},
                     tokenizer::TokenizerManager::with_defaults());
  // The settings belong to body alone, so the same word stays an exact term in title. The values
  // are prefix, distance and transposition cost, in that order.
  parser.set_field_fuzzy(kBody, FuzzySettings{true, 1, true});
  const Case cases[] = {
      {"cat", boolean({should(text_tq(kTitle, "cat")),
                       should(fmt::format("FuzzyTermQuery {{ term: {}, distance: 1, "
                                          "transposition_cost_one: true, prefix: true }}",
                                          Term::from_field_text(kBody, "cat").debug_string()))})},
  };
  expect_cases(parser, cases);
}

// The strict parse gives either the query or a single problem, never both.
TEST(QueryParserTest, StrictParseGivesTheFirstProblem) {
  const QueryParser parser = two_field_parser();
  auto ok = parser.parse_query("title:cat");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)->debug_string(), boost(text_tq(kTitle, "cat"), "3"));
  // Both words fail to read, and the one written first decides the error.
  auto bad = parser.parse_query("count:x flag:y");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().debug_string(), "ExpectedInt(InvalidDigit)");
}

// A phrase-prefix query from the parser builds its weight and describes
// itself; only its plain terms are visited.
TEST(QueryParserTest, PhrasePrefixQueryBuildsItsWeight) {
  const QueryParser parser = two_field_parser();
  const schema::Schema schema = parser_test_schema();
  LenientQuery parsed = parser.parse_query_lenient("title:'big ca'*");
  // This parser boosts title, so the phrase-prefix query may sit inside a boost; it is peeled off
  // to reach the query under test.
  const auto* boosted = downcast_query<BoostQuery>(*parsed.query);
  const Query& query = boosted ? boosted->query() : *parsed.query;
  ASSERT_NE(downcast_query<PhrasePrefixQuery>(query), nullptr);
  auto weight = query.weight(ScoringContext::disabled_from_schema(schema));
  EXPECT_TRUE(weight.has_value()) << weight.error().to_string();
  // A clone has to print the same as its source, which would reveal a member left out of the copy.
  EXPECT_EQ(query.box_clone()->debug_string(), query.debug_string());
  std::vector<std::pair<std::string, bool>> visited;
  // The terms are given last first on purpose: ca at offset 1 is still the prefix, because the
  // offset decides and not the place in the list. Only big is visited, with true for needing
  // positions.
  PhrasePrefixQuery::new_with_offset(
      {{1, Term::from_field_text(kTitle, "ca")}, {0, Term::from_field_text(kTitle, "big")}})
      .query_terms([&](const Term& term, bool positions) {
        visited.emplace_back(std::string(*term.as_str()), positions);
      });
  EXPECT_EQ(visited, (std::vector<std::pair<std::string, bool>>{{"big", true}}));
}

// A field's implied-terms rule is asked about its exact phrases only, sees
// their terms in token order with their offsets, and its flags reach the
// phrase query; other fields, slops and prefixes keep plain phrases.
TEST(QueryParserTest, ImpliedTermsRuleFlagsExactPhrasesOfItsField) {
  QueryParser parser(parser_test_schema(), {kTitle}, tokenizer::TokenizerManager::with_defaults());
  // Records one entry per call of the rule. The rule holds it by reference, so it is cleared
  // before each parse to keep only the calls of that parse.
  std::vector<std::vector<std::pair<uint64_t, std::string>>> asked;
  parser.set_field_implied_terms(kTitle, [&](std::span<const PhraseTerm> terms) {
    std::vector<std::pair<uint64_t, std::string>> seen;
    for (const auto& [offset, term] : terms) seen.emplace_back(offset, *term.as_str());
    asked.push_back(seen);
    // The middle term of three; "never" phrases get no flags at all.
    if (seen.front().second == "never") return std::vector<bool>{};
    // One flag per term, as the rule's contract asks. For two terms all stay false, and the phrase
    // is then expected to report no flags at all, the same as for an empty answer.
    std::vector<bool> flags(terms.size(), false);
    if (terms.size() == 3) flags[1] = true;
    return flags;
  });
  using Seen = std::vector<std::pair<uint64_t, std::string>>;
  // The asked list has one entry per call, so an empty one asserts that the rule was not
  // consulted.
  struct RuleCase {
    std::string_view text;
    std::vector<Seen> asked;
    std::vector<bool> implied;  // of the phrase built; empty for none
  };
  // Only the first case ends with flags. The next two ask the rule and get nothing implied, while
  // the slop and the other field must not reach the rule at all.
  const std::vector<RuleCase> cases = {
      {"\"red big cat\"", {{{0, "red"}, {1, "big"}, {2, "cat"}}}, {false, true, false}},
      {"\"red cat\"", {{{0, "red"}, {1, "cat"}}}, {}},
      {"\"never big cat\"", {{{0, "never"}, {1, "big"}, {2, "cat"}}}, {}},
      {"\"red big cat\"~1", {}, {}},
      {"body:\"red big cat\"", {}, {}},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.text);
    asked.clear();
    LenientQuery parsed = parser.parse_query_lenient(c.text);
    EXPECT_EQ(asked, c.asked);
    // With one default field and no boosts the phrase is the outermost query, so it can be
    // downcast without unwrapping.
    const auto* phrase = downcast_query<PhraseQuery>(*parsed.query);
    ASSERT_NE(phrase, nullptr) << parsed.query->debug_string();
    EXPECT_EQ(phrase->implied_terms(), c.implied);
  }
  asked.clear();
  // The star makes the last word a prefix, so the rule is passed over even though this is a
  // three-word phrase of its own field.
  LenientQuery prefix = parser.parse_query_lenient("\"red big ca\"*");
  EXPECT_NE(downcast_query<PhrasePrefixQuery>(*prefix.query), nullptr);
  EXPECT_TRUE(asked.empty());

  // An empty rule takes the field's rule away.
  parser.set_field_implied_terms(kTitle, nullptr);
  // Removal has to give a null pointer, not a pointer to an empty function, so that callers can
  // test the pointer alone.
  EXPECT_EQ(parser.field_implied_terms(kTitle), nullptr);
  LenientQuery plain = parser.parse_query_lenient("\"red big cat\"");
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(downcast_query<PhraseQuery>(*plain.query)->implied_terms().empty());
}

// These conditions are duties of the code that builds the queries, and breaking them ends the
// process. A person's text does not get that far: a phrase of one token becomes a term query, and
// a prefix phrase that is too short is listed as a problem.
TEST(QueryParserDeathTest, PhrasesNeedTermsOfOneField) {
  // EXPECT_DEATH runs the statement in a child process and matches the message as a pattern
  // against its error output. Two terms are the least a phrase can have.
  EXPECT_DEATH(PhraseQuery::new_with_offset_and_slop({{0, Term::from_field_text(kTitle, "a")}}, 0),
               "A phrase query is required to have strictly more than one term.");
  EXPECT_DEATH(
      PhraseQuery::new_with_offset_and_slop(
          {{0, Term::from_field_text(kTitle, "a")}, {1, Term::from_field_text(kBody, "b")}}, 0),
      "All terms from a phrase query must belong to the same field");
  // The limit is lower here than for plain phrases: one term is enough, as it can serve as the
  // prefix.
  EXPECT_DEATH(PhrasePrefixQuery::new_with_offset({}),
               "A phrase prefix query is required to have at least one term.");
}

}  // namespace
}  // namespace skelvan::query
