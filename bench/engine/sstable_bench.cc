// Costs of sorted-string tables, the term dictionaries of text columns and
// the column directories: writing 1,000,000 sorted keys, streaming them back
// whole or by range, and turning ordinals back into keys.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "corpus/dictionary_words.h"
#include "skelvan/common/write.h"
#include "skelvan/sstable/dictionary.h"
#include "skelvan/sstable/writer.h"

namespace {

using skelvan::common::VecWriter;
using skelvan::sstable::ByteRange;
using skelvan::sstable::Dictionary;
using skelvan::sstable::RangeSSTable;
using skelvan::sstable::VoidSSTable;
using skelvan::sstable::Writer;
using Bytes = std::vector<std::uint8_t>;

const std::vector<std::string>& words() { return velmo::corpus::dictionary_words(); }

// Adds up the raw key lengths, with no separators or values, as the base for bytes per second. It
// walks the whole list on each call, so the benchmarks call it after their timed loops.
std::int64_t key_bytes() {
  std::int64_t n = 0;
  for (const std::string& w : words()) n += static_cast<std::int64_t>(w.size());
  return n;
}

// Builds a table of keys without values. Keys go in by list order, which must be sorted order for
// the table; finish consumes the writer, hence the move.
Bytes write_void() {
  Writer<VoidSSTable, VecWriter> writer{VecWriter()};
  for (const std::string& w : words()) (void)writer.insert(w);
  return std::move(writer).finish()->take();
}

Bytes write_range() {
  Writer<RangeSSTable, VecWriter> writer{VecWriter()};
  // The ranges are contiguous, each starting where the one before ended: the first key gets 0 to
  // 40, the second 40 to 80, the third 80 to 120.
  std::uint64_t offset = 0;
  for (const std::string& w : words()) {
    (void)writer.insert(w, ByteRange{offset, offset + 40});
    offset += 40;
  }
  return std::move(writer).finish()->take();
}

// The table is written on the first call and then shared by the benchmarks that read it. They take
// the reference before their loops, so that the build stays out of the timing.
const Dictionary<VoidSSTable>& void_dictionary() {
  static const auto kDictionary =
      *Dictionary<VoidSSTable>::from_bytes(skelvan::ownedbytes::OwnedBytes::from_vec(write_void()));
  return kDictionary;
}

void BM_WriteVoid(benchmark::State& state) {
  (void)words();  // built once, outside the timing
  // Every iteration writes the same table, so the size left by the last one stands for all.
  std::size_t table_bytes = 0;
  for (auto _ : state) {
    Bytes table = write_void();
    table_bytes = table.size();
    benchmark::DoNotOptimize(table.data());
  }
  state.SetBytesProcessed(state.iterations() * key_bytes());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words().size()));
  state.counters["table_bytes"] = static_cast<double>(table_bytes);
  state.counters["key_bytes"] = static_cast<double>(key_bytes());
}
BENCHMARK(BM_WriteVoid)->Unit(benchmark::kMillisecond);

// The keys are those of BM_WriteVoid, so the difference between the two times is the cost of the
// values.
void BM_WriteRange(benchmark::State& state) {
  for (auto _ : state) {
    Bytes table = write_range();
    benchmark::DoNotOptimize(table.data());
  }
  state.SetBytesProcessed(state.iterations() * key_bytes());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words().size()));
}
BENCHMARK(BM_WriteRange)->Unit(benchmark::kMillisecond);

void BM_StreamAll(benchmark::State& state) {
  const auto& dictionary = void_dictionary();
  for (auto _ : state) {
    auto stream = dictionary.stream();
    std::uint64_t n = 0;
    while (stream->advance()) n += stream->key().size();
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * key_bytes());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words().size()));
}
BENCHMARK(BM_StreamAll)->Unit(benchmark::kMillisecond);

void BM_StreamAllRange(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the table is then written only once.
  static const auto kDictionary = *Dictionary<RangeSSTable>::from_bytes(
      skelvan::ownedbytes::OwnedBytes::from_vec(write_range()));
  for (auto _ : state) {
    auto stream = kDictionary.stream();
    std::uint64_t n = 0;
    while (stream->advance()) n += stream->value().end;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() * key_bytes());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words().size()));
}
BENCHMARK(BM_StreamAllRange)->Unit(benchmark::kMillisecond);

// A range of `state.range(0)` keys from a random lower bound, as a prefix
// listing or a range query walks it.
void BM_RangeStream(benchmark::State& state) {
  const auto& dictionary = void_dictionary();
  const auto length = static_cast<std::size_t>(state.range(0));
  std::mt19937 rng(4);
  std::int64_t items = 0;
  for (auto _ : state) {
    // The remainder keeps from + length inside the list: with 1,000,000 keys and a length of 10,
    // from is at most 999,989 and the upper bound is key 999,999. The list must hold more than
    // length keys, or the divisor is zero or wraps around.
    const std::size_t from = rng() % (words().size() - length);
    // The lower bound is included and the upper one is not, so distinct keys give exactly length
    // matches. Opening the stream is part of the measured time.
    auto stream = dictionary.range().ge(words()[from]).lt(words()[from + length]).into_stream();
    while (stream->advance()) ++items;
  }
  state.SetItemsProcessed(items);
}
BENCHMARK(BM_RangeStream)->Arg(10)->Arg(1000);

// A term ordinal back to its text, as a text column or a facet count does.
void BM_OrdToTerm(benchmark::State& state) {
  const auto& dictionary = void_dictionary();
  std::mt19937 rng(5);
  // One buffer serves all lookups, so its capacity can be reused instead of allocated for each
  // key.
  std::vector<std::uint8_t> key;
  for (auto _ : state) {
    (void)dictionary.ord_to_term(rng() % words().size(), key);
    benchmark::DoNotOptimize(key.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OrdToTerm);

}  // namespace
