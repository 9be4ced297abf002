#include "skelvan/core/term_info_table.h"

#include <span>
#include <utility>

namespace skelvan::core {

const TermInfoTable::SegmentInfos* TermInfoTable::infos_of(const SegmentReader& reader) const {
  for (size_t s = 0; s < segment_ids_.size(); ++s) {
    if (segment_ids_[s] == reader.segment_id()) return &infos_[s];
  }
  return nullptr;
}

RecordingStatistics::RecordingStatistics(const Searcher& searcher) : searcher_(&searcher) {
  for (const SegmentReader& reader : searcher.segment_readers()) {
    table_.segment_ids_.push_back(reader.segment_id());
  }
  table_.infos_.resize(table_.segment_ids_.size());
}

SkelvanResult<uint64_t> RecordingStatistics::doc_freq(const schema::Term& term) const {
  const std::span<const SegmentReader> readers = searcher_->segment_readers();
  uint64_t total = 0;
  for (size_t s = 0; s < readers.size(); ++s) {
    auto inverted_index = readers[s].inverted_index(term.field());
    if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
    auto info = (*inverted_index)->get_term_info(term);
    if (!info) return std::unexpected(std::move(info.error()));
    if (*info) total += (*info)->doc_freq;
    table_.infos_[s].push_back(*info);
  }
  table_.term_count_ += 1;
  return total;
}

}  // namespace skelvan::core
