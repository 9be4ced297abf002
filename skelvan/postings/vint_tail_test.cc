// A tail encoded in place writes what one VInt per value writes, after the
// bytes already held, whatever the room it made and however the held bytes
// grew to make it.
#include "skelvan/postings/vint_tail.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "skelvan/common/vint.h"
#include "skelvan/postings/packed_block.h"

namespace skelvan::postings {
namespace {

TEST(VIntTailTest, WritesOneVIntPerValueAfterTheHeldBytes) {
  std::mt19937 rng(11);
  // Values at each byte count's edges, and random ones of every width.
  const std::vector<uint32_t> edges = {0,        1,        0x7f,      0x80,       0x3fff,    0x4000,
                                       0x1fffff, 0x200000, 0xfffffff, 0x10000000, UINT32_MAX};
  for (const size_t held : {size_t{0}, size_t{1}, size_t{3000}}) {
    for (const size_t count : {size_t{1}, size_t{2}, kBlockLen - 1, size_t{2 * kBlockLen - 2}}) {
      std::vector<uint32_t> values;
      for (size_t i = 0; i < count; ++i) {
        values.push_back(i < edges.size() && count > 2
                             ? edges[i]
                             : static_cast<uint32_t>(rng()) >> (rng() % 32));
      }
      HeldBytes out;
      std::vector<uint8_t> expected;
      for (size_t i = 0; i < held; ++i) {
        out.push_back(static_cast<uint8_t>(i));
        expected.push_back(static_cast<uint8_t>(i));
      }
      // Room for more values than are pushed: the rest is cut back.
      VIntTail tail(out, count + 3);
      for (const uint32_t v : values) {
        tail.push(v);
        common::VInt::serialize_into_vec(v, expected);
      }
      tail.done();
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), expected)
          << held << " bytes held, " << count << " values";
    }
  }
}

}  // namespace
}  // namespace skelvan::postings
