/*
 * Checks two ways of turning a JSON value into a DateTimePrecision: one tested with names, the
 * other with names and with variant indexes. Each literal goes through parse and then through the
 * reader under test. Both readers must give the same text for a wrongly capitalised name, so
 * kUnknownText is shared between the tests.
 */
#include "skelvan/json/date_time_precision_json.h"

#include <gtest/gtest.h>

namespace skelvan::json {
namespace {

using common::DateTimePrecision;

JsonValue parse(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  // A text that does not parse fails the test but lets it run on with a default JsonValue.
  return value.value_or(JsonValue());
}

constexpr std::string_view kUnknownText =
    "unknown variant `Seconds`, expected one of `seconds`, `milliseconds`, `microseconds`, "
    "`nanoseconds`";

TEST(DateTimePrecisionJson, ReadsTheFourNames) {
  EXPECT_EQ(read_date_time_precision(parse(R"("seconds")")), DateTimePrecision::kSeconds);
  EXPECT_EQ(read_date_time_precision(parse(R"("milliseconds")")), DateTimePrecision::kMilliseconds);
  EXPECT_EQ(read_date_time_precision(parse(R"("microseconds")")), DateTimePrecision::kMicroseconds);
  EXPECT_EQ(read_date_time_precision(parse(R"("nanoseconds")")), DateTimePrecision::kNanoseconds);
  EXPECT_EQ(read_date_time_precision(parse(R"("Seconds")")).error().message(), kUnknownText);
}

TEST(DateTimePrecisionJson, BufferedValuesSelectByIndexOrName) {
  EXPECT_EQ(select_buffered_date_time_precision(parse("0")), DateTimePrecision::kSeconds);
  EXPECT_EQ(select_buffered_date_time_precision(parse("3")), DateTimePrecision::kNanoseconds);
  EXPECT_EQ(select_buffered_date_time_precision(parse(R"("microseconds")")),
            DateTimePrecision::kMicroseconds);

  // The index 4, one past the last, is an invalid value, while -1 is refused as a wrong type, with
  // no mention of the index range.
  const struct {
    std::string_view text;
    std::string_view message;
  } failures[] = {
      {"4", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"("Seconds")", kUnknownText},
      {"-1", "invalid type: integer `-1`, expected variant identifier"},
      {"true", "invalid type: boolean `true`, expected variant identifier"},
      {"null", "invalid type: null, expected variant identifier"},
      {"[]", "invalid type: sequence, expected variant identifier"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.text);
    auto result = select_buffered_date_time_precision(parse(f.text));
    // Fatal, because error() may be read only when the result holds no value.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), f.message);
  }
}

}  // namespace
}  // namespace skelvan::json
