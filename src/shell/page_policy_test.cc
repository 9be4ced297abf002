/*
 * Tests the steps that lead to a page's content-security policy: hashing a script, finding the
 * inline scripts and joining the directives. Each step is checked by itself against literal
 * values, so the policy test can use short made-up hash sources.
 */
#include "shell/page_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmo::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PagePolicyTest, HashSourcesAreTheBase64OfTheSha256) {
  // Known digests: the empty text, and the classic example of a policy hash.
  EXPECT_EQ(sha256_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(sha256_source("alert('Hello, world.');"),
            "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

TEST(PagePolicyTest, InlineScriptsAreTheScriptElementsWithoutSource) {
  struct Case {
    std::string html;
    // Views into string literals, which live for the whole program.
    std::vector<std::string_view> scripts;
  };
  const Case cases[] = {
      {"<head><script>a()</script></head>", {"a()"}},
      {"<script>\n  a();\n</script><script>b()</script>", {"\n  a();\n", "b()"}},
      {R"(<script type="module" crossorigin src="/assets/x.js"></script>)", {}},
      {R"(<script src=/x.js></script><script defer>c()</script>)", {"c()"}},
      {R"(<SCRIPT>d()</Script>)", {"d()"}},
      {R"(<script type="module">e()</script>)", {"e()"}},
      // "src" inside a value or a longer name is no source attribute.
      {R"(<script data-note="src=1" srcdoc>f()</script>)", {"f()"}},
      // A ">" inside a quoted value does not end the tag.
      {R"(<script data-x="a>b">g()</script>)", {"g()"}},
      // Commented out, or not a script element at all.
      {"<!-- <script>h()</script> --><scripts>i()</scripts>", {}},
      {"<script>unterminated()", {}},
      {"<script", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The returned views point into c.html, so they are valid only while the case lives. Comparing
    // the vectors compares the text, not the addresses.
    std::vector<std::string_view> scripts = inline_scripts(c.html);
    EXPECT_EQ(scripts, c.scripts) << c.html;
  }
}

TEST(PagePolicyTest, ThePolicyAllowsOnlyTheAppsOwnScriptsAndTheListedImages) {
  const std::vector<std::string> sources = {"'sha256-AAAA'", "'sha256-BBBB'"};
  const std::string policy = content_security_policy(sources);
  std::vector<std::string> directives;
  // Splits the policy at each "; ". For the last directive find gives npos, which min turns into
  // the policy's size; end + 2 then lies past the end and stops the loop.
  for (std::size_t at = 0; at <= policy.size();) {
    const std::size_t end = std::min(policy.find("; ", at), policy.size());
    directives.push_back(policy.substr(at, end - at));
    at = end + 2;
  }
  // ElementsAre checks number and order too, so a directive added, dropped or moved in the policy
  // must be changed here as well.
  EXPECT_THAT(directives,
              ElementsAre("default-src 'self'", "base-uri 'self'", "connect-src 'self' velmo-file:",
                          "font-src 'self' data:", "form-action 'none'", "frame-src 'none'",
                          "img-src 'self' velmo-file: data: blob: https: http:",
                          "object-src 'none'", "script-src 'self' 'sha256-AAAA' 'sha256-BBBB'",
                          "style-src 'self' 'unsafe-inline'"));
  EXPECT_THAT(inline_scripts(""), IsEmpty());
}

}  // namespace
}  // namespace velmo::shell
