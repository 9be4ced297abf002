/*
 * Runs JSON texts through the options reader and compares the outcome with a whole SearchOpts or
 * with the exact words of the refusal. The table loops stream the JSON into their assertions, so a
 * failure names its row. Values parsed beforehand are dumped back to text and take the same path
 * through the reader.
 */
#include "search/search_opts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace velmo::search::query {
namespace {

// Takes the options in the struct's order, folder first, while the array form starts with
// includeArchive; `{}` for an argument leaves that option unset.
SearchOpts opts(std::optional<std::string> folder, std::optional<uint64_t> limit,
                std::optional<bool> include_archive) {
  return {std::move(folder), limit, include_archive};
}

TEST(SearchOptsTest, ObjectAndArrayForms) {
  const struct {
    std::string_view json;
    SearchOpts expected;
  } cases[] = {
      {"{}", {}},
      {"null", {}},
      {R"({"folder":"Projects","limit":5,"includeArchive":true})", opts("Projects", 5, true)},
      {R"({"limit":0})", opts({}, 0, {})},
      {R"({"folder":null,"limit":null,"includeArchive":null})", {}},
      // Unknown keys are skipped, whatever they hold.
      {R"({"sort":{"by":[1,{"x":2}]},"limit":3,"x":-1.5})", opts({}, 3, {})},
      {R"([true,"Archive",7])", opts("Archive", 7, true)},
      {R"([null,null,null])", {}},
      {R"([false,null,18446744073709551615])", opts({}, UINT64_MAX, false)},
  };
  for (const auto& c : cases) {
    const auto read = read_search_opts(c.json);
    // Stops the test on a refusal, since `*read` below needs a value.
    ASSERT_TRUE(read) << c.json << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.json;
  }
}

// A limit one above UINT64_MAX no longer fits the parser's unsigned integer and arrives as a
// float, hence its message. In `[true,"a",1,2]` the fourth element sets no option but is still
// counted, so the length reported is 4.
TEST(SearchOptsTest, RefusalsSayWhy) {
  const struct {
    std::string_view json;
    std::string_view reason;
  } cases[] = {
      {R"({"limit":5,"limit":6})", "duplicate field `limit`"},
      {R"({"x":1,"x":2})", "duplicate field `x`"},
      {R"({"limit":-1})", "invalid value: integer `-1`, expected a non-negative integer"},
      {R"({"limit":2.0})", "invalid type: floating point `2.0`, expected a non-negative integer"},
      {R"({"limit":"5"})", "invalid type: string \"5\", expected a non-negative integer"},
      {R"({"limit":18446744073709551616})",
       "invalid type: floating point `18446744073709551616`, expected a non-negative integer"},
      {R"({"folder":3})", "invalid type: integer `3`, expected a string"},
      {R"({"folder":["a"]})", "invalid type: sequence, expected a string"},
      {R"({"includeArchive":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"includeArchive":{}})", "invalid type: map, expected a boolean"},
      {R"([true,"a"])", "invalid length 2, expected struct SearchOpts with 3 elements"},
      {R"([true,"a",1,2])", "invalid length 4, expected struct SearchOpts with 3 elements"},
      {R"(["a",true,1])", "invalid type: string \"a\", expected a boolean"},
      {R"("Projects")", "invalid type: string \"Projects\", expected struct SearchOpts"},
      {"5", "invalid type: integer `5`, expected struct SearchOpts"},
  };
  for (const auto& c : cases) {
    const auto read = read_search_opts(c.json);
    ASSERT_FALSE(read) << c.json;
    EXPECT_EQ(read.error(), c.reason) << c.json;
  }
}

// In `{} {}` the first object is complete; the refusal comes from the parser, which allows only
// whitespace after it.
TEST(SearchOptsTest, TextThatIsNotJson) {
  for (std::string_view json : {"", "{", "{\"limit\":}", "[1,2,3]]", "{} {}"}) {
    EXPECT_FALSE(read_search_opts(json)) << json;
  }
}

TEST(SearchOptsTest, ParsedValuesReadTheSame) {
  const auto value = nlohmann::ordered_json::parse(R"({"includeArchive":false,"folder":"F"})");
  // Equal only when the result holds a value, so a refusal fails here too.
  EXPECT_EQ(search_opts_from_json(value), opts("F", {}, false));
  EXPECT_FALSE(search_opts_from_json(nlohmann::ordered_json::parse("[1,2]")));
}

}  // namespace
}  // namespace velmo::search::query
