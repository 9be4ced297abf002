// Helpers shared by the table tests: building tables in memory and the key
// sets they are checked against.
#ifndef SKELVAN_SSTABLE_TEST_UTIL_H_
#define SKELVAN_SSTABLE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/little_endian.h"
#include "skelvan/common/write.h"
#include "skelvan/sstable/dictionary.h"
#include "skelvan/sstable/writer.h"

namespace skelvan::sstable::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
inline std::string text_of(std::span<const uint8_t> bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// A void table of `keys`, which must be sorted and distinct.
inline Bytes build_void(const std::vector<std::string>& keys) {
  Writer<VoidSSTable, common::VecWriter> writer{common::VecWriter()};
  for (const std::string& key : keys) EXPECT_TRUE(writer.insert(key).has_value());
  auto sink = std::move(writer).finish();
  EXPECT_TRUE(sink.has_value());
  return sink->take();
}

// A range table of `keys`, key i holding [10 i, 10 i + 10): contiguous, as
// the column directory writes them.
inline Bytes build_range(const std::vector<std::string>& keys) {
  Writer<RangeSSTable, common::VecWriter> writer{common::VecWriter()};
  uint64_t offset = 0;
  for (const std::string& key : keys) {
    EXPECT_TRUE(writer.insert(key, ByteRange{offset, offset + 10}).has_value());
    offset += 10;
  }
  auto sink = std::move(writer).finish();
  EXPECT_TRUE(sink.has_value());
  return sink->take();
}

// The 20-byte trailer: index offset, number of keys, version.
inline Bytes footer(uint64_t index_offset, uint64_t num_terms, uint32_t version) {
  Bytes out(20);
  common::store_le(index_offset, out.data());
  common::store_le(num_terms, out.data() + 8);
  common::store_le(version, out.data() + 16);
  return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A version-2 table written by hand: two data blocks ("a", "b") and ("c",
// "d"), the marker, and an index of one block whose keys "b" and "d" carry
// the blocks' addresses ([0, 9) from ordinal 0, [9, 18) from ordinal 2).
inline Bytes version2_table() {
  const Bytes blocks = {
      0x05, 0, 0, 0, 0x00, 0x10, 'a', 0x10, 'b',  // [0, 9)
      0x05, 0, 0, 0, 0x00, 0x10, 'c', 0x10, 'd',  // [9, 18)
      0,    0, 0, 0,                              // end of blocks: index offset 22
  };
  const Bytes index = {
      0x0B, 0,    0,    0,    0x00,        // one index block of 10 payload bytes
      0x02, 0x00, 0x09, 0x00, 0x09, 0x02,  // 2 entries from 0: (9 bytes, +0), (9 bytes, +2)
      0x10, 'b',  0x10, 'd',               // their separator keys
      0,    0,    0,    0,                 // end of the index blocks
  };
  return concat({blocks, index, footer(22, 4, 2)});
}

template <class S>
Dictionary<S> open_dictionary(const Bytes& table) {
  auto dictionary = Dictionary<S>::from_bytes(OwnedBytes::copy_from(table));
  EXPECT_TRUE(dictionary.has_value()) << dictionary.error().debug_string();
  return std::move(*dictionary);
}

// `n` distinct sorted words of 3 to 24 lower-case letters, with shared
// prefixes as in a real term dictionary; the same for every run.
inline std::vector<std::string> sorted_words(size_t n, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  const char* kStems[] = {"note", "link", "task", "tag", "folder", "vault", "inbox", "search"};
  while (words.size() < n) {
    for (size_t i = words.size(); i < n + n / 8; ++i) {
      std::string w = kStems[rng() % 8];
      const size_t extra = rng() % 18;
      for (size_t j = 0; j < extra; ++j) w.push_back(static_cast<char>('a' + rng() % 26));
      words.push_back(std::move(w));
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
  }
  // n words evenly spread over the sorted list, so every stem stays.
  std::vector<std::string> kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i) kept.push_back(std::move(words[i * words.size() / n]));
  return kept;
}

// Every key (text), ordinal and value a stream yields; fails the test when
// the stream ends with an error.
template <class S>
std::vector<std::pair<std::string, uint64_t>> collect(Streamer<S>& stream) {
  std::vector<std::pair<std::string, uint64_t>> out;
  while (stream.advance()) out.emplace_back(text_of(stream.key()), stream.term_ord());
  EXPECT_FALSE(stream.error().has_value()) << stream.error()->debug_string();
  return out;
}

}  // namespace skelvan::sstable::testing

#endif  // SKELVAN_SSTABLE_TEST_UTIL_H_
