/*
 * Exercises cutting, reading and failing on two kinds of backing: a ten-byte vector whose values
 * equal their positions, and CountingHandle, which records the calls that reach it. Because the
 * content reveals the position, a wrong offset shows up as a wrong byte. The death tests at the
 * end cover the cuts that abort, where the earlier tests cover those that return errors.
 */
#include "skelvan/common/file_slice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>

namespace skelvan::common {
namespace {

FileSlice ten_bytes() {
  std::vector<uint8_t> v(10);
  std::iota(v.begin(), v.end(), uint8_t{0});
  return FileSlice::from(std::move(v));
}

std::vector<uint8_t> read_all(const FileSlice& s) {
  auto bytes = s.read_bytes();
  EXPECT_TRUE(bytes.has_value());
  auto view = bytes->as_slice();
  return {view.begin(), view.end()};
}

// A handle that counts its reads and can be told to fail.
class CountingHandle final : public FileHandle {
 public:
  explicit CountingHandle(uint64_t len) : len_(len) {}
  uint64_t len() const override { return len_; }
  std::string debug_string() const override { return "CountingHandle"; }
  IoResult<OwnedBytes> read_bytes(uint64_t start, uint64_t end) const override {
    // Counted before the failure branch, so failed reads show up in `reads` too.
    ++reads;
    last_start = start;
    last_end = end;
    if (fail) return std::unexpected(IoError::from_errno(EIO));
    std::vector<uint8_t> v(end - start);
    // Filled from `start` upward, so each byte tells its position in the file, modulo 256.
    std::iota(v.begin(), v.end(), static_cast<uint8_t>(start));
    return OwnedBytes::from_vec(std::move(v));
  }
  // Mutable because read_bytes is const and still has to record the call.
  mutable std::atomic<int> reads{0};
  mutable uint64_t last_start = 0, last_end = 0;
  bool fail = false;

 private:
  uint64_t len_;
};

TEST(FileSlice, CutsAtTheEdges) {
  const FileSlice s = ten_bytes();
  EXPECT_EQ(s.len(), 10u);
  EXPECT_TRUE(s.slice_from(10).is_empty());
  EXPECT_TRUE(s.slice_to(0).is_empty());
  EXPECT_EQ(read_all(s.slice_to(10)), read_all(s));

  // Splitting at either edge must give an empty half and a full one, not an error.
  auto [empty_first, whole] = s.split(0);
  EXPECT_TRUE(empty_first.is_empty());
  EXPECT_EQ(whole.len(), 10u);

  auto from_end = s.split_from_end(0);
  ASSERT_TRUE(from_end.has_value());
  EXPECT_EQ(from_end->first.len(), 10u);
  EXPECT_TRUE(from_end->second.is_empty());

  // The split falls at 10 - 3 = 7, leaving positions 0 to 6 in the first part.
  auto footer = s.split_from_end(3);
  ASSERT_TRUE(footer.has_value());
  EXPECT_EQ(read_all(footer->second), (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(read_all(footer->first).size(), 7u);
  EXPECT_EQ(read_all(*s.slice_from_end(2)), (std::vector<uint8_t>{8, 9}));
}

TEST(FileSlice, SliceOfASliceReadsAtTheSumOfStarts) {
  auto handle = std::make_shared<CountingHandle>(100);
  FileSlice file(handle);
  // The range goes from 10..60 to 15..30 to 18..30, each cut being relative to the one before.
  FileSlice inner = file.slice(10, 60).slice(5, 20).slice_from(3);
  EXPECT_EQ(inner.start(), 18u);
  EXPECT_EQ(inner.end(), 30u);
  EXPECT_EQ(handle->reads.load(), 0);  // cutting reads nothing
  // Relative 1..4 on a slice starting at 18 must reach the handle as 19..22.
  auto bytes = inner.read_bytes_slice(1, 4);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(handle->last_start, 19u);
  EXPECT_EQ(handle->last_end, 22u);
  EXPECT_EQ((*bytes)[0], 19);
  EXPECT_EQ(handle->reads.load(), 1);
}

TEST(FileSlice, ASliceCanBeTheHandleOfAnotherSlice) {
  FileSlice outer = ten_bytes().slice(2, 8);
  // Here the outer slice is itself the handle, so `nested` starts at 0 and the offset 2 is added
  // only when the read passes through `outer`. Relative 1..3 thus lands on positions 3..5 of the
  // vector.
  FileSlice nested(std::make_shared<const FileSlice>(outer));
  EXPECT_EQ(nested.len(), 6u);
  EXPECT_EQ(read_all(nested.slice(1, 3)), (std::vector<uint8_t>{3, 4}));
}

TEST(FileSlice, ReadsWithinTheSlice) {
  const FileSlice s = ten_bytes();
  auto whole = s.read_bytes_slice(0, 10);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->len(), 10u);

  // One byte too many is refused outright; the read is not shortened to the 10 bytes that exist.
  auto past = s.read_bytes_slice(0, 11);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind(), IoErrorKind::kInvalidInput);
  EXPECT_EQ(past.error().text(), "end of requested range exceeds the fileslice length (11 > 10)");

  auto backwards = s.read_bytes_slice(5, 4);
  EXPECT_FALSE(backwards.has_value());

  auto async = s.read_bytes_slice_async(2, 4).get();
  ASSERT_TRUE(async.has_value());
  EXPECT_EQ((*async)[0], 2);
  // The asynchronous form has its own fixed text, without the two numbers.
  auto async_past = s.read_bytes_slice_async(0, 11).get();
  ASSERT_FALSE(async_past.has_value());
  EXPECT_EQ(async_past.error().text(), "`to` exceeds the fileslice length");
}

// An empty range is a successful read of no bytes, not an error.
TEST(FileSlice, EmptySliceReadsNothing) {
  FileSlice e = FileSlice::empty();
  EXPECT_EQ(e.len(), 0u);
  auto bytes = e.read_bytes();
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->is_empty());
}

TEST(FileSlice, LengthsFromDamagedFilesGiveErrors) {
  const FileSlice s = ten_bytes();
  auto too_long = s.split_from_end(11);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().kind(), IoErrorKind::kUnexpectedEof);
  // The largest length shows that the comparison comes before the subtraction, which would
  // otherwise wrap.
  EXPECT_FALSE(s.slice_from_end(UINT64_MAX).has_value());

