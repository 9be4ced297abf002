#include "skelvan/directory/resident_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "skelvan/directory/test_util.h"

namespace skelvan::directory {
namespace {

using testing::resident_kb_of_mapping;
using testing::TempFolder;

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// A read-only shared map of a file of `pages` pages, each filled with its
// own number, every page touched so that it is resident.
class MappedFile {
 public:
  MappedFile(const TempFolder& folder, const std::string& name, size_t pages)
      : length_(pages * kPage) {
    std::string content(length_, '\0');
    for (size_t page = 0; page < pages; ++page) {
      std::memset(content.data() + page * kPage, static_cast<int>(page % 251), kPage);
    }
    folder.write(name, content);
    const int fd = ::open((folder.path() / name).c_str(), O_RDONLY | O_CLOEXEC);
    SKELVAN_CHECK(fd >= 0, "open failed");
    address_ = static_cast<uint8_t*>(::mmap(nullptr, length_, PROT_READ, MAP_SHARED, fd, 0));
    ::close(fd);
    SKELVAN_CHECK(address_ != MAP_FAILED, "mmap failed");
    EXPECT_TRUE(holds_its_content());
  }
  ~MappedFile() { ::munmap(address_, length_); }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  iovec pages(size_t first, size_t count) const {
    return {address_ + first * kPage, count * kPage};
  }
  int64_t resident_kb() const { return resident_kb_of_mapping(address_); }
  // Reads every page, bringing them back.
  bool holds_its_content() const {
    for (size_t at = 0; at < length_; ++at) {
      if (address_[at] != static_cast<uint8_t>((at / kPage) % 251)) return false;
    }
    return true;
  }

 private:
  size_t length_;     // bytes mapped
  uint8_t* address_;  // start of the map
};

// The kernel's call, and calls that refuse or stop part way, as kernels and
// filters do: whatever the batch call leaves, each range ends up dropped.
TEST(ResidentPagesTest, EveryRangeIsDroppedHoweverTheBatchCallEnds) {
  struct Case {
    std::string name;
    DropRangesCall drop_at_once;
  };
  const auto refusing = [](int error) {
    return [error](std::span<const iovec>) -> long {
      errno = error;
      return -1;
    };
  };
  // Drops the first range and half of the second, and says so.
  const DropRangesCall stops_in_the_second = [](std::span<const iovec> ranges) -> long {
    const size_t half = ranges[1].iov_len / 2;
    ::madvise(ranges[0].iov_base, ranges[0].iov_len, MADV_DONTNEED);
    ::madvise(ranges[1].iov_base, half, MADV_DONTNEED);
    return static_cast<long>(ranges[0].iov_len + half);
  };
  const std::vector<Case> cases = {
      {"the kernel's", process_madvise_dont_need},
      {"refused: no such call", refusing(ENOSYS)},
      {"refused: advice not taken", refusing(EINVAL)},
      {"refused: not permitted", refusing(EPERM)},
      {"refused: target unknown", refusing(EBADF)},
      {"stopped in the second range", stops_in_the_second},
  };
  TempFolder folder;
  const MappedFile a(folder, "a.pos", 64);
  const MappedFile b(folder, "b.pos", 32);
  const MappedFile c(folder, "c.pos", 16);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_TRUE(a.holds_its_content() && b.holds_its_content() && c.holds_its_content());
    ASSERT_GE(a.resident_kb() + b.resident_kb() + c.resident_kb(),
              static_cast<int64_t>(112 * kPage / 1024));
    const std::vector<iovec> ranges = {a.pages(0, 64), b.pages(0, 32), c.pages(0, 16)};
    release_resident_ranges(ranges, test.drop_at_once);
    EXPECT_EQ(a.resident_kb(), 0);
    EXPECT_EQ(b.resident_kb(), 0);
    EXPECT_EQ(c.resident_kb(), 0);
    EXPECT_TRUE(a.holds_its_content() && b.holds_its_content() && c.holds_its_content())
        << "pages read back from the files";
  }
}

// More ranges than one call takes go in several calls; a single range needs
// no batch at all.
TEST(ResidentPagesTest, RangesGoInBatchesOfTheMostOneCallTakes) {
  TempFolder folder;
  const size_t ranges_count = IOV_MAX + 76;
  const MappedFile file(folder, "big.pos", 2 * ranges_count);
  std::vector<iovec> every_other_page;
  for (size_t i = 0; i < ranges_count; ++i) every_other_page.push_back(file.pages(2 * i, 1));
  std::vector<size_t> batches;
  const DropRangesCall recording = [&](std::span<const iovec> ranges) {
    batches.push_back(ranges.size());
    return process_madvise_dont_need(ranges);
  };
  const int64_t before = file.resident_kb();
  release_resident_ranges(every_other_page, recording);
  EXPECT_EQ(batches, (std::vector<size_t>{IOV_MAX, 76}));
  // At least the ranges' pages went (a file system that caches the file in
  // large blocks may take their neighbours along).
  EXPECT_LE(file.resident_kb(), before - static_cast<int64_t>(ranges_count * kPage / 1024));

  batches.clear();
  release_resident_ranges(std::span(every_other_page).first(1), recording);
  release_resident_ranges({}, recording);
  EXPECT_TRUE(batches.empty());
  EXPECT_TRUE(file.holds_its_content());
}

}  // namespace
}  // namespace skelvan::directory
