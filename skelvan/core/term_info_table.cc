/*
 * Looks a weight's terms up in every segment's dictionary while summing their document
 * frequencies, and keeps the results in one flat buffer, a row per term and a cell per segment.
 * Rows are either appended by doc_freq() or filled beforehand by look_up_all_ahead(), in which
 * case doc_freq() only adds them up. term_count_ marks how many rows have been asked for, and
 * into_table() cuts off the rest. Looking ahead must come before the first doc_freq(). The const
 * methods change the table and the lookups without a lock, so one RecordingStatistics must not be
 * used from several threads at once.
 */
#include "skelvan/core/term_info_table.h"

#include <algorithm>
#include <span>
#include <utility>

#include "skelvan/ownedbytes/check.h"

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
  // The size test comes first because a failed find gives an index past the end. An address match
  // counts only if the id agrees; otherwise the id search still finds a copy of a reader living
  // elsewhere.
  if (s == readers_.size() || segment_ids_[s] != id) {
    s = static_cast<size_t>(std::find(segment_ids_.begin(), segment_ids_.end(), id) -
                            segment_ids_.begin());
    if (s == segment_ids_.size()) return std::nullopt;
  }
  // The view is one column: for segment 1 of 3, the terms' cells are 1, 4 and 7. It points into
  // infos_, so it must not outlive the table.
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
    // Same position as the id pushed above; infos_of() relies on the two vectors running in
    // parallel.
    table_.readers_.push_back(&reader);
  }
  table_.infos_.reserve(readers.size() * expected_terms);
  share_paths_ = expected_terms > 1;
}

SkelvanResult<RecordingStatistics::SegmentLookup*> RecordingStatistics::lookup_in(
    size_t segment, schema::Field field) const {
  if (lookups_.empty()) lookups_.resize(table_.segment_ids_.size());
  SegmentLookup& held = lookups_[segment];
  // Nothing held is altered until the new index has been obtained, so an error below leaves the
  // previous lookup usable.
  if (held.index != nullptr && held.field == field) return &held;
  auto index = searcher_->segment_readers()[segment].inverted_index(field);
  if (!index) return std::unexpected(std::move(index.error()));
  held.field = field;
  if (held.index != *index) {
    // Stored before the lookup is built, so that the lookup runs over a dictionary that `held`
    // keeps alive.
    held.index = std::move(*index);
    held.lookup.emplace(held.index->terms().fst());
  }
  return &held;
}

SkelvanResult<std::optional<termdict::TermInfo>> RecordingStatistics::info_in(
    size_t segment, const schema::Term& term, bool counted_only) const {
  using Info = std::optional<termdict::TermInfo>;
  // Both branches give the same three outcomes: an error, an empty optional where the segment
  // lacks the term, or its info.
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
  // The full info was read here, and its ranges are dropped so that a counted-only term is
  // recorded alike on either branch.
  if (info && *info && counted_only) **info = counted_info((*info)->doc_freq);
  return info;
}

void RecordingStatistics::look_up_ahead(std::span<const schema::Term* const> terms) {
  look_up_all_ahead(terms, /*stop_where_lacking=*/false);
}

void RecordingStatistics::look_up_phrase_ahead(std::span<const schema::Term* const> terms) {
  look_up_all_ahead(terms, /*stop_where_lacking=*/true);
}

