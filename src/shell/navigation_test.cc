/*
 * Runs is_app_url over URLs it must accept and URLs it must refuse, printing the one that fails.
 */
#include "shell/navigation.h"

#include <gtest/gtest.h>

namespace velmo::shell {
namespace {

TEST(NavigationTest, OnlyTheAppsOwnSchemeIsAnAppUrl) {
  for (const char* url : {"velmo://localhost/index.html", "velmo://localhost/index.html?find",
                          "velmo://other-host/anything#x", "VELMO://localhost/", "velmo:"}) {
    EXPECT_TRUE(is_app_url(url)) << url;
  }
  // Near misses matter most: "velm" and "velmox" have the wrong length, "blob:velmo:" ends its
  // scheme at the first colon, and a leading space moves the colon to index 6.
  for (const char* url :
       {"https://example.com/", "http://localhost/", "file:///etc/passwd", "data:text/html,hi",
        "about:blank", "blob:velmo://localhost/1", "velmo-file://localhost/%2Fa.png",
        "velmox://localhost/", "velm://localhost/", "javascript:alert(1)", "velmo", "",
        " velmo://localhost/", "/index.html"}) {
    EXPECT_FALSE(is_app_url(url)) << url;
  }
}

}  // namespace
}  // namespace velmo::shell
