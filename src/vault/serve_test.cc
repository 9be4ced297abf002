/*
 * Sends a table of URLs to respond for a small scratch vault and checks the status, headers and
 * body of each answer, then repeats a good URL with no vault open.
 */
#include "vault/serve.h"

#include <gtest/gtest.h>

#include "testing/scratch_folder.h"

namespace velmo::vault::serve {
namespace {

TEST(ServeTest, StatusTable) {
  velmo::testing::ScratchFolder dir;
  dir.write("Vault/.attachments/a b.png", "PNG");
  dir.write("Vault/Archive/photo.JPG", "JPG");
  dir.write("Vault/note.md", "# note");
  dir.write("Vault/.velmo/x.png", "hidden");
  dir.write("Vault/sub/.hid.png", "hidden");
  dir.write("outside.png", "out");
  // The link lies in the vault and has an image name, but its target is outside, so it must be
  // refused.
  std::filesystem::create_symlink(dir.path() / "outside.png", dir.path() / "Vault/link.png");
  const auto root = dir.path() / "Vault";
  const std::string v = root.string();

  // The substr(1) drops the path's own slash, so that URL starts with exactly three. The last case
  // asks for the vault folder itself.
  const struct {
    std::string url;
    int status;
    std::string_view type;
  } cases[] = {
      {v + "/.attachments/a%20b.png", 200, "image/png"},
      {"///" + v.substr(1) + "/.attachments/a%20b.png", 200, "image/png"},
      {v + "/Archive/photo.JPG", 200, "image/jpeg"},
      {v + "/note.md", 403, ""},
      {v + "/.velmo/x.png", 403, ""},
      {v + "/sub/.hid.png", 403, ""},
      {dir.path().string() + "/outside.png", 403, ""},
      {v + "/../outside.png", 403, ""},
      {v + "/link.png", 403, ""},
      {v + "/missing.png", 404, ""},
      {v + "/.attachments/a%20b.png%00.txt", 404, ""},
      {v + "/Archive/photo.JPG%00", 404, ""},
      {v, 403, ""},
  };
  for (const auto& c : cases) {
    const auto r = respond(root, c.url);
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "*");
    if (c.status == 200) {
      EXPECT_EQ(r.header("Content-Type"), c.type);
      EXPECT_FALSE(r.body.empty());
    } else {
      // The one header is the cross-origin one, so a refusal names no content type.
      EXPECT_EQ(r.headers.size(), 1u);
      EXPECT_TRUE(r.body.empty());
    }
  }
  // This URL gave 200 above; only the missing root makes the difference.
  EXPECT_EQ(respond(std::nullopt, v + "/.attachments/a%20b.png").status, 403);
}

}  // namespace
}  // namespace velmo::vault::serve
