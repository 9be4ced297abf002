// Costs of bit-set iteration: the live documents of a segment read in place
// from its deletes file, at several densities.
#include <benchmark/benchmark.h>

#include <random>

#include "skelvan/common/bit_set.h"

namespace {

using skelvan::common::BitSet;
using skelvan::common::ReadOnlyBitSet;
using skelvan::common::TinySetIterator;
using skelvan::common::VecWriter;

constexpr uint32_t kDocs = 1'000'000;

// A set of kDocs ids where each id is present with probability percent/100.
BitSet random_set(int percent) {
  // The constant seed gives the same set for a given percentage in each run, so timings stay
  // comparable.
  std::mt19937 rng(11);
  BitSet set = BitSet::with_max_value(kDocs);
  for (uint32_t id = 0; id < kDocs; ++id) {
    if (static_cast<int>(rng() % 100) < percent) set.insert(id);
  }
  return set;
}

// Passes the set through its serialized form in memory, so no file access enters the timings.
ReadOnlyBitSet serialized(const BitSet& set) {
  VecWriter out;
  (void)set.serialize(out);
  return *ReadOnlyBitSet::open(skelvan::ownedbytes::OwnedBytes::from_vec(out.take()));
}

// The set is built before the timed loop. Summing the ids and passing the sum to DoNotOptimize
// keeps the compiler from dropping the iteration.
void BM_ReadOnlyBitSetIter(benchmark::State& state) {
  const ReadOnlyBitSet set = serialized(random_set(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t id : set.iter()) sum += id;
    benchmark::DoNotOptimize(sum);
  }
  // Counts ids present, not ids scanned: at 1 percent, about 10,000 per iteration.
  state.SetItemsProcessed(state.iterations() * set.len());
}
BENCHMARK(BM_ReadOnlyBitSetIter)->Arg(1)->Arg(50)->Arg(99);

// Walks the same sets as BM_ReadOnlyBitSetIter, but one 64-id bucket at a time on the in-memory
// BitSet. Bit 5 of bucket 3 is id 3 * 64 + 5 = 197.
void BM_BitSetTinySetIter(benchmark::State& state) {
  const BitSet set = random_set(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    uint64_t sum = 0;
    std::optional<uint32_t> bucket = set.first_non_empty_bucket(0);
    while (bucket) {
      TinySetIterator bits(set.tinyset(*bucket));
      while (auto bit = bits.next()) sum += *bucket * 64 + *bit;
      // The search includes its starting bucket, so without the + 1 it would find the same one
      // forever.
      bucket = set.first_non_empty_bucket(*bucket + 1);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * set.len());
}
BENCHMARK(BM_BitSetTinySetIter)->Arg(1)->Arg(50)->Arg(99);

// Only open and len are timed; the half-full set is serialized once beforehand, and throughput is
// reported against its serialized size.
void BM_ReadOnlyBitSetOpen(benchmark::State& state) {
  VecWriter out;
  (void)random_set(50).serialize(out);
  const auto bytes = skelvan::ownedbytes::OwnedBytes::from_vec(out.take());
  for (auto _ : state) benchmark::DoNotOptimize(ReadOnlyBitSet::open(bytes)->len());
  state.SetBytesProcessed(state.iterations() * bytes.len());
}
BENCHMARK(BM_ReadOnlyBitSetOpen);

}  // namespace
