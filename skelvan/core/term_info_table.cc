#include "skelvan/core/term_info_table.h"

#include <algorithm>
#include <span>
#include <utility>

namespace skelvan::core {
namespace {

// The info recorded of a term counted only: its count, no ranges.
termdict::TermInfo counted_info(uint32_t doc_freq) {
  termdict::TermInfo info;
  info.doc_freq = doc_freq;
  return info;
}

}  // namespace

std::optional<TermInfoTable::SegmentInfos> TermInfoTable::infos_of(
    const SegmentReader& reader) const {
  const index::SegmentId& id = reader.segment_id();
  size_t s =
      static_cast<size_t>(std::find(readers_.begin(), readers_.end(), &reader) - readers_.begin());
  if (s == readers_.size() || segment_ids_[s] != id) {
    s = static_cast<size_t>(std::find(segment_ids_.begin(), segment_ids_.end(), id) -
                            segment_ids_.begin());
    if (s == segment_ids_.size()) return std::nullopt;
  }
  return SegmentInfos(infos_.data() + s, segment_ids_.size(), term_count_);
}

RecordingStatistics::RecordingStatistics(const Searcher& searcher, size_t expected_terms,
                                         const std::vector<bool>* counted_only)
    : searcher_(&searcher), counted_only_(counted_only) {
  const std::span<const SegmentReader> readers = searcher.segment_readers();
  table_.segment_ids_.reserve(readers.size());
  table_.readers_.reserve(readers.size());
  for (const SegmentReader& reader : readers) {
    table_.segment_ids_.push_back(reader.segment_id());
    table_.readers_.push_back(&reader);
  }
  table_.infos_.reserve(readers.size() * expected_terms);
  if (expected_terms > 1) lookups_.resize(readers.size());
}

SkelvanResult<RecordingStatistics::SegmentLookup*> RecordingStatistics::lookup_in(
    size_t segment, schema::Field field) const {
  SegmentLookup& held = lookups_[segment];
  if (held.index != nullptr && held.field == field) return &held;
  auto index = searcher_->segment_readers()[segment].inverted_index(field);
  if (!index) return std::unexpected(std::move(index.error()));
  held.field = field;
  if (held.index != *index) {
    held.index = std::move(*index);
    held.lookup.emplace(held.index->terms().fst());
  }
  return &held;
}

SkelvanResult<std::optional<termdict::TermInfo>> RecordingStatistics::info_in(
    size_t segment, const schema::Term& term, bool counted_only) const {
  using Info = std::optional<termdict::TermInfo>;
  if (!lookups_.empty()) {
    auto held = lookup_in(segment, term.field());
    if (!held) return std::unexpected(std::move(held.error()));
    if (!counted_only) return (*held)->index->get_term_info(term, *(*held)->lookup);
    // The count alone: where the postings lie is never read.
    auto count = (*held)->index->doc_freq(term, *(*held)->lookup);
    if (!count) return std::unexpected(std::move(count.error()));
    if (!*count) return Info();
    return Info(counted_info(**count));
  }
  auto inverted_index = searcher_->segment_readers()[segment].inverted_index(term.field());
  if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
  auto info = (*inverted_index)->get_term_info(term);
  if (info && *info && counted_only) **info = counted_info((*info)->doc_freq);
  return info;
}

SkelvanResult<uint64_t> RecordingStatistics::doc_freq(const schema::Term& term) const {
  const size_t segments = table_.segment_ids_.size();
  // A term whose lookups fail leaves no partial row behind.
  const size_t row = table_.infos_.size();
  uint64_t total = 0;
  const size_t term_index = table_.term_count_;
  const bool counted_only = counted_only_ != nullptr && term_index < counted_only_->size() &&
                            (*counted_only_)[term_index];
  for (size_t segment = 0; segment < segments; ++segment) {
    auto info = info_in(segment, term, counted_only);
    if (!info) {
      table_.infos_.resize(row);
      return std::unexpected(std::move(info.error()));
    }
    if (*info) total += (*info)->doc_freq;
    table_.infos_.push_back(*info);
  }
  table_.term_count_ += 1;
  return total;
}

}  // namespace skelvan::core
