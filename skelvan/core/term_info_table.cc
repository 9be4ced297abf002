#include "skelvan/core/term_info_table.h"

#include <algorithm>
#include <span>
#include <utility>

namespace skelvan::core {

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

RecordingStatistics::RecordingStatistics(const Searcher& searcher, size_t expected_terms)
    : searcher_(&searcher) {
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
    size_t segment, const schema::Term& term) const {
  if (!lookups_.empty()) {
    auto held = lookup_in(segment, term.field());
    if (!held) return std::unexpected(std::move(held.error()));
    return (*held)->index->get_term_info(term, *(*held)->lookup);
  }
  auto inverted_index = searcher_->segment_readers()[segment].inverted_index(term.field());
  if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
  return (*inverted_index)->get_term_info(term);
}

SkelvanResult<uint64_t> RecordingStatistics::doc_freq(const schema::Term& term) const {
  const size_t segments = table_.segment_ids_.size();
  // A term whose lookups fail leaves no partial row behind.
  const size_t row = table_.infos_.size();
  uint64_t total = 0;
  for (size_t segment = 0; segment < segments; ++segment) {
    auto info = info_in(segment, term);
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
