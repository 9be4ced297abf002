/*
 * Runs the vault's file-writing helpers against real files in a scratch folder. Besides results
 * and contents, the tests compare a folder's full listing with the names expected, which is how a
 * temporary file left behind shows up. Writers and sweep share one naming rule, a leading dot and
 * the ending ".velmo-tmp", so a name from temp_sibling can also stand for a crash leftover that
 * remove_stale_temp_files must recognise.
 */
#include "vault/atomic_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "testing/scratch_folder.h"
#include "vault/file_meta.h"
#include "vault/path_parts.h"

namespace velmo::vault {
namespace {

namespace fs = std::filesystem;

// Sorted because directory iteration has no defined order. Hidden names are included; subfolders
// are listed but not entered.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// An attribute with an empty value gives "", a missing one nullopt. A value over 256 bytes fails
// with ERANGE and also reads as nullopt.
std::optional<std::string> xattr(const fs::path& p, const char* name) {
  char buf[256];
  ssize_t n = ::getxattr(p.c_str(), name, buf, sizeof buf);
  if (n < 0) return std::nullopt;
  return std::string(buf, static_cast<size_t>(n));
}

// Support depends on the file system under the scratch folder, so it is tried on the file itself
// and the probe is taken off again.
bool xattrs_supported(const fs::path& p) {
  return ::setxattr(p.c_str(), "user.velmo.probe", "1", 1, 0) == 0 &&
         ::removexattr(p.c_str(), "user.velmo.probe") == 0;
}

class AtomicWriteTest : public ::testing::Test {
 protected:
  velmo::testing::ScratchFolder dir_;
};

TEST_F(AtomicWriteTest, TempSiblingNamesAreHiddenUniqueAndCarryThePid) {
  const auto target = dir_.path() / "Ideas.md";
  const auto t = temp_sibling(target);
  EXPECT_EQ(t.parent_path(), dir_.path());
  const std::string prefix = ".Ideas.md." + std::to_string(::getpid()) + "-";
  EXPECT_TRUE(t.filename().string().starts_with(prefix)) << t;
  EXPECT_TRUE(t.filename().string().ends_with(".velmo-tmp"));
  // The byte 0xff never occurs in UTF-8, so this target's name is not carried over and "note"
  // takes its place.
  EXPECT_EQ(temp_sibling(dir_.path() / "bad\xff.md").filename().string().substr(0, 6), ".note.");

  // Sized beforehand, so the threads fill separate halves, 0 to 999 and 1000 to 1999, with no
  // reallocation and no lock.
  std::vector<fs::path> seen(2000);
  std::thread a([&] {
    for (int i = 0; i < 1000; ++i) seen[i] = temp_sibling(target);
  });
  std::thread b([&] {
    for (int i = 1000; i < 2000; ++i) seen[i] = temp_sibling(target);
  });
  a.join();
  b.join();
  EXPECT_EQ(std::set<fs::path>(seen.begin(), seen.end()).size(), seen.size());
}

// Names at the file system's 255-byte limit, in one-, three- and four-byte
// characters: each is written, replaced and created, and the temporary
// name each would get is itself a name the system takes, well-formed,
// hidden, and one the sweep recognises.
TEST_F(AtomicWriteTest, NamesAtTheLengthLimitCanBeWritten) {
  std::string cjk;
  for (int i = 0; i < 84; ++i) cjk += "\xe6\x96\x87";  // 84 three-byte characters
  std::string emoji;
  for (int i = 0; i < 63; ++i) emoji += "\xf0\x9f\x98\x80";  // 63 four-byte characters
  // Each stem is 252 bytes (252 x 1, 84 x 3, 63 x 4) and ".md" adds three.
  const std::vector<std::string> names = {std::string(252, 'a') + ".md", cjk + ".md",
                                          emoji + ".md"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    ASSERT_EQ(name.size(), 255u);
    const fs::path target = dir_.path() / name;
    ASSERT_TRUE(write_new(target, "first").has_value());
    ASSERT_TRUE(write_atomic(target, "second").has_value());
    EXPECT_EQ(velmo::testing::read_file(target), "second");
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{name});

    // A 255-byte name leaves no room for the added dot, pid and ending, so the original must be
    // cut short. With wide characters, a cut in the middle of one would fail the UTF-8 check.
    const std::string temp = temp_sibling(target).filename().native();
    EXPECT_LE(temp.size(), 255u);
    EXPECT_TRUE(is_valid_utf8(temp)) << temp;
    EXPECT_TRUE(temp.starts_with(".") && temp.ends_with(".velmo-tmp")) << temp;
    const fs::path leftover = dir_.path() / temp;
    ASSERT_TRUE(write_synced(leftover, "crashed").has_value());
    // The access time is left alone; the modification time becomes 1,000,000 seconds after the
    // epoch, in January 1970, far past the 600-second limit.
    const struct timespec long_ago[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), long_ago, 0), 0);
    remove_stale_temp_files(dir_.path(), std::chrono::seconds(600));
    EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{name});
    // Cleared so that the next round's listing holds only its own name.
    fs::remove(target);
  }
}

