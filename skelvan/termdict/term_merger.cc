/*
 * Merges sorted term streams, one per segment, into a single walk over distinct terms. The
 * constructor splits each streamer into its transducer stream, which feeds the union, and its
 * term-info store, kept at the same position so that one index serves union, stores and cursors.
 * Each advance() pulls one key from the union, checks the ordinals that came with it and rebuilds
 * the holder list. Exhaustion and damage both latch done_; only damage sets error_.
 */
#include "skelvan/termdict/term_merger.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "skelvan/ownedbytes/check.h"

namespace skelvan::termdict {
namespace {

std::vector<std::unique_ptr<fst::Stream<fst::AlwaysMatch>>> fst_streams_of(
    std::vector<TermStreamer<>>& streamers) {
  std::vector<std::unique_ptr<fst::Stream<fst::AlwaysMatch>>> streams;
  streams.reserve(streamers.size());
  for (TermStreamer<>& streamer : streamers) {
    streams.push_back(std::move(streamer).into_fst_stream());
  }
  return streams;
}

std::vector<TermInfoStore> stores_of(const std::vector<TermStreamer<>>& streamers) {
  std::vector<TermInfoStore> stores;
  stores.reserve(streamers.size());
  for (const TermStreamer<>& streamer : streamers) stores.push_back(streamer.term_info_store());
  return stores;
}

}  // namespace

TermMerger::TermMerger(std::vector<TermStreamer<>> streamers)
    // Taking the transducer streams leaves each streamer's store in place.
    : union_(fst_streams_of(streamers)), stores_(stores_of(streamers)) {
  matching_.reserve(stores_.size());
  cursors_.reserve(stores_.size());
  for (const TermInfoStore& store : stores_) cursors_.emplace_back(store);
}

void TermMerger::segment_outside(size_t segment) const {
  check_failed(__FILE__, __LINE__,
               fmt::format("term merger: segment {} of {} merged", segment, cursors_.size()));
}

const TermInfoStore& TermMerger::term_info_store(size_t segment) const {
  SKELVAN_CHECK(segment < stores_.size(),
                fmt::format("term merger: segment {} of {} merged", segment, stores_.size()));
  return stores_[segment];
}

bool TermMerger::advance() {
  if (done_) return false;
  const std::optional<fst::UnionItem> item = union_.next();
  if (!item) {
    done_ = true;
    if (union_.error()) error_ = fst_corrupted_error(*union_.error());
    key_ = {};
    matching_.clear();
    return false;
  }
  key_ = item->key;
  matching_.clear();
  for (const fst::IndexedValue& v : item->values) {
    const uint64_t num_terms = stores_[v.index].num_terms();
    // Valid ordinals run from 0 to num_terms - 1: in a store of 3 terms, 3 is refused. One bad
    // holder drops the whole term, so callers never see a partial list.
    if (v.value >= num_terms) {
      done_ = true;
      error_ = term_ord_out_of_range_error(v.value, num_terms);
      key_ = {};
      matching_.clear();
      return false;
    }
    matching_.push_back({v.index, v.value});
  }
  // A handful of segments: an insertion sort, stable and without allocation.
  for (size_t i = 1; i < matching_.size(); ++i) {
    // Moves entry i left past higher segments: 2, 0, 1 becomes 0, 2, 1 and then 0, 1, 2.
    for (size_t j = i; j > 0 && matching_[j].segment < matching_[j - 1].segment; --j) {
      std::swap(matching_[j], matching_[j - 1]);
    }
  }
  return true;
}

}  // namespace skelvan::termdict
