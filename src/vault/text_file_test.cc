#include "vault/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST(TextFileTest, AGivenBufferHoldsTheTextWhateverItHeldOrHowLargeItIs) {
  velmo::testing::ScratchFolder dir;
  const std::string text(5'000, 'z');
  dir.write("note.md", text);
  struct Case {
    size_t capacity;
    std::string held;
  } cases[] = {{0, ""}, {100, "old"}, {5'001, std::string(5'001, 'o')}, {50'000, "old"}};
  for (const Case& c : cases) {
    std::string buffer = c.held;
    buffer.reserve(c.capacity);
    const char* memory = buffer.data();
    const size_t capacity = buffer.capacity();
    const int fd = ::open((dir.path() / "note.md").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto read = read_text_fd(fd, text.size(), std::move(buffer));
    ::close(fd);
    ASSERT_TRUE(read.has_value()) << c.capacity;
    EXPECT_EQ(*read, text) << c.capacity;
    // A buffer with room for the text and the byte past it is read into.
    if (capacity > text.size()) {
      EXPECT_EQ(read->data(), memory) << c.capacity;
    }
  }
}

TEST(TextFileTest, ASizeHintThatIsWrongStillReadsTheWholeFile) {
  velmo::testing::ScratchFolder dir;
  const std::string text(5'000, 'y');
  dir.write("note.md", text);
  // The exact size ends after one read; a hint that is short or long, or a
  // read from inside the file, still goes to the end.
  for (const size_t hint : {size_t{0}, size_t{1}, size_t{4'095}, size_t{4'999}, size_t{5'000},
                            size_t{5'001}, size_t{20'000}}) {
    for (const off_t offset : {off_t{0}, off_t{1}}) {
      const int fd = ::open((dir.path() / "note.md").c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::lseek(fd, offset, SEEK_SET), offset);
      EXPECT_EQ(read_text_fd(fd, hint), text.substr(static_cast<size_t>(offset)))
          << hint << " from " << offset;
      ::close(fd);
    }
  }
}

}  // namespace
}  // namespace velmo::vault
