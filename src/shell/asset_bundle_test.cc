/*
 * Tests the bundling on real files in scratch folders and the generated source on hand-made
 * assets. The main test goes full circle: it writes files, bundles them, decodes each result with
 * decode_asset and compares it with the file on disk. The other tests cover refused folders, the
 * content type lookup and the exact text of the generated table.
 */
#include "shell/asset_bundle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "shell/page_policy.h"
#include "shell/web_assets.h"
#include "testing/scratch_folder.h"

namespace velmo::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Holds one inline script, whose hash belongs to this page alone, and one script loaded by `src`,
// which is covered by the hash of its file.
constexpr std::string_view kPage =
    "<!doctype html><script>theme()</script>"
    "<script type=\"module\" src=\"/assets/main-1.js\"></script><div id=\"root\"></div>";

// Gives decode_asset the form it takes. The compressed bytes are passed by pointer and length, so
// `asset` must outlive the result.
EmbeddedAsset as_embedded(const BundledAsset& asset) {
  return {asset.path,
          asset.content_type,
          asset.policy,
          {reinterpret_cast<const unsigned char*>(asset.brotli.data()), asset.brotli.size()},
          asset.size};
}

TEST(AssetBundleTest, BundlesEveryFileCompressedAndEachPageWithItsPolicy) {
  testing::ScratchFolder dist;
  dist.write("index.html", kPage);
  dist.write("assets/main-1.js", "main()");
  dist.write("assets/lazy-2.js", "lazy()");
  dist.write("assets/main-1.css", "body{}");
  // 3000 equal bytes, which the size check at the end expects to shrink below 100.
  dist.write("fonts/ui-400-latin.woff2", std::string(3000, 'w'));

  auto bundle = bundle_folder(dist.path());
  ASSERT_TRUE(bundle.has_value()) << bundle.error();
  std::vector<std::string> paths;
  for (const BundledAsset& asset : *bundle) paths.push_back(asset.path);
  // Byte order of the full paths, not the order of writing: "main-1.css" precedes "main-1.js", and
  // "/index.html" comes last. The indexes used below depend on it.
  EXPECT_THAT(paths, ElementsAre("/assets/lazy-2.js", "/assets/main-1.css", "/assets/main-1.js",
                                 "/fonts/ui-400-latin.woff2", "/index.html"));

  const BundledAsset& page = bundle->back();
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  // The page runs its inline script and every script file, nothing else.
  EXPECT_THAT(page.policy,
              HasSubstr("script-src 'self' " + sha256_source("theme()") + " " +
                        sha256_source("lazy()") + " " + sha256_source("main()") + ";"));
  EXPECT_EQ((*bundle)[0].content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ((*bundle)[1].content_type, "text/css; charset=utf-8");
  EXPECT_EQ((*bundle)[3].content_type, "font/woff2");
  // Stops before the last asset, the only page; the others must carry an empty policy.
  for (std::size_t i = 0; i + 1 < bundle->size(); ++i) EXPECT_EQ((*bundle)[i].policy, "");

  // Every file decodes to its bytes; repetitive ones are stored smaller.
  for (const BundledAsset& asset : *bundle) {
    auto decoded = decode_asset(as_embedded(asset));
    ASSERT_TRUE(decoded.has_value()) << asset.path;
    // substr(1) drops the leading slash, turning "/index.html" back into the name it was written
    // under.
    EXPECT_EQ(*decoded, dist.read(asset.path.substr(1))) << asset.path;
  }
  EXPECT_LT((*bundle)[3].brotli.size(), 100u);
}

TEST(AssetBundleTest, RefusesAnOutputWithoutPageOrWithNamesThatAreNoPlainUrlPaths) {
  {
    testing::ScratchFolder dist;
    dist.write("assets/main.js", "main()");
    auto bundle = bundle_folder(dist.path());
    ASSERT_FALSE(bundle.has_value());
    EXPECT_THAT(bundle.error(), HasSubstr("no index.html"));
  }
  // In turn: a space, quotes, a hidden file, a file in a hidden folder, a letter outside ASCII and
  // a backslash. Each folder also has a valid index.html, so only the odd name can cause the
  // refusal.
  for (const char* odd : {"assets/a b.js", "assets/\"q\".js", ".hidden", "assets/.x/y.js",
                          "assets/caf\xc3\xa9.js", "assets/back\\slash.js"}) {
    testing::ScratchFolder dist;
    dist.write("index.html", kPage);
    dist.write(odd, "x");
    EXPECT_FALSE(bundle_folder(dist.path()).has_value()) << odd;
  }
  // A folder that does not exist is reported as an error, not as an empty bundle.
  EXPECT_FALSE(bundle_folder("/nonexistent/velmo-dist").has_value());
}

TEST(AssetBundleTest, ContentTypesFollowTheExtensionInAnyCase) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("/A.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/fonts/x.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/icon.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/data.bin"), "application/octet-stream");
  EXPECT_EQ(content_type_for("/noextension"), "application/octet-stream");
}

TEST(AssetBundleTest, TheGeneratedSourceDefinesTheTableInOrder) {
  // The bytes are no real Brotli data, since generated_source only prints them. The sizes 7 and 3
  // differ from the stored lengths 2 and 1, so mixing them up would show.
  const BundledAsset assets[] = {
      {"/a.js", "text/javascript; charset=utf-8", "", std::string("\x01\xff", 2), 7},
      {"/index.html", "text/html; charset=utf-8", "default-src 'self'", std::string("\x02"), 3},
  };
  const std::string source = generated_source(assets);
  EXPECT_THAT(source, HasSubstr("#include \"shell/web_assets.h\""));
  EXPECT_THAT(source, HasSubstr("constexpr unsigned char kAsset0[] = {\n    1,255,\n};"));
  EXPECT_THAT(source, HasSubstr("constexpr unsigned char kAsset1[] = {\n    2,\n};"));
  EXPECT_THAT(source, HasSubstr("{\"/a.js\", \"text/javascript; charset=utf-8\",\n     \"\",\n"
                                "     kAsset0, 7},\n"));
  EXPECT_THAT(source, HasSubstr("{\"/index.html\", \"text/html; charset=utf-8\",\n"
                                "     \"default-src 'self'\",\n     kAsset1, 3},\n"));
  EXPECT_THAT(source, HasSubstr("std::span<const EmbeddedAsset> embedded_assets()"));
  // Two assets use the indexes 0 and 1, so a third array would be one too many.
  EXPECT_THAT(source, Not(HasSubstr("kAsset2")));
}

}  // namespace
}  // namespace velmo::shell
