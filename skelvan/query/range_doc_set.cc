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

template class RangeDocSet<uint64_t>;
template class RangeDocSet<columnar::Ipv6Address>;

}  // namespace skelvan::query
