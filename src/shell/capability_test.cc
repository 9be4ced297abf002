/*
 * Pins the capability from three sides: sample calls through is_permitted, the shape of the whole
 * table through granted_services, and the URL rule through opener_may_open. The functions keep no
 * state, so the cases can run in any order.
 */
#include "shell/capability.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velmo::shell {
namespace {

// The granted cases touch each of the three windows. The refused ones each fail at a different
// step: an unknown service ("updater"), an unknown operation of a known service ("window create"),
// or an unknown window, the empty label among them.
TEST(CapabilityTest, TheWindowsMayCallWhatIsGrantedAndNothingElse) {
  struct Case {
    const char* window;
    const char* service;
    const char* operation;
    bool permitted;
  };
  const Case cases[] = {
      {"main", "window", "start-dragging", true},
      {"find", "window", "set-theme", true},
      {"capture", "events", "emit-to", true},
      {"main", "dialog", "save", true},
      {"main", "opener", "open-url", true},
      {"main", "path", "resolve-directory", true},
      {"main", "resources", "close", true},
      // Not granted: the back end's own services, paths and files through
      // the opener, new windows and web views from a page.
      {"main", "global-shortcut", "register", false},
      {"main", "updater", "check", false},
      {"main", "opener", "open-path", false},
      {"main", "opener", "reveal-item", false},
      {"main", "window", "create", false},
      {"main", "web-view", "create", false},
      {"main", "window", "set-size", false},
      // Windows other than the app's three get nothing.
      {"other", "window", "close", false},
      {"", "events", "emit", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_permitted(c.window, c.service, c.operation), c.permitted)
        << c.window << " " << c.service << " " << c.operation;
  }
}

// A repeated service would hide its second row from is_permitted, which stops at the first match.
TEST(CapabilityTest, EachServiceIsGrantedOnceWithDistinctOperations) {
  std::set<std::string> services;
  for (const GrantedService& grant : granted_services()) {
    EXPECT_TRUE(services.insert(std::string(grant.service)).second) << grant.service;
    // A set drops duplicates, so a smaller size than the span's means that an operation is listed
    // twice.
    std::set<std::string> operations(grant.operations.begin(), grant.operations.end());
    EXPECT_EQ(operations.size(), grant.operations.size()) << grant.service;
  }
  // Compares the full set of names, so granting or dropping a whole service fails here until this
  // list is changed too.
  EXPECT_EQ(services, (std::set<std::string>{"application", "dialog", "events", "image", "menu",
                                             "menu-bar-item", "opener", "path", "resources",
                                             "web-view", "window"}));
}

TEST(CapabilityTest, TheOpenerOpensWebAddressesOfTheHttpsSchemeOnly) {
  for (const char* url : {"https://example.com/", "HTTPS://example.com", "https://x"}) {
    EXPECT_TRUE(opener_may_open(url)) << url;
  }
  // Near misses count most here: the bare prefix, a single slash, and a leading space, which is
  // not trimmed.
  for (const char* url :
       {"http://example.com/", "https://", "file:///etc/passwd", "velmo-file://localhost/x",
        "javascript:alert(1)", "https:/x", "", "mailto:a@example.com", " https://example.com"}) {
    EXPECT_FALSE(opener_may_open(url)) << url;
  }
}

}  // namespace
}  // namespace velmo::shell
