// Random and pasted-looking texts through the whole parser: every text gives
// a query and its problems, the same ones every time, with every boost
// finite, and the query's weight is built or refused without a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <string_view>

#include "skelvan/query/boolean_query.h"
#include "skelvan/query/boost_query.h"
#include "skelvan/query/parser_test_schema.h"
#include "skelvan/query/query_parser.h"

namespace skelvan::query {
namespace {

using namespace testing;

// The largest product of boosts on the way from `query` down to a leaf.
double largest_boost_product(const Query& query) {
  // A boost multiplies its factor with the largest product beneath it, so 2 around 3 gives 6. The
  // finite check has to stand on its own: std::max below would keep its first argument when
  // compared with a NaN and so hide it.
  if (const auto* boosted = downcast_query<BoostQuery>(query)) {
    EXPECT_TRUE(std::isfinite(boosted->boost()));
    return boosted->boost() * largest_boost_product(boosted->query());
  }
  // A leaf counts as 1, and so does the floor of a boolean: clauses boosted by 0.5 alone still
  // give 1. That is enough here, because the result is only held against an upper limit.
  double largest = 1.0;
  if (const auto* boolean = downcast_query<BooleanQuery>(query)) {
    for (const auto& [occur, clause] : boolean->subqueries()) {
      largest = std::max(largest, largest_boost_product(*clause));
    }
  }
  return largest;
}

// Runs each text through one shared parser. A JSON field is among the defaults, so a name that is
// no field can also be read as a path under it, which takes the texts through more of the name
// resolution.
class QueryParserFuzzTest : public ::testing::Test {
 protected:
  QueryParserFuzzTest()
      : schema_(parser_test_schema()),
        parser_(schema_, {kTitle, kBody, kAttrs}, tokenizer::TokenizerManager::with_defaults()) {
    parser_.set_field_boost(kTitle, 3.0f);
    parser_.set_conjunction_by_default();
  }

  // States what must hold for any text at all, without knowing the right query for it. The text is
  // printed with most failures, so that a random case can be repeated by hand.
  void check(const std::string& text) {
    const LenientQuery parsed = parser_.parse_query_lenient(text);
    // ASSERT is needed because the next line dereferences the query. It leaves only check(), so
    // the caller's loop goes on to its next text.
    ASSERT_NE(parsed.query, nullptr) << text;
    const std::string debug = parsed.query->debug_string();
    EXPECT_FALSE(debug.empty());
    // The second parse must agree in query and problems, which would catch state kept between
    // calls or an order that varies from one parse to the next.
    const LenientQuery again = parser_.parse_query_lenient(text);
    EXPECT_EQ(again.query->debug_string(), debug) << text;
    EXPECT_EQ(again.errors, parsed.errors) << text;
    // Field boosts (3 at most here) apart, the text's boosts stop at kMaxBoost.
    EXPECT_LE(largest_boost_product(*parsed.query), kMaxBoost * 3.0 * (1 + 1e-6)) << text;
    // Built or refused (the types not executable yet), never a crash.
    auto weight = parsed.query->weight(ScoringContext::disabled_from_schema(schema_));
    // A refusal passes as long as its error has something to print.
    if (!weight) {
      EXPECT_FALSE(weight.error().debug_string().empty());
    }
  }