void RecordingStatistics::look_up_all_ahead(std::span<const schema::Term* const> terms,
                                            bool stop_where_lacking) {
  // Rows are filled from cell 0, so nothing may have been recorded or kept from an earlier look
  // ahead.
  if (terms.empty() || table_.term_count_ != 0 || !ahead_.empty()) return;
  const schema::Field field = terms.front()->field();
  if (std::ranges::any_of(terms, [&](const schema::Term* t) { return t->field() != field; })) {
    return;
  }
  const std::span<const SegmentReader> readers = searcher_->segment_readers();
  const size_t segments = readers.size();
  // The rows are filled in place, a segment's column at a time.
  std::vector<std::optional<termdict::TermInfo>>& infos = table_.infos_;
  // Every cell starts as none, so a term that a segment lacks needs no write.
  infos.assign(terms.size() * segments, std::nullopt);
  std::vector<std::shared_ptr<const postings::InvertedIndexReader>> indexes;
  indexes.reserve(segments);
  // One lookup walks each segment's dictionary in turn.
  std::optional<fst::PrefixSharingLookup> lookup;
  // Looks terms up in `segment` from the `from`-th on; with `stop`, up to
  // the first term the segment lacks that a scorer would open. That term's
  // index, or the terms' count when none stopped the lookups; none on an
  // error.
  const auto look_up_from = [&](size_t segment, size_t from, bool stop) -> std::optional<size_t> {
    // Reads indexes[segment], so the segment's index must be pushed before this is called.
    const termdict::TermDictionary& dictionary = indexes[segment]->terms();
    const termdict::TermInfoStore& store = dictionary.term_info_store();
    if (lookup) {
      lookup->restart(dictionary.fst());
    } else {
      lookup.emplace(dictionary.fst());
    }
    for (size_t t = from; t < terms.size(); ++t) {
      auto ord = dictionary.term_ord(terms[t]->serialized_value_bytes(), *lookup);
      if (!ord) return std::nullopt;
      const bool counted_only = is_counted_only(t);
      if (!*ord) {
        // A missing counted-only term does not stop the walk, since no scorer would open its
        // postings.
        if (stop && !counted_only) return t;
        continue;
      }
      infos[t * segments + segment] =
          counted_only ? counted_info(store.doc_freq(**ord)) : store.get(**ord);
    }
    return terms.size();
  };
  // The term each segment's lookups stopped at; the terms' count where
  // none did.
  std::vector<size_t> stopped(segments, terms.size());
  // Starts false for a searcher without segments; otherwise the loop below would never run and the
  // phrase would be taken as matchless.
  bool every_segment_lacks = segments > 0;
  for (size_t segment = 0; segment < segments; ++segment) {
    auto index = readers[segment].inverted_index(field);
    if (!index) {
      // Leaves no rows behind, so doc_freq() starts at cell 0 and reports the error itself.
      infos.clear();
      return;
    }
    indexes.push_back(std::move(*index));
    const std::optional<size_t> reached = look_up_from(segment, 0, stop_where_lacking);
    if (!reached) {
      infos.clear();
      return;
    }
    every_segment_lacks = every_segment_lacks && *reached < terms.size();
    stopped[segment] = *reached;
  }
  if (stop_where_lacking && every_segment_lacks) {
    uint64_t total_num_docs = 0;
    // max_doc includes deleted documents.
    for (const SegmentReader& reader : readers) total_num_docs += reader.max_doc();
    MatchlessPhrase matchless{TermInfoTable(), std::make_shared<const FieldStatistics>(
                                                   field, std::move(indexes), total_num_docs)};
    // Copied, not moved: this object still needs its segments to answer doc_freq() afterwards.
    matchless.table.segment_ids_ = table_.segment_ids_;
    matchless.table.readers_ = table_.readers_;
    matchless.table.infos_ = std::move(infos);
    matchless.table.term_count_ = terms.size();
    // A moved-from vector has no specified content; doc_freq() needs it empty.
    infos.clear();
    matchless_ = std::move(matchless);
    return;
  }
  // The phrase may match somewhere: every count is wanted after all.
  for (size_t segment = 0; segment < segments; ++segment) {
    if (stopped[segment] == terms.size()) continue;
    // Resumes after the term known to be lacking, whose cell is already none: stopped at 2 of 5
    // terms, it looks up 3 and 4.
    if (!look_up_from(segment, stopped[segment] + 1, /*stop=*/false)) {
      infos.clear();
      return;
    }
  }
  // Set only once every row is complete, because doc_freq() takes a nonempty span as proof of
  // that.
  ahead_ = terms;
}

SkelvanResult<uint64_t> FieldStatistics::total_num_tokens(schema::Field field) const {
  SKELVAN_CHECK(field == field_, "field statistics asked of another field");
  uint64_t total = 0;
  for (const auto& index : indexes_) total += index->total_num_tokens();
  return total;
}

SkelvanResult<uint64_t> FieldStatistics::doc_freq(const schema::Term& term) const {
  SKELVAN_CHECK(term.field() == field_, "field statistics asked of another field's term");
  uint64_t total = 0;
  for (const auto& index : indexes_) {
    auto count = index->doc_freq(term);
    // The first failure ends the sum, so a partial total is never returned.
    if (!count) return std::unexpected(std::move(count.error()));
    total += *count;
  }
  return total;
}

// With 5 rows looked up ahead, 3 asked and 2 segments, 6 of the 10 cells are kept.
TermInfoTable RecordingStatistics::into_table() && {
  // Rows looked up ahead for terms never asked are not the table's.
  table_.infos_.resize(table_.term_count_ * table_.segment_ids_.size());
  return std::move(table_);
}

SkelvanResult<uint64_t> RecordingStatistics::doc_freq(const schema::Term& term) const {
  const size_t segments = table_.segment_ids_.size();
  const size_t term_index = table_.term_count_;
  if (term_index < ahead_.size()) {
    // The address usually settles it; equal terms held elsewhere are accepted by value.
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
    // Drops the unasked rows so that the next one lands in its place: at term 2 with 3 segments, 6
    // cells stay.
    table_.infos_.resize(term_index * segments);
  }
  // A term whose lookups fail leaves no partial row behind.
  const size_t row = table_.infos_.size();
  uint64_t total = 0;
  // The flag goes by position, so callers must ask for terms in the order of the flags.
  const bool counted_only = is_counted_only(term_index);
  for (size_t segment = 0; segment < segments; ++segment) {
    auto info = info_in(segment, term, counted_only);
    if (!info) {
      table_.infos_.resize(row);
      return std::unexpected(std::move(info.error()));
    }
    if (*info) total += (*info)->doc_freq;
    // A lacking term is pushed as none too; each row needs exactly one cell per segment for the
    // stride to hold.
    table_.infos_.push_back(*info);
  }
  // Advanced only after every segment answered, so a failed term can be asked again and takes the
  // same row.
  table_.term_count_ += 1;
  return total;
}

}  // namespace skelvan::core
