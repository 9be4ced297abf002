#include "vault/text_file.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/scratch_folder.h"

namespace velmo::vault {
namespace {

TEST(TextFileTest, ReadsWholeUtf8FilesAndRefusesEverythingElse) {
  velmo::testing::ScratchFolder dir;
  const std::string big(100'000, 'x');
  dir.write("big.md", big);
  dir.write("empty.md", "");
  dir.write("bad.md", "ok\xc3");
  std::filesystem::create_directory(dir.path() / "folder");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);

  EXPECT_EQ(read_text_file(dir.path() / "big.md"), big);
  EXPECT_EQ(read_text_file(dir.path() / "empty.md"), "");
  const struct {
    const char* name;
    IoKind kind;
    std::string text;
  } failures[] = {
      {"bad.md", IoKind::kOther, "File is not valid UTF-8"},
      {"missing.md", IoKind::kNotFound, "No such file or directory (os error 2)"},
      {"folder", IoKind::kOther, "Is a directory (os error 21)"},
  };
  for (const auto& f : failures) {
    auto r = read_text_file(dir.path() / f.name);
    ASSERT_FALSE(r.has_value()) << f.name;
    EXPECT_EQ(r.error().kind(), f.kind) << f.name;
    EXPECT_EQ(r.error().text(), f.text);
  }
  // A pipe with no writer reads as empty at once instead of blocking.
  EXPECT_EQ(read_text_file(dir.path() / "pipe"), "");
}

}  // namespace
}  // namespace velmo::vault
