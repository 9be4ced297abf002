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
  share_paths_ = expected_terms > 1;
}

SkelvanResult<RecordingStatistics::SegmentLookup*> RecordingStatistics::lookup_in(
    size_t segment, schema::Field field) const {
  if (lookups_.empty()) lookups_.resize(table_.segment_ids_.size());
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
  if (share_paths_) {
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

void RecordingStatistics::look_up_ahead(std::span<const schema::Term* const> terms) {
  if (terms.empty() || table_.term_count_ != 0 || !ahead_.empty()) return;
  const schema::Field field = terms.front()->field();
  if (std::ranges::any_of(terms, [&](const schema::Term* t) { return t->field() != field; })) {
    return;
  }
  const std::span<const SegmentReader> readers = searcher_->segment_readers();
  const size_t segments = readers.size();
  // The rows are filled in place, a segment's column at a time.
  std::vector<std::optional<termdict::TermInfo>>& infos = table_.infos_;
  infos.assign(terms.size() * segments, std::nullopt);
  // One lookup walks each segment's dictionary in turn.
  std::optional<fst::PrefixSharingLookup> lookup;
  for (size_t segment = 0; segment < segments; ++segment) {
    auto index = readers[segment].inverted_index(field);
    if (!index) {
      infos.clear();
      return;
    }
    const termdict::TermDictionary& dictionary = (*index)->terms();
    const termdict::TermInfoStore& store = dictionary.term_info_store();
    if (lookup) {
      lookup->restart(dictionary.fst());
    } else {
      lookup.emplace(dictionary.fst());
    }
    for (size_t t = 0; t < terms.size(); ++t) {
      auto ord = dictionary.term_ord(terms[t]->serialized_value_bytes(), *lookup);
      if (!ord) {
        infos.clear();
        return;
      }
      if (!*ord) continue;
      infos[t * segments + segment] =
          is_counted_only(t) ? counted_info(store.doc_freq(**ord)) : store.get(**ord);
    }
  }
  ahead_ = terms;
}

TermInfoTable RecordingStatistics::into_table() && {
  // Rows looked up ahead for terms never asked are not the table's.
  table_.infos_.resize(table_.term_count_ * table_.segment_ids_.size());
  return std::move(table_);
}

SkelvanResult<uint64_t> RecordingStatistics::doc_freq(const schema::Term& term) const {
  const size_t segments = table_.segment_ids_.size();
  const size_t term_index = table_.term_count_;
  if (term_index < ahead_.size()) {
    if (ahead_[term_index] == &term || *ahead_[term_index] == term) {
      uint64_t total = 0;
      for (size_t s = 0; s < segments; ++s) {
        const std::optional<termdict::TermInfo>& info = table_.infos_[term_index * segments + s];
        if (info) total += info->doc_freq;
      }
      table_.term_count_ += 1;
      return total;
    }
    // Asked out of the order looked up ahead: from here on each term is
    // looked up as it is asked.
    ahead_ = ahead_.first(term_index);
    table_.infos_.resize(term_index * segments);
  }
  // A term whose lookups fail leaves no partial row behind.
  const size_t row = table_.infos_.size();
  uint64_t total = 0;
  const bool counted_only = is_counted_only(term_index);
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
