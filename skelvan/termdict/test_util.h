// Helpers shared by the term dictionary's tests.
#ifndef SKELVAN_TERMDICT_TEST_UTIL_H_
#define SKELVAN_TERMDICT_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/common/file_slice.h"
#include "skelvan/common/write.h"
#include "skelvan/termdict/term_dictionary.h"
#include "skelvan/termdict/term_dictionary_builder.h"
#include "skelvan/termdict/term_info.h"

namespace skelvan::termdict::testing {

using Bytes = std::vector<uint8_t>;
using Entries = std::vector<std::pair<std::string, TermInfo>>;

inline std::string str(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// The little-endian form of `v` in `n` bytes.
inline Bytes le(uint64_t v, int n) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A whole field section (dictionary-type word included) of `entries`, which
// must be in increasing key order.
inline Bytes build_section(const Entries& entries) {
  auto builder = TermDictionaryBuilder<common::VecWriter>::create({});
  EXPECT_TRUE(builder.has_value());
  for (const auto& [key, info] : entries) {
    auto r = builder->insert_key(key);
    EXPECT_TRUE(r.has_value()) << key << ": " << r.error().text();
    builder->insert_value(info);
  }
  auto writer = std::move(*builder).finish();
  EXPECT_TRUE(writer.has_value());
  EXPECT_TRUE(write_dictionary_type(*writer).has_value());
  return writer->take();
}

inline TermDictionary open_section(Bytes bytes) {
  auto dict = TermDictionary::open(common::FileSlice::from(std::move(bytes)));
  EXPECT_TRUE(dict.has_value()) << dict.error().text();
  return std::move(*dict);
}

// Term infos as a field serializer lays them out: postings (and positions,
// when `with_positions`) back to back in term order, from random offsets.
inline std::vector<TermInfo> contiguous_infos(size_t n, bool with_positions, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<TermInfo> infos(n);
  uint64_t postings = rng() % 1000;
  uint64_t positions = with_positions ? rng() % 1000 : 0;
  for (TermInfo& info : infos) {
    // Mostly small, sometimes large, so that widths vary between blocks.
    const bool big = rng() % 50 == 0;
    info.doc_freq = static_cast<uint32_t>(1 + (big ? rng() % 1000000 : rng() % 20));
    info.postings_range = {postings, postings + 1 + (big ? rng() % 4000000 : rng() % 300)};
    postings = info.postings_range.end;
    if (with_positions) {
      info.positions_range = {positions, positions + 1 + rng() % 500};
      positions = info.positions_range.end;
    }
  }
  return infos;
}

// `n` distinct random lower-case words (1 to 12 letters, plus a few with
// bytes above 0x7f), sorted.
inline std::vector<std::string> random_words(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::set<std::string> words;
  while (words.size() < n) {
    std::string w;
    const size_t len = 1 + rng() % 12;
    for (size_t i = 0; i < len; ++i) {
      w.push_back(rng() % 40 == 0 ? static_cast<char>(0xC3) : static_cast<char>('a' + rng() % 8));
    }
    words.insert(std::move(w));
  }
  return {words.begin(), words.end()};
}

inline Entries entries_of(const std::vector<std::string>& words,
                          const std::vector<TermInfo>& infos) {
  Entries entries;
  for (size_t i = 0; i < words.size(); ++i) entries.emplace_back(words[i], infos[i]);
  return entries;
}

}  // namespace skelvan::termdict::testing

#endif  // SKELVAN_TERMDICT_TEST_UTIL_H_
