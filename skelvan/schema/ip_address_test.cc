/*
 * Runs parse_ip_address over IPv4, IPv6 and malformed texts, and turns each result back into text
 * to compare it.
 */
#include "skelvan/schema/ip_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace skelvan::schema {
namespace {

// The row with an embedded NUL gives its length, 9, because a view made from the bare literal
// would stop before the NUL.
TEST(IpAddressTest, ReadsBothFamilies) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> want;  // the address's text form
  } cases[] = {
      {"10.0.0.1", "::ffff:10.0.0.1"},
      {"255.255.255.255", "::ffff:255.255.255.255"},
      {"::1", "::1"},
      {"2001:DB8::8a2e:370:7334", "2001:db8::8a2e:370:7334"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},
      {"", std::nullopt},
      {"10.0.0", std::nullopt},
      {"10.0.0.256", std::nullopt},
      {"010.0.0.1", std::nullopt},
      {" 10.0.0.1", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {std::string_view("10.0.0.1\0", 9), std::nullopt},
      {"1111:2222:3333:4444:5555:6666:7777:8888:9999:aaaa", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_ip_address(c.text);
    // Must stop the test on a mismatch, since *c.want below may be read only when it holds a
    // value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(ip_address_text(*got), *c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace skelvan::schema
