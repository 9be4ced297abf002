#include "skelvan/postings/term_entry_sort.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

namespace skelvan::postings {
namespace {

// A term's field, path and first eight bytes as one number, in that order
// of weight: the entry's first 16 bytes (little-endian, see TermEntry).
static_assert(std::endian::native == std::endian::little);
static_assert(offsetof(TermEntry, order_prefix) == 0 && offsetof(TermEntry, ordered_path_id) == 8 &&
              offsetof(TermEntry, field) == 12);
using OrderKey = unsigned __int128;

OrderKey order_key(const TermEntry& t) {
  OrderKey key;
  std::memcpy(&key, &t, sizeof(key));
  return key;
}

// Terms by field, path and first eight bytes. One comparison of two wide
// numbers without a branch, inlined into the sort: a segment sorts hundreds
// of thousands of entries, and three compares that branch on data mispredict
// about once per call.
struct KeyLess {
  bool operator()(const TermEntry& a, const TermEntry& b) const {
    return order_key(a) < order_key(b);
  }
};

// Terms of one key, by their bytes (read from the term arena).
struct BytesLess {
  bool operator()(const TermEntry& a, const TermEntry& b) const {
    const size_t common = std::min(a.bytes_len, b.bytes_len);
    const int order = common == 0 ? 0 : std::memcmp(a.bytes_data, b.bytes_data, common);
    return order != 0 ? order < 0 : a.bytes_len < b.bytes_len;
  }
};

}  // namespace

void sort_term_entries(std::span<TermEntry> terms) {
  // The whole array is sorted on what its entries hold, and only the runs
  // that share a field, path and first eight bytes (dates, paths, long
  // words of one stem) by their bytes afterwards, each run's bytes read
  // from the term arena while the run is sorted rather than at any level of
  // the whole sort.
  std::sort(terms.begin(), terms.end(), KeyLess{});
  for (auto run = terms.begin(); run != terms.end();) {
    const OrderKey key = order_key(*run);
    auto run_end = run + 1;
    while (run_end != terms.end() && order_key(*run_end) == key) ++run_end;
    if (run_end - run > 1) std::sort(run, run_end, BytesLess{});
    run = run_end;
  }
}

}  // namespace skelvan::postings
