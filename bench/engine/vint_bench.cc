// Costs of the engine's variable-length integers: encoding into a vector and
// decoding from a byte cursor, over values shaped like postings deltas.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "skelvan/common/vint.h"

namespace {

using skelvan::common::read_u32_vint;
using skelvan::common::VInt;

// `count` values whose bit widths follow `max_bits` uniformly: small deltas
// dominate postings, larger ones appear in offsets.
std::vector<uint64_t> values(size_t count, int max_bits) {
  // The fixed seed gives the encoding and decoding benchmarks the same values for the same width.
  std::mt19937_64 rng(42);
  std::vector<uint64_t> v(count);
  for (auto& x : v) {
    // The width is drawn first, from 1 to max_bits, and the value is then masked to it. With 3
    // bits the mask is 7 and the value lies in 0 to 7. Drawing values directly from the full range
    // would make nearly all of them large.
    const int bits = static_cast<int>(rng() % max_bits) + 1;
    // A 64-bit width has its own case because shifting a 64-bit integer by 64 is undefined.
    x = rng() & ((bits == 64) ? ~uint64_t{0} : ((uint64_t{1} << bits) - 1));
  }
  return v;
}

// Appends the encodings back to back with nothing between them, so they can only be read from the
// front, one after another.
std::vector<uint8_t> encoded(const std::vector<uint64_t>& v) {
  std::vector<uint8_t> out;
  for (uint64_t x : v) VInt::serialize_into_vec(x, out);
  return out;
}

void BM_VIntEncode(benchmark::State& state) {
  const auto input = values(4096, static_cast<int>(state.range(0)));
  std::vector<uint8_t> out;
  // Room for the longest encoding of every value is reserved up front, and clear() keeps it, so
  // the timed loop never reallocates.
  out.reserve(input.size() * VInt::kMaxBytes);
  for (auto _ : state) {
    out.clear();
    for (uint64_t x : input) VInt::serialize_into_vec(x, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * input.size());
  // After the loop `out` holds one pass's bytes, and every pass writes the same number.
  state.SetBytesProcessed(state.iterations() * out.size());
}
BENCHMARK(BM_VIntEncode)->Arg(7)->Arg(14)->Arg(32)->Arg(64);

void BM_VIntDecode(benchmark::State& state) {
  const auto input = values(4096, static_cast<int>(state.range(0)));
  const auto bytes = encoded(input);
  for (auto _ : state) {
    // The cursor is only a view: each read moves its start forward until it is empty, while
    // `bytes` stays whole for the next pass.
    std::span<const uint8_t> cursor(bytes);
    uint64_t sum = 0;
    while (!cursor.empty()) sum += *VInt::deserialize_u64(cursor);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * input.size());
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_VIntDecode)->Arg(7)->Arg(14)->Arg(32)->Arg(64);

void BM_ReadU32VInt(benchmark::State& state) {
  const auto input = values(4096, static_cast<int>(state.range(0)));
  const auto bytes = encoded(input);
  for (auto _ : state) {
    std::span<const uint8_t> cursor(bytes);
    uint64_t sum = 0;
    while (!cursor.empty()) sum += *read_u32_vint(cursor);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * input.size());
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
// Stops at 32 bits, as the function under test reads 32-bit values.
BENCHMARK(BM_ReadU32VInt)->Arg(7)->Arg(14)->Arg(32);

}  // namespace
