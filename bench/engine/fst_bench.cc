// Costs of the transducer on the path of every search: building a term
// dictionary from sorted words, exact lookups and range streams over it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "corpus/dictionary_words.h"
#include "skelvan/fst/builder.h"
#include "skelvan/fst/map.h"
#include "skelvan/fst/union.h"

namespace {

using skelvan::fst::Map;
using skelvan::fst::MapBuilder;
using Bytes = std::vector<std::uint8_t>;

const std::vector<std::string>& words() { return velmo::corpus::dictionary_words(); }

// Each word gets its position in the list as its output, so the first maps to 0 and the eighth to
// 7. The keys must arrive in increasing byte order, as the builder works in one pass. Finishing it
// gives back the in-memory writer, whose bytes are then taken.
Bytes build_dictionary() {
  auto builder = MapBuilder<skelvan::common::VecWriter>::create({});
  std::uint64_t ordinal = 0;
  for (const std::string& w : words()) (void)builder->insert(w, ordinal++);
  return std::move(*builder).into_inner()->take();
}

// Built on the first call and kept until the process ends. The lookups and streams below call it
// before their loop, so the build is not timed.
const Map& dictionary() {
  static const Map kMap = *Map::from_bytes(build_dictionary());
  return kMap;
}

void BM_BuildSortedWords(benchmark::State& state) {
  // Throughput is given in bytes of key text read; the size of the result is a counter of its own.
  std::size_t key_bytes = 0;
  for (const std::string& w : words()) key_bytes += w.size();
  std::size_t fst_bytes = 0;
  for (auto _ : state) {
    Bytes bytes = build_dictionary();
    fst_bytes = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * key_bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words().size()));
  state.counters["keys"] = static_cast<double>(words().size());
  state.counters["fst_bytes"] = static_cast<double>(fst_bytes);
}
BENCHMARK(BM_BuildSortedWords)->Unit(benchmark::kMillisecond);

// A small dictionary, as a segment's path, tag or folder field has: the
// builder's fixed costs weigh here.
void BM_BuildFewWords(benchmark::State& state) {
  std::vector<std::string> few;
  // Taking every 500th word keeps the sorted order that insert needs. The 200th pick is index 199
  // * 500 = 99,500, so a list of fewer than 99,501 words gives fewer keys.
  for (std::size_t i = 0; i < words().size() && few.size() < 200; i += 500)
    few.push_back(words()[i]);
  for (auto _ : state) {
    auto builder = MapBuilder<skelvan::common::VecWriter>::create({});
    std::uint64_t ordinal = 0;
    for (const std::string& w : few) (void)builder->insert(w, ordinal++);
    Bytes bytes = std::move(*builder).into_inner()->take();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * few.size()));
}
BENCHMARK(BM_BuildFewWords);

void BM_GetRandom(benchmark::State& state) {
  const Map& map = dictionary();
  // Copies, so that short keys sit inline in one array as a caller's would.
  std::vector<std::string> order = words();
  std::shuffle(order.begin(), order.end(), std::mt19937(2));
  std::size_t i = 0;
  for (auto _ : state) {
    auto got = map.get(order[i]);
    benchmark::DoNotOptimize(got);
    if (++i == order.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GetRandom);

void BM_GetAbsent(benchmark::State& state) {
  const Map& map = dictionary();
  std::vector<std::string> keys;
  std::mt19937 rng(3);
  // Each key is a dictionary word with two letters added, so a lookup follows the whole word
  // through the transducer before it can miss. A word may be drawn more than once.
  for (int i = 0; i < 100'000; ++i) keys.push_back(words()[rng() % words().size()] + "qx");
  std::size_t i = 0;
  for (auto _ : state) {
    auto got = map.get(keys[i]);
    benchmark::DoNotOptimize(got);
    if (++i == keys.size()) i = 0;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_GetAbsent);

// A range of `state.range(0)` keys from a random lower bound, as a range or
// prefix query walks it.
void BM_RangeStream(benchmark::State& state) {
  const Map& map = dictionary();
  const auto length = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(4);
  std::int64_t items = 0;
  for (auto _ : state) {
    // The word count must be greater than the length, or the modulus is zero or wraps around. With
    // length 10 and a draw of 5 the bounds are words 5 and 14, both included: 10 keys.
    const std::size_t from = rng() % (words().size() - length);
    auto builder = map.range();
    builder.ge(words()[from]).le(words()[from + length - 1]);
    auto stream = builder.into_stream();
    while (auto item = stream.next()) {
      benchmark::DoNotOptimize(item->output);
      ++items;
    }
  }
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_RangeStream)->Arg(10)->Arg(1000);

void BM_StreamAll(benchmark::State& state) {
  const Map& map = dictionary();
  // Summed over all iterations, so it is reported without multiplying by their number.
  std::int64_t items = 0;
  for (auto _ : state) {
    auto stream = map.stream();
    while (auto item = stream.next()) {
      benchmark::DoNotOptimize(item->output);
      ++items;
    }
  }
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_StreamAll)->Unit(benchmark::kMillisecond);

// The merge of four segments' dictionaries.
void BM_UnionOfFour(benchmark::State& state) {
  std::vector<Map> parts;
  for (int p = 0; p < 4; ++p) {
    auto builder = MapBuilder<skelvan::common::VecWriter>::create({});
    // Part p takes words p, p + 3, p + 6 and so on, with the index as output. Parts 0, 1 and 2
    // share no word, but part 3 repeats part 0 from its second key on: word 3 is in both with
    // output 3, and the union has to join them.
    for (std::size_t i = p; i < words().size(); i += 3) (void)builder->insert(words()[i], i);
    parts.push_back(*Map::from_bytes(std::move(*builder).into_inner()->take()));
  }
  std::int64_t items = 0;
  for (auto _ : state) {
    skelvan::fst::OpBuilder op;
    for (const Map& m : parts) op.push(m.stream());
    auto u = op.into_union();
    while (auto item = u.next()) {
      benchmark::DoNotOptimize(item->values.data());
      ++items;
    }
  }
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_UnionOfFour)->Unit(benchmark::kMillisecond);

}  // namespace
