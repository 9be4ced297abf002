// Costs of a field's term dictionary: building one of about 1,000,000 terms
// (transducer and term-info store), looking terms up by their bytes (hits
// and misses), reading term infos by ordinal, turning ordinals back into
// terms, and streaming every term.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "corpus/dictionary_words.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"
#include "skelvan/termdict/term_dictionary.h"
#include "skelvan/termdict/term_dictionary_builder.h"

namespace {

using skelvan::common::FileSlice;
using skelvan::common::VecWriter;
using skelvan::termdict::TermDictionary;
using skelvan::termdict::TermDictionaryBuilder;
using skelvan::termdict::TermInfo;
using Bytes = std::vector<std::uint8_t>;

const std::vector<std::string>& words() { return velmo::corpus::dictionary_words(); }

// Term infos as a field serializer lays them out: postings back to back,
// positions too, small document counts with a few large ones.
const std::vector<TermInfo>& infos() {
  // Built on the first call and kept for the whole process. There is one info per word, at the
  // word's index, which is what lets build() pair the two by position.
  static const std::vector<TermInfo> kInfos = [] {
    std::mt19937_64 rng(42);
    std::vector<TermInfo> out(words().size());
    std::uint64_t postings = 0;
    std::uint64_t positions = 0;
    for (TermInfo& info : out) {
      // About one term in a hundred is common. It gets a document count of 1 to 50,000 and 100 to
      // 60,099 bytes of postings; the others get 1 to 8 documents and 3 to 22 bytes.
      const bool common = rng() % 100 == 0;
      info.doc_freq = static_cast<std::uint32_t>(1 + (common ? rng() % 50000 : rng() % 8));
      const std::uint64_t len = common ? 100 + rng() % 60000 : 3 + rng() % 20;
      // Each range starts where the previous one ended, so the starts never decrease. If the first
      // two lengths are 10 and 5, the postings ranges are 0 to 10 and 10 to 15, and the positions
      // ranges 0 to 20 and 20 to 30.
      info.postings_range = {postings, postings + len};
      info.positions_range = {positions, positions + len * 2};
      postings += len;
      positions += len * 2;
    }
    return out;
  }();
  return kInfos;
}

// Serializes the whole dictionary into memory and returns its bytes. BM_Build times this function,
// and dictionary() opens its result for the lookup benchmarks.
Bytes build() {
  auto builder = TermDictionaryBuilder<VecWriter>::create({});
  // Each key is followed at once by its own value, so term i carries infos()[i].
  for (std::size_t i = 0; i < words().size(); ++i) {
    (void)builder->insert_key(words()[i]);
    builder->insert_value(infos()[i]);
  }
  // finish() consumes the builder and hands back the writer. The dictionary type is then written
  // behind the dictionary, and must be there before take() removes the bytes.
  auto writer = std::move(*builder).finish();
  (void)skelvan::termdict::write_dictionary_type(*writer);
  return writer->take();
}

const TermDictionary& dictionary() {
  // Built and opened once, on the first call, then shared. Callers fetch it before their timed
  // loop, so the build never counts as lookup time.
  static const TermDictionary kDict = *TermDictionary::open(FileSlice::from(build()));
  return kDict;
}

// Lookup keys in a random order, so that each lookup walks cold paths.
std::vector<std::string> shuffled(std::size_t n, std::uint64_t seed, bool misses) {
  // Words are drawn with replacement, so a key may occur more than once; the same seed gives the
  // same keys.
  std::mt19937_64 rng(seed);
  std::vector<std::string> keys;
  keys.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::string k = words()[rng() % words().size()];
    // A miss shares all the bytes of a real word and differs only in the last one, so the first
    // bytes alone cannot rule it out.
    if (misses) k.push_back('\x01');  // sorts between a word and its extensions
    keys.push_back(std::move(k));
  }
  return keys;
}

// infos() is called before the loop because it fills both lazy tables, the words included;
// otherwise the first build would also pay for generating them.
void BM_Build(benchmark::State& state) {
  (void)infos();
  std::size_t bytes = 0;
  for (auto _ : state) {
    Bytes b = build();
    bytes = b.size();
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["terms"] = static_cast<double>(words().size());
  state.counters["file_bytes"] = static_cast<double>(bytes);
  // The flags multiply the term count by the iterations, divide by the time and invert the result,
  // giving seconds per term. One million terms built in 0.5 s give 0.0000005, which the console
  // prints as 500n.
  state.counters["ns_per_term"] = benchmark::Counter(
      static_cast<double>(words().size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond);

void BM_GetHit(benchmark::State& state) {
  const TermDictionary& dict = dictionary();
  // The count is 65,536, a power of two, so masking with size - 1 wraps the index cheaply: 65,535
  // is the last key and 65,536 gives 0 again. Another count must keep to a power of two, or some
  // keys are skipped.
  const auto keys = shuffled(1 << 16, 1, false);
  std::size_t i = 0;
  for (auto _ : state) {
    auto info = dict.get(keys[i++ & (keys.size() - 1)]);
    benchmark::DoNotOptimize(info);
  }
  state.counters["ns_per_lookup"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate |
                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_GetHit);

void BM_GetMiss(benchmark::State& state) {
  const TermDictionary& dict = dictionary();
  // A seed other than BM_GetHit's, so the misses are not built from the same sequence of words.
  const auto keys = shuffled(1 << 16, 2, true);
  std::size_t i = 0;
  for (auto _ : state) {
    auto info = dict.get(keys[i++ & (keys.size() - 1)]);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_GetMiss);

void BM_TermInfoFromOrd(benchmark::State& state) {
  const TermDictionary& dict = dictionary();
  std::mt19937_64 rng(3);
  std::vector<std::uint64_t> ords(1 << 16);
  // The remainder keeps each ordinal below num_terms(), so every lookup is for an existing term.
  for (auto& o : ords) o = rng() % dict.num_terms();
  std::size_t i = 0;
  for (auto _ : state) {
    TermInfo info = dict.term_info_from_ord(ords[i++ & (ords.size() - 1)]);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_TermInfoFromOrd);

void BM_OrdToTerm(benchmark::State& state) {
  const TermDictionary& dict = dictionary();
  std::mt19937_64 rng(4);
  std::vector<std::uint64_t> ords(1 << 16);
  for (auto& o : ords) o = rng() % dict.num_terms();
  // One buffer serves all iterations, so its storage can be reused from one term to the next.
  std::vector<std::uint8_t> key;
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = dict.ord_to_term(ords[i++ & (ords.size() - 1)], key);
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_OrdToTerm);

void BM_StreamAll(benchmark::State& state) {
  const TermDictionary& dict = dictionary();
  for (auto _ : state) {
    // A stream is used up by advancing it, so each pass opens a new one. Summing the document
    // counts makes the pass read every term's info as well as step over its key.
    auto stream = dict.stream();
    std::uint64_t n = 0;
    while (stream->advance()) n += stream->value().doc_freq;
    benchmark::DoNotOptimize(n);
  }
  state.counters["ns_per_term"] = benchmark::Counter(
      static_cast<double>(dict.num_terms()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamAll)->Unit(benchmark::kMillisecond);

}  // namespace
