// Costs of the indexing arena: term-map inserts over a realistic token stream
// and byte-list appends. Token bytes per second are comparable with the
// indexing target (35 MB/s of Markdown per thread, of which this is one part).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "corpus/rng.h"
#include "corpus/word_list.h"
#include "skelvan/stacker/arena_hash_map.h"
#include "skelvan/stacker/exp_unrolled_linked_list.h"
#include "skelvan/stacker/memory_arena.h"
#include "skelvan/stacker/shared_arena_hash_map.h"

namespace {

using skelvan::stacker::ArenaHashMap;
using skelvan::stacker::ExpUnrolledLinkedList;
using skelvan::stacker::MemoryArena;

// A token stream drawn from the corpus word list by the law of the corpus's
// running text (corpus/word_list.h), turned into index keys: a 4-byte field
// id, a type byte, the word. About one token in a hundred is a new document.
struct TermStream {
  std::vector<std::string> keys;
  std::size_t token_bytes = 0;
};

const TermStream& term_stream() {
  static const TermStream stream = [] {
    auto words = velmo::corpus::WordList::load(std::string(velmo::corpus::kDefaultWordList), 7);
    if (!words) {
      std::fprintf(stderr, "[bench] cannot read the word list: %s\n",
                   words.error().message().c_str());
      std::abort();
    }
    velmo::corpus::Rng rng(11);
    TermStream s;
    for (int i = 0; i < 1'000'000; ++i) {
      const std::string_view w = words->draw(rng);
      s.keys.push_back(std::string("\0\0\0\x02s", 5) + std::string(w));
      s.token_bytes += w.size() + 1;  // the word and a separator in the source text
    }
    return s;
  }();
  return stream;
}

// A per-term record of the shape the postings recorders keep.
struct Recorder {
  ExpUnrolledLinkedList list;
  std::uint32_t current_doc;
  std::uint32_t term_doc_freq;
};

std::size_t put_vint(std::uint32_t v, std::uint8_t* out) {
  std::size_t n = 0;
  while (v >= 0x80) {
    out[n++] = static_cast<std::uint8_t>(v & 0x7F);
    v >>= 7;
  }
  out[n++] = static_cast<std::uint8_t>(v | 0x80);
  return n;
}

// The indexing hot path: one mutate_or_create per token, the recorder
// appending a document delta or a position to its list in a postings arena.
void BM_TermMapRecordPositions(benchmark::State& state) {
  const TermStream& stream = term_stream();
  std::size_t mem = 0;
  std::size_t terms = 0;
  for (auto _ : state) {
    auto map = ArenaHashMap::with_capacity(static_cast<std::size_t>(state.range(0)));
    MemoryArena postings;
    std::uint32_t doc = 0;
    std::uint32_t position = 0;
    for (std::size_t i = 0; i < stream.keys.size(); ++i) {
      if (i % 100 == 0) {
        ++doc;
        position = 0;
      }
      map.mutate_or_create<Recorder>(stream.keys[i], [&](std::optional<Recorder> r) {
        Recorder rec = r.value_or(Recorder{});
        std::uint8_t buf[10];
        if (!r || rec.current_doc != doc) {
          std::size_t n = put_vint(doc - rec.current_doc, buf);
          if (r) n += put_vint(0, buf + n);  // end of the previous document
          rec.list.extend_from_slice(postings, std::span(buf, n));
          rec.current_doc = doc;
          ++rec.term_doc_freq;
        }
        rec.list.extend_from_slice(postings, std::span(buf, put_vint(position + 1, buf)));
        return rec;
      });
      ++position;
    }
    mem = map.mem_usage() + postings.mem_usage();
    terms = map.len();
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.token_bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stream.keys.size()));
  state.counters["terms"] = static_cast<double>(terms);
  state.counters["mem_MiB"] = static_cast<double>(mem) / (1 << 20);
}
BENCHMARK(BM_TermMapRecordPositions)->Arg(4)->Arg(1 << 16)->Unit(benchmark::kMillisecond);

// The map alone: counting occurrences (a value of 4 bytes).
void BM_TermMapCount(benchmark::State& state) {
  const TermStream& stream = term_stream();
  for (auto _ : state) {
    ArenaHashMap map;
    for (const std::string& key : stream.keys) {
      map.mutate_or_create<std::uint32_t>(key, [](auto v) { return v.value_or(0) + 1; });
    }
    benchmark::DoNotOptimize(map);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.token_bytes));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * stream.keys.size()));
}
BENCHMARK(BM_TermMapCount)->Unit(benchmark::kMillisecond);

// Lookups of existing keys in a filled map.
void BM_TermMapGet(benchmark::State& state) {
  const TermStream& stream = term_stream();
  ArenaHashMap map;
  for (const std::string& key : stream.keys) {
    map.mutate_or_create<std::uint32_t>(key, [](auto v) { return v.value_or(0) + 1; });
  }
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(map.get<std::uint32_t>(stream.keys[i]));
    if (++i == stream.keys.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TermMapGet);

// Appends of 1 to 3 bytes (VInts) round-robin over many lists.
void BM_ListAppend(benchmark::State& state) {
  const std::size_t lists_count = static_cast<std::size_t>(state.range(0));
  std::uint64_t appended = 0;
  for (auto _ : state) {
    MemoryArena arena;
    std::vector<ExpUnrolledLinkedList> lists(lists_count);
    std::uint8_t buf[3] = {1, 2, 3};
    for (std::size_t i = 0; i < 2'000'000; ++i) {
      const std::size_t n = 1 + (i * 7) % 3;
      lists[i % lists_count].extend_from_slice(arena, std::span(buf, n));
      appended += n;
    }
    benchmark::DoNotOptimize(lists);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(appended));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * 2'000'000));
}
BENCHMARK(BM_ListAppend)->Arg(1)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Reading a list of 1 MiB back in one piece.
void BM_ListReadToEnd(benchmark::State& state) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  const std::vector<std::uint8_t> chunk(100, 7);
  for (int i = 0; i < 10'486; ++i) list.extend_from_slice(arena, chunk);
  std::vector<std::uint8_t> out;
  for (auto _ : state) {
    out.clear();
    list.read_to_end(arena, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_ListReadToEnd);

}  // namespace