TEST_F(AtomicWriteTest, ReplacementKeepsModeCarriedAttributesAndCreationDate) {
  const auto target = dir_.write("n.md", "old");
  if (!xattrs_supported(target)) GTEST_SKIP() << "no user extended attributes here";
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_EQ(::setxattr(target.c_str(), "user.xdg.tags", "red", 3, 0), 0);
  // An empty value must survive as empty, which the xattr helper tells apart from a missing one.
  ASSERT_EQ(::setxattr(target.c_str(), "user.xdg.origin.url", "", 0, 0), 0);
  ASSERT_EQ(::setxattr(target.c_str(), "user.other", "gone", 4, 0), 0);
  file_meta::set_created(target, 1'000'000);

  ASSERT_TRUE(write_atomic(target, "new").has_value());
  EXPECT_EQ(dir_.read("n.md"), "new");
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(xattr(target, "user.xdg.tags"), "red");
  EXPECT_EQ(xattr(target, "user.xdg.origin.url"), "");
  EXPECT_EQ(xattr(target, "user.other"), std::nullopt);
  EXPECT_EQ(file_meta::created_time(target), 1'000'000);
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"n.md"});
}

TEST_F(AtomicWriteTest, NewTargetGetsDefaultsAndNoTemporaryRemains) {
  const auto target = dir_.path() / "fresh.md";
  ASSERT_TRUE(write_atomic(target, "hello").has_value());
  EXPECT_EQ(dir_.read("fresh.md"), "hello");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"fresh.md"});
}

TEST_F(AtomicWriteTest, FailuresLeaveTheTargetAndNoTemporary) {
  // The rename fails: a non-empty folder stands at the target.
  dir_.write("taken/keep.md", "k");
  // A regular file cannot be renamed over a folder, so the failure comes late, when a temporary
  // already exists and has to be removed.
  auto r = write_atomic(dir_.path() / "taken", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(dir_.read("taken/keep.md"), "k");

  // The write fails: the folder does not exist.
  r = write_atomic(dir_.path() / "missing/n.md", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoKind::kNotFound);
}

TEST_F(AtomicWriteTest, WriteNewNeverReplaces) {
  const auto target = dir_.write("n.md", "original");
  auto r = write_new(target, "intruder");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoKind::kAlreadyExists);
  EXPECT_EQ(dir_.read("n.md"), "original");
  EXPECT_EQ(names_in(dir_.path()), std::vector<std::string>{"n.md"});

  ASSERT_TRUE(write_new(dir_.path() / "m.md", "made").has_value());
  EXPECT_EQ(dir_.read("m.md"), "made");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"m.md", "n.md"}));
}

TEST_F(AtomicWriteTest, RenameNoReplaceMovesOnlyToAFreeName) {
  dir_.write("a.md", "a");
  dir_.write("b.md", "b");
  auto r = rename_no_replace(dir_.path() / "a.md", dir_.path() / "b.md");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoKind::kAlreadyExists);
  EXPECT_EQ(dir_.read("a.md"), "a");
  EXPECT_EQ(dir_.read("b.md"), "b");

  ASSERT_TRUE(rename_no_replace(dir_.path() / "a.md", dir_.path() / "c.md").has_value());
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"b.md", "c.md"}));
  EXPECT_EQ(dir_.read("c.md"), "a");
  // The source has already moved to c.md and d.md is free, so only the missing source can be
  // reported.
  r = rename_no_replace(dir_.path() / "a.md", dir_.path() / "d.md");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoKind::kNotFound);
}

TEST_F(AtomicWriteTest, SweepRemovesOnlyOldLeftovers) {
  // Sets both times to now minus seconds_ago; a negative value lies in the future. A failed ASSERT
  // in here leaves only the lambda, not the test.
  const auto age = [&](const fs::path& p, time_t seconds_ago) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds_ago;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  // At least 600 seconds old by the time the sweep runs, so it goes; the next file, one second
  // younger, stays.
  age(dir_.write(".a.md.1-0.velmo-tmp", ""), 600);
  age(dir_.write(".b.md.1-1.velmo-tmp", ""), 599);
  age(dir_.write(".velmo-tmp", ""), 700);
  // Without a leading dot this is not a temporary name, so it stays however old it is.
  age(dir_.write("x.velmo-tmp", ""), 700);
  age(dir_.write(".velmo/.s.json.1-2.velmo-tmp", ""), 601);
  age(dir_.write(".future.velmo-tmp", ""), -100);
  // Name and age both fit, yet a folder is left in place.
  fs::create_directory(dir_.path() / ".folder.velmo-tmp");
  age(dir_.path() / ".folder.velmo-tmp", 700);

  remove_stale_temp_files(dir_.path(), std::chrono::seconds(600));
  EXPECT_EQ(names_in(dir_.path()),
            (std::vector<std::string>{".b.md.1-1.velmo-tmp", ".folder.velmo-tmp",
                                      ".future.velmo-tmp", ".velmo", "x.velmo-tmp"}));
  EXPECT_TRUE(names_in(dir_.path() / ".velmo").empty());
}

}  // namespace
}  // namespace velmo::vault
