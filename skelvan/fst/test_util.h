// Helpers shared by the transducer's tests.
#ifndef SKELVAN_FST_TEST_UTIL_H_
#define SKELVAN_FST_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "skelvan/fst/builder.h"
#include "skelvan/fst/map.h"

namespace skelvan::fst::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string str(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }

// The transducer of `entries`, which must be in ascending key order.
inline Bytes build(const std::vector<std::pair<std::string, std::uint64_t>>& entries) {
  auto builder = MapBuilder<common::VecWriter>::create({});
  EXPECT_TRUE(builder.has_value());
  for (const auto& [key, value] : entries) {
    auto r = builder->insert(key, value);
    EXPECT_TRUE(r.has_value()) << key << ": " << r.error().message();
  }
  auto writer = std::move(*builder).into_inner();
  EXPECT_TRUE(writer.has_value());
  return writer->take();
}

inline Map open_map(Bytes bytes) {
  auto map = Map::from_bytes(std::move(bytes));
  EXPECT_TRUE(map.has_value()) << map.error().message();
  return std::move(*map);
}

// The output of `key` in `fst` (an Fst or a Map); fails the test on an error.
template <class F, class K>
std::optional<std::uint64_t> lookup(const F& fst, const K& key) {
  auto got = fst.get(key);
  EXPECT_TRUE(got.has_value()) << got.error().message();
  return got ? *got : std::nullopt;
}

// Every item a stream yields, as (key, output); fails the test on an error.
template <class S>
std::vector<std::pair<std::string, std::uint64_t>> collect(S&& stream) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  while (auto item = stream.next()) out.emplace_back(str(item->key), item->output);
  EXPECT_FALSE(stream.error().has_value()) << stream.error()->message();
  return out;
}

// The little-endian 8-byte form of `v`.
inline Bytes u64le(std::uint64_t v) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return b;
}

// The 16-byte header of a version-`version` transducer of type 0.
inline Bytes header(std::uint64_t version = 2) {
  Bytes b = u64le(version);
  Bytes t = u64le(0);
  b.insert(b.end(), t.begin(), t.end());
  return b;
}

// header + nodes + footer(len, root).
inline Bytes assemble(const Bytes& nodes, std::uint64_t len, std::uint64_t root,
                      std::uint64_t version = 2) {
  Bytes b = header(version);
  b.insert(b.end(), nodes.begin(), nodes.end());
  for (const Bytes& w : {u64le(len), u64le(root)}) b.insert(b.end(), w.begin(), w.end());
  return b;
}

// A transducer of `levels` two-way nodes, each taking *a* and *b* to the one
// below it: with the empty final state at the bottom it is the sound
// transducer of every key of `levels` letters a and b; with a non-final node
// without transitions there, every path is a dead end. `len` is the footer's
// key count. A few hundred bytes spell 2^levels paths: what damage that
// joins paths makes of a transducer.
inline Bytes two_way_chain(int levels, bool dead_end_at_bottom, std::uint64_t len) {
  Bytes nodes;
  std::uint8_t delta = 0;  // to the empty final state
  if (dead_end_at_bottom) {
    nodes = {0x00, 0x00, 0x00};  // sizes, count 0, non-final state: address 18
    delta = 1;
  }
  for (int level = 0; level < levels; ++level) {
    // Deltas and inputs last transition first, sizes (1-byte deltas, no
    // outputs), state of two transitions; each node's first byte lies just
    // above the node below it.
    const Bytes node = {delta, delta, 'b', 'a', 0x10, 0x02};
    nodes.insert(nodes.end(), node.begin(), node.end());
    delta = 1;
  }
  return assemble(nodes, len, 16 + nodes.size() - 1);
}

}  // namespace skelvan::fst::testing

#endif  // SKELVAN_FST_TEST_UTIL_H_
