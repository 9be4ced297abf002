/*
 * Exercises views for sharing, lifetime, stream reads, printing and aborts on bad ranges. Several
 * tests start from iota_bytes, where a byte's value gives away its offset. Pointer comparisons
 * show that a backing is shared, which content equality alone could not, since it also accepts a
 * copy.
 */
#include "skelvan/ownedbytes/owned_bytes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>

namespace skelvan::ownedbytes {
namespace {

std::vector<uint8_t> iota_bytes(size_t n) {
  std::vector<uint8_t> v(n);
  // Element i holds i + 1, wrapping to 0 at index 255; the longest vector used here has 200 bytes,
  // so its values stay distinct.
  std::iota(v.begin(), v.end(), uint8_t{1});
  return v;
}

TEST(OwnedBytes, EmptyHasNoBytes) {
  OwnedBytes e = OwnedBytes::empty();
  EXPECT_EQ(e.len(), 0u);
  EXPECT_TRUE(e.is_empty());
  EXPECT_NE(e.data(), nullptr);
  uint8_t buf[4];
  // The early return leaves the uninitialised `buf` untouched.
  EXPECT_EQ(e.read(buf), 0u);
  EXPECT_EQ(e.debug_string(), "OwnedBytes([], len=0)");
}

TEST(OwnedBytes, SliceAndSplitShareTheBacking) {
  OwnedBytes all = OwnedBytes::from_vec(iota_bytes(6));
  OwnedBytes mid = all.slice(2, 5);
  EXPECT_EQ(mid.data(), all.data() + 2);
  EXPECT_EQ(mid, OwnedBytes::copy_from(std::vector<uint8_t>{3, 4, 5}));

  // `all` is an lvalue, so the const overload splits a copy and `all` keeps its 6 bytes for the
  // comparisons below.
  auto [left, right] = all.split(4);
  EXPECT_EQ(left.data(), all.data());
  EXPECT_EQ(right.data(), all.data() + 4);
  EXPECT_EQ(left.len(), 4u);
  EXPECT_EQ(right.len(), 2u);
}

TEST(OwnedBytes, SplitAtTheEdges) {
  OwnedBytes all = OwnedBytes::from_vec(iota_bytes(5));
  // A cut at the length itself is allowed and leaves an empty right half.
  auto [whole, none] = all.split(5);
  EXPECT_EQ(whole, all);
  EXPECT_TRUE(none.is_empty());
  auto [none2, whole2] = all.split(0);
  EXPECT_TRUE(none2.is_empty());
  EXPECT_EQ(whole2, all);
}

TEST(OwnedBytes, ViewsKeepTheBackingAlive) {
  OwnedBytes tail;
  {
    OwnedBytes all = OwnedBytes::from_vec(iota_bytes(100));
    // Once the scope closes, `tail` holds the only reference to the vector.
    tail = all.slice(90, 100);
  }
  // The original is gone; the slice still reads its bytes (ASan would object otherwise).
  EXPECT_EQ(tail[0], 91);
  EXPECT_EQ(tail[9], 100);
}

TEST(OwnedBytes, ReadAdvancesLikeAStream) {
  OwnedBytes bytes = OwnedBytes::copy_from(std::vector<uint8_t>{7, 8, 9});
  uint8_t buf[5] = {};
  EXPECT_EQ(bytes.read(buf), 3u);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(buf[2], 9);
  EXPECT_TRUE(bytes.is_empty());
  EXPECT_EQ(bytes.read(buf), 0u);

  OwnedBytes more = OwnedBytes::copy_from(std::vector<uint8_t>{1, 2, 3, 4});
  // The buffer is now the shorter side: min(3, 4) bytes are copied and the 4 remains.
  EXPECT_EQ(more.read(std::span<uint8_t>(buf, 3)), 3u);
  EXPECT_EQ(more.len(), 1u);
  EXPECT_EQ(more[0], 4);
}

TEST(OwnedBytes, DebugForm) {
  struct Case {
    size_t len;
    const char* want;
  };
  const Case cases[] = {
      {3, "OwnedBytes([1, 2, 3], len=3)"},
      {8, "OwnedBytes([1, 2, 3, 4, 5, 6, 7, 8], len=8)"},
      {9, "OwnedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9], len=9)"},
      {10, "OwnedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], len=10)"},
      {20, "OwnedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], len=20)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(OwnedBytes::from_vec(iota_bytes(c.len)).debug_string(), c.want) << c.len;
  }
  EXPECT_EQ(OwnedBytes::copy_from(std::vector<uint8_t>{255, 0}).debug_string(),
            "OwnedBytes([255, 0], len=2)");
}

TEST(OwnedBytes, FromOwnerViewsExternalMemory) {
  auto owner = std::make_shared<const std::string>("hello world");
  OwnedBytes bytes = OwnedBytes::from_owner(
      owner, std::span(reinterpret_cast<const uint8_t*>(owner->data()), owner->size()));
  EXPECT_EQ(bytes.as_string_view(), "hello world");
  // One reference is the local `owner`, the other the view's; from_owner moves its parameter, so
  // no third is left.
  EXPECT_EQ(owner.use_count(), 2);
  OwnedBytes copy = bytes;
  EXPECT_EQ(owner.use_count(), 3);
}

TEST(OwnedBytes, CopiesAreSharedAcrossThreads) {
  OwnedBytes all = OwnedBytes::from_vec(iota_bytes(200));
  std::vector<std::jthread> threads;
  std::atomic<int> sum{0};
  for (int t = 0; t < 4; ++t) {
    // Capturing `all` by value gives each thread its own view, so the shared reference count is
    // what they contend on.
    threads.emplace_back([all, t, &sum] {
      for (int i = 0; i < 1000; ++i) {
        OwnedBytes part = all.slice(t, t + 1);
        sum += part[0] == t + 1 ? 1 : 0;
      }
    });
  }
  // Destroying a jthread joins it, so all 4 * 1000 additions are done before the sum is read.
  threads.clear();
  EXPECT_EQ(sum.load(), 4000);
}

using OwnedBytesDeathTest = ::testing::Test;

// Each EXPECT_DEATH statement runs in a child process, so `bytes` still has length 5 for the next
// one. The pattern is matched against the message check_failed writes to standard error.
TEST_F(OwnedBytesDeathTest, CallerFaultsStopTheProgram) {
  OwnedBytes bytes = OwnedBytes::from_vec(iota_bytes(5));
  EXPECT_DEATH(bytes.split(6), "split point 6 beyond the length 5");
  EXPECT_DEATH(bytes.slice(3, 2), "range 3..2 out of range");
  EXPECT_DEATH(bytes.slice(0, 6), "range 0..6 out of range");
  EXPECT_DEATH(bytes.advance(6), "advance beyond the end");
  EXPECT_DEATH(bytes[5], "index out of range");
}

}  // namespace
}  // namespace skelvan::ownedbytes