  // Must stay declared before parser_: members are initialized in declaration order, and the
  // parser is built from this schema.
  schema::Schema schema_;
  QueryParser parser_;
};

// Glues random pieces of grammar, field names and values together, so that operators and half-open
// brackets meet in orders nobody would write in a table of cases.
TEST_F(QueryParserFuzzTest, PastedLookingTexts) {
  // The space is listed twice to double its chance. The NUL piece gives its length, as a plain
  // literal would end at the NUL and be empty. Lone \xFF and \xC3 bring in bytes that are not
  // valid UTF-8 by themselves.
  static constexpr std::string_view kPieces[] = {"cat",
                                                 "Big",
                                                 "a",
                                                 " ",
                                                 " ",
                                                 "\t",
                                                 "\n",
                                                 "(",
                                                 ")",
                                                 "[",
                                                 "]",
                                                 "{",
                                                 "}",
                                                 "\"",
                                                 "'",
                                                 "\\",
                                                 ":",
                                                 "*",
                                                 "^",
                                                 "^2",
                                                 "^0.5",
                                                 "^99999999999999999999999999999999999999999999",
                                                 "~3",
                                                 "-",
                                                 "+",
                                                 "AND ",
                                                 "OR ",
                                                 "NOT ",
                                                 " TO ",
                                                 "IN [",
                                                 ">=",
                                                 "<",
                                                 ">",
                                                 "title:",
                                                 "body:",
                                                 "tag:",
                                                 "nopos:",
                                                 "count:",
                                                 "delta:",
                                                 "ratio:",
                                                 "flag:",
                                                 "created:",
                                                 "addr:",
                                                 "folder:",
                                                 "blob:",
                                                 "attrs.",
                                                 "attrs.color:",
                                                 "flat.a.b:",
                                                 "hidden:",
                                                 "fastnum:",
                                                 "oddtok:",
                                                 "barenum:",
                                                 "nosuch:",
                                                 "color:",
                                                 "a.b.c:",
                                                 "title.sub:",
                                                 "5",
                                                 "-7",
                                                 "2.5e3",
                                                 "1e999",
                                                 "true",
                                                 "True",
                                                 "2024-01-02T03:04:05Z",
                                                 "10.0.0.1",
                                                 "::1",
                                                 "/work/a",
                                                 "Zm9v",
                                                 "Zm9",
                                                 "café",
                                                 "naïve",
                                                 "日本語",
                                                 "\xC2\xA0",
                                                 "\xE2\x80\x80",
                                                 "\xF0\x9F\x98\x80",
                                                 "\xFF",
                                                 "\xC3",
                                                 std::string_view("\0", 1),
                                                 "!!!",
                                                 "...",
                                                 ",",
                                                 "`",
                                                 "#tag",
                                                 "[[link]]",
                                                 "https://x.y/z?q=1",
                                                 "*)",
                                                 "\"*",
                                                 "\"~2"};
  // The fixed seed lets a failure repeat from run to run. The distributions are left to the
  // standard library, so another library may build other texts from the same seed.
  std::mt19937 rng(36);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // The length counts pieces, not bytes. The first 1980 rounds take 0 to 20 pieces, so the empty
    // text is possible, and the last 20 rounds take up to 400.
    const int length = std::uniform_int_distribution<int>(0, round < 1980 ? 20 : 400)(rng);
    for (int i = 0; i < length; ++i) {
      // The distribution includes both of its ends, hence the minus one to stay inside the array.
      text += kPieces[std::uniform_int_distribution<size_t>(0, std::size(kPieces) - 1)(rng)];
    }
    check(text);
  }
}

// Uses bytes with no regard for grammar or encoding, to reach states that the readable pieces
// above would not.
TEST_F(QueryParserFuzzTest, RandomBytes) {
  std::mt19937 rng(3636);
  for (int round = 0; round < 1000; ++round) {
    // The size is drawn first, from 0 to 64, and the NUL filling is then overwritten byte by byte.
    std::string text(std::uniform_int_distribution<size_t>(0, 64)(rng), '\0');
    // Draws an int because the standard does not define this distribution for char types, then
    // narrows it to one byte.
    for (char& c : text) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng));
    check(text);
  }
}

// Deep nesting, long names of many dots, long runs of boosts and operators:
// each must come back, whole, in time bounded by its length.
TEST_F(QueryParserFuzzTest, HostileShapes) {
  const auto repeat = [](std::string_view piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // Each text makes one thing large: nesting depth, dots in a name, the number of clauses,
  // unclosed lists or an odd count of quotes. The second has 61 factors of a million, which
  // multiplied out would be 10^366, more than a double holds. The slop at the end is the largest
  // 32-bit unsigned value.
  const std::string texts[] = {
      repeat("(", 5000) + "cat" + repeat(")", 5000),
      repeat("(", 60) + "cat^1000000" + repeat(")^1000000", 60),
      repeat("NOT ", 2000) + "cat",
      repeat("-", 5000) + "cat",
      repeat("a.", 50000) + "b:cat",
      "attrs." + repeat("x.", 50000) + "y:cat",
      repeat("title:(", 1000) + "cat",
      repeat("cat^2 ", 300),
      repeat("count:IN [", 1000),
      repeat("\"", 2001),
      repeat("-cat ", 300),
      "title:\"" + repeat("big ", 5000) + "cat\"~4294967295",
  };
  // check() also renders, walks and destroys each query, so these steps have to bear the nesting
  // as well as the parse.
  for (const std::string& text : texts) check(text);
}

}  // namespace
}  // namespace skelvan::query
