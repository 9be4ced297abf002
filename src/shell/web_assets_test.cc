// The front end as this build embedded it.
#include "shell/web_assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "shell/page_policy.h"

namespace velmo::shell {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;

TEST(WebAssetsTest, EveryEmbeddedAssetDecodesToItsSizeAndTheTableIsSorted) {
  const auto assets = embedded_assets();
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(assets.empty());
  for (std::size_t i = 0; i < assets.size(); ++i) {
    if (i > 0) {
      // Strictly less, so duplicate paths fail too; find_asset's binary search relies on the
      // order.
      EXPECT_LT(assets[i - 1].path, assets[i].path);
    }
    auto bytes = decode_asset(assets[i]);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(bytes->size(), assets[i].size) << assets[i].path;
    // Compares addresses: the lookup must return this very entry of the table, not an equal copy.
    EXPECT_EQ(find_asset(assets, assets[i].path), &assets[i]);
  }
  EXPECT_EQ(find_asset(assets, "/missing.js"), nullptr);
  // Paths match whole, leading slash included.
  EXPECT_EQ(find_asset(assets, "index.html"), nullptr);
}

TEST(WebAssetsTest, ThePageListsTheHashOfItsThemeScriptAndOfEveryScriptFile) {
  const auto assets = embedded_assets();
  const EmbeddedAsset* page = find_asset(assets, "/index.html");
  ASSERT_NE(page, nullptr);
  const std::string html = decode_asset(*page).value();
  const auto scripts = inline_scripts(html);
  ASSERT_THAT(scripts, SizeIs(1));
  EXPECT_THAT(scripts[0], HasSubstr("velmo.theme"));
  // The policy must carry the hash of the script text exactly as it stands in the decoded page.
  EXPECT_THAT(page->policy, HasSubstr(sha256_source(scripts[0])));
  int script_files = 0;
  for (const EmbeddedAsset& asset : assets) {
    if (!asset.path.ends_with(".js")) continue;
    ++script_files;
    // Hashes the decoded bytes, which are what the browser receives, not the compressed ones.
    EXPECT_THAT(page->policy, HasSubstr(sha256_source(decode_asset(asset).value()))) << asset.path;
  }
  // Without at least one script file the loop would have proved nothing.
  EXPECT_GE(script_files, 1);

  // The page loads its module and style sheet by their built names, and
  // both are in the table.
  for (const char* pattern :
       {R"re(<script type="module" crossorigin src="(/assets/[^"]+\.js)")re",
        R"re(<link rel="stylesheet" crossorigin href="(/assets/[^"]+\.css)")re"}) {
    // Holds iterators into html, which is why the page is kept in a named string; match[1] is the
    // path captured from the tag.
    std::smatch match;
    ASSERT_TRUE(std::regex_search(html, match, std::regex(pattern))) << pattern;
    EXPECT_NE(find_asset(assets, match[1].str()), nullptr) << match[1];
  }
}

TEST(WebAssetsTest, TheTwoFontFamiliesAreServedFromTheFontsFolder) {
  const auto assets = embedded_assets();
  // Six family and weight pairs in two subsets each make twelve files to find.
  for (const auto& [family, weights] :
       {std::pair<std::string, std::vector<int>>{"inter", {400, 500, 600, 700}},
        std::pair<std::string, std::vector<int>>{"jetbrains-mono", {400, 500}}}) {
    for (int weight : weights) {
      for (const char* subset : {"latin", "latin-ext"}) {
        // For example "/fonts/inter-400-latin.woff2".
        const std::string path =
            "/fonts/" + family + "-" + std::to_string(weight) + "-" + subset + ".woff2";
        const EmbeddedAsset* font = find_asset(assets, path);
        ASSERT_NE(font, nullptr) << path;
        EXPECT_EQ(font->content_type, "font/woff2");
        // A WOFF2 file begins with the signature "wOF2", so this checks the content itself and not
        // just the recorded type.
        EXPECT_TRUE(decode_asset(*font).value().starts_with("wOF2")) << path;
      }
    }
  }
}

}  // namespace
}  // namespace velmo::shell
