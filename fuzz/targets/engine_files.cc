// The engine's own file formats read from damaged bytes: a transducer, the
// sorted-string tables of both kinds, a segment's deletes and a position
// stream. The first byte picks the reader; every reader must open to an
// error or read to some end.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/fst/automaton.h"
#include "skelvan/fst/frontier_walk.h"
#include "skelvan/fst/map.h"
#include "skelvan/ownedbytes/owned_bytes.h"
#include "skelvan/postings/position_reader.h"
#include "skelvan/sstable/dictionary.h"
#include "skelvan/sstable/sstable.h"

namespace {

using skelvan::ownedbytes::OwnedBytes;

// Copies the input into a vector of its own, so a reader's buffer doesn't depend on how long the
// fuzzer keeps `data`.
OwnedBytes own(std::span<const uint8_t> bytes) {
  return OwnedBytes::from_vec(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void read_fst(std::span<const uint8_t> bytes) {
  using namespace skelvan::fst;
  auto fst = Fst::open(own(bytes));
  if (!fst) return;
  (void)fst->get("cat");
  (void)fst->empty_final_output();
  const Map map(*fst);
  uint64_t items = 0;
  auto stream = map.stream();
  while (stream.next()) ++items;
  // Only an upper bound is checked: a stream may end early on damaged bytes, but must not pass the
  // count the transducer reports.
  velmo::fuzz::fuzz_check(items <= fst->len(), "a stream yields no more keys than counted");
  auto bounded = map.range().ge("a").lt("m").into_stream();
  while (bounded.next()) {
  }
  // The callback answers false once it has been called more than `len()` times; with a length of
  // 3, the fourth call does.
  uint64_t found = 0;
  (void)walk_frontier(*fst, AlwaysMatch{}, key_bytes(""),
                      [&](uint64_t) { return ++found <= fst->len(); });
}

template <class S>
void read_table(std::span<const uint8_t> bytes) {
  auto dictionary = skelvan::sstable::Dictionary<S>::from_bytes(own(bytes));
  if (!dictionary) return;
  if (auto whole = dictionary->stream()) {
    uint64_t keys = 0;
    // The key count bounds a stream that runs past its own table. With `num_terms()` at 2, three
    // entries are read before the loop stops.
    while (whole->advance() && keys <= dictionary->num_terms()) {
      (void)whole->key();
      (void)whole->value();
      ++keys;
    }
  }
  std::vector<uint8_t> key;
  const uint64_t n = dictionary->num_terms();
  // First, middle, last, one past the end and the largest ordinal: 0, 5, 9, 10 and the maximum
  // when n is 10. For an empty table `n - 1` wraps to that maximum too, so it is one more
  // out-of-range lookup.
  for (const uint64_t ord : {uint64_t{0}, n / 2, n - 1, n, ~uint64_t{0}}) {
    (void)dictionary->ord_to_term(ord, key);
  }
  if (auto stream = dictionary->range().ge(skelvan::fst::key_bytes("b")).into_stream()) {
    while (stream->advance()) {
    }
  }
}

void read_alive(std::span<const uint8_t> bytes) {
  auto alive = skelvan::fastfield::AliveBitSet::open(own(bytes));
  if (!alive) return;
  size_t count = 0;
  for (uint32_t doc : alive->iter_alive()) {
    velmo::fuzz::fuzz_check(doc < alive->max_doc(), "a live document is below max_doc");
    ++count;
  }
  // Unlike the transducer's check this one is exact: walking the set must give as many documents
  // as its stored or computed count says.
  velmo::fuzz::fuzz_check(count == alive->num_alive_docs(), "the live count is the set's");
}

void read_positions(std::span<const uint8_t> bytes) {
  auto reader = skelvan::postings::PositionReader::open(own(bytes));
  if (!reader) return;
  std::vector<uint32_t> out(300);
  // One reader serves all the offsets, so the final 3 makes it go back after 1000, and the spans
  // asked for overlap.
  for (const uint64_t offset : {uint64_t{0}, uint64_t{5}, uint64_t{128}, uint64_t{1000}, uint64_t{3}}) {
    (void)reader->read(offset, out);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no reader to pick, and `size - 1` would wrap.
  if (size == 0) return 0;
  const std::span<const uint8_t> bytes(data + 1, size - 1);
  // A first byte of 7 gives 2, the range table. Changing the divisor or the order of cases sends
  // saved inputs to other readers.
  switch (data[0] % 5) {
    case 0: read_fst(bytes); break;
    case 1: read_table<skelvan::sstable::VoidSSTable>(bytes); break;
    case 2: read_table<skelvan::sstable::RangeSSTable>(bytes); break;
    case 3: read_alive(bytes); break;
    case 4: read_positions(bytes); break;
  }
  return 0;
}
