#include "skelvan/query/range_doc_set.h"

#include <algorithm>
#include <utility>

namespace skelvan::query {

namespace {

// Room for the matches of a first window's worth of sparse hits.
constexpr size_t kInitialMatchCapacity = 32;

}  // namespace

template <class T>
RangeDocSet<T>::RangeDocSet(columnar::ValueRange<T> accepted, columnar::Column<T> column,
                            DocId max_doc)
    : accepted_(accepted),
      column_(std::move(column)),
      num_docs_(std::min(column_.num_docs(), max_doc)) {
  matches_.reserve(kInitialMatchCapacity);
  fetch();
}

template <class T>
void RangeDocSet<T>::fetch() {
  const columnar::ColumnIndex& index = column_.index();
  while (true) {
    const uint64_t window_end = uint64_t{window_start_} + window_size_;
    const bool last_window = window_end >= num_docs_;
    const uint32_t end = last_window ? num_docs_ : static_cast<uint32_t>(window_end);

    const std::optional<DocId> handed_out =
        matches_.empty() ? std::nullopt : std::optional<DocId>(matches_.back());
    matches_.clear();
    cursor_ = 0;
    const columnar::RowRange rows = index.docid_range_to_rowids(window_start_, end);
    column_.values()->get_row_ids_for_value_range(accepted_, rows, matches_);
    index.select_batch_in_place(window_start_, matches_);
    // The rows of one document of a multivalued column collapse into one
    // entry; a document already handed out is not handed out again.
    while (handed_out && cursor_ < matches_.size() && matches_[cursor_] == *handed_out) ++cursor_;

    window_start_ = end;
    if (last_window) return;
    window_size_ = std::min(window_size_ * 2, kLargestWindow);
    if (cursor_ < matches_.size()) return;
  }
}

template <class T>
DocId RangeDocSet<T>::advance() {
  if (cursor_ < matches_.size()) ++cursor_;
  if (cursor_ < matches_.size()) return matches_[cursor_];
  if (window_start_ >= num_docs_) return DOC_SET_END;
  fetch();
  return doc();
}

template <class T>
DocId RangeDocSet<T>::seek(DocId target) {
  if (!last_seek_target_ || target - std::min(target, *last_seek_target_) >= kSeekResetDistance) {
    window_size_ = kFirstWindow;
  }
  window_start_ = std::max(window_start_, target);
  DocId current = doc();
  while (current < target) current = advance();
  last_seek_target_ = target;
  return current;
}

template <class T>
bool RangeDocSet<T>::holds(DocId doc) const {
  if (doc < this->doc() || doc >= num_docs_) return false;
  // The rows a scan of the document's window would filter: those of a
  // damaged index past the values are never read.
  const columnar::RowRange rows = column_.index().value_row_ids(doc);
  const columnar::ColumnValues<T>& values = *column_.values();
  const uint32_t end = std::min(rows.end, values.num_vals());
  for (uint32_t row = rows.start; row < end; ++row) {
    if (columnar::column_values_internal::value_in_range(values.get_val(row), accepted_)) {
      return true;
    }
  }
  return false;
}

template <class T>
size_t RangeDocSet<T>::keep_held(std::span<DocId> docs) const {
  size_t kept = 0;
  if (column_.index().kind() != columnar::ColumnIndexKind::kFull) {
    for (const DocId doc : docs) {
      if (holds(doc)) docs[kept++] = doc;
    }
    return kept;
  }
  // Row r holds document r's value, so the documents are their own rows;
  // those before the current one or past the values or the segment are
  // never held, and being ascending they leave one run between.
  const columnar::ColumnValues<T>& values = *column_.values();
  const auto first = std::lower_bound(docs.begin(), docs.end(), doc());
  const auto last = std::lower_bound(first, docs.end(), std::min(num_docs_, values.num_vals()));
  constexpr size_t kBatch = 64;
  T read[kBatch];
  for (auto at = first; at < last;) {
    const auto n = static_cast<size_t>(std::min<ptrdiff_t>(kBatch, last - at));
    values.get_vals(std::span<const uint32_t>(&*at, n), std::span<T>(read, n));
    // Written at or before the document read: none is overwritten unread.
    for (size_t i = 0; i < n; ++i, ++at) {
      docs[kept] = *at;
      kept += columnar::column_values_internal::value_in_range(read[i], accepted_) ? 1 : 0;
    }
  }
  return kept;
}

template class RangeDocSet<uint64_t>;
template class RangeDocSet<columnar::Ipv6Address>;

}  // namespace skelvan::query