  EXPECT_TRUE(s.checked_slice(3, 10).has_value());
  auto outside = s.checked_slice(3, 11);
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().kind(), IoErrorKind::kInvalidData);
  // Here `to` lies within the slice, so only the order test from > to can refuse the range.
  EXPECT_FALSE(s.checked_slice(UINT64_MAX, 2).has_value());
  EXPECT_FALSE(s.checked_slice(4, 3).has_value());
}

TEST(FileSlice, HandleErrorsPassThroughUnchanged) {
  auto handle = std::make_shared<CountingHandle>(50);
  handle->fail = true;
  FileSlice s(handle);
  auto bytes = s.slice(5, 10).read_bytes();
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error().os_code(), EIO);
  // Exactly one read: the slice neither retries nor checks the handle beforehand.
  EXPECT_EQ(handle->reads.load(), 1);
}

TEST(FileSlice, DebugForm) {
  FileSlice s = FileSlice::from({1, 2, 3}).slice(1, 3);
  // The handle prints all its bytes, and the range after them tells which part the slice covers.
  EXPECT_EQ(s.debug_string(), "FileSlice(OwnedBytes([1, 2, 3], len=3), 1..3)");
}

TEST(OwnedBytesHandle, RefusesRangesOutsideTheView) {
  OwnedBytesHandle h(OwnedBytes::copy_from(std::string_view("abc")));
  EXPECT_EQ(h.read_bytes(1, 3)->as_string_view(), "bc");
  EXPECT_EQ(h.read_bytes(2, 4).error().kind(), IoErrorKind::kInvalidInput);
  // Both positions lie inside the view, so the order test alone refuses this range.
  EXPECT_FALSE(h.read_bytes(2, 1).has_value());
}

using FileSliceDeathTest = ::testing::Test;

// Each statement runs in a child process, so the abort does not end the test run. The patterns
// tell apart which check in the cut fired.
TEST_F(FileSliceDeathTest, CallerFaultsStopTheProgram) {
  const FileSlice s = ten_bytes();
  EXPECT_DEATH(s.slice_from(11), "new start 11 is beyond the end 10");
  // The start 4 passes its own check first; the order check then stops the cut.
  EXPECT_DEATH(s.slice(4, 3), "new end 3 is before the new start 4");
  EXPECT_DEATH(s.slice_to(11), "new end 11 is beyond the end 10");
  EXPECT_DEATH(s.split(11), "split point 11 is beyond the end 10");
}

}  // namespace
}  // namespace skelvan::common
