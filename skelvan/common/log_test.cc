// The log hands records to the installed sink, and the default sink comes
// back when the installed one is removed.
#include "skelvan/common/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace skelvan::common {
namespace {

struct Record {
  LogLevel level;
  std::string target;
  std::string message;
};
std::vector<Record> records;

void capture(LogLevel level, std::string_view target, std::string_view message) {
  records.push_back({level, std::string(target), std::string(message)});
}

TEST(LogTest, RecordsReachTheInstalledSinkUntilItIsRemoved) {
  records.clear();
  EXPECT_EQ(set_log_sink(capture), nullptr);
  log(LogLevel::kWarn, "skelvan::a", "first");
  log(LogLevel::kDebug, "skelvan::b", "second");
  EXPECT_EQ(set_log_sink(nullptr), capture);
  log(LogLevel::kDebug, "skelvan::c", "dropped by the default sink");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, LogLevel::kWarn);
  EXPECT_EQ(records[0].target, "skelvan::a");
  EXPECT_EQ(records[0].message, "first");
  EXPECT_EQ(records[1].level, LogLevel::kDebug);
  EXPECT_EQ(records[1].message, "second");
}

}  // namespace
}  // namespace skelvan::common
