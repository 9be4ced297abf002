// RangeDocSet: the documents of one segment whose fast-field column holds a
// value inside an inclusive range, found by scanning the column window by
// window; the doc set of the fast-field path of a range query.
//
// A window is a run of document ids whose value rows are filtered in one
// call to the column values. The first window covers 128 documents and each
// window that does not reach the column's end doubles the next, up to
// 100,000: a walk over the whole column makes few calls, while a search that
// only wants the first few matches (or seeks) scans little. A seek that
// jumps 128 or more ids past the previous seek's target starts again from
// small windows, and the ids it jumps over are never scanned.
//
// Written once for both value types a range compares: u64 images (every
// numeric and date column) and IPv6 addresses.
#ifndef SKELVAN_QUERY_RANGE_DOC_SET_H_
#define SKELVAN_QUERY_RANGE_DOC_SET_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "skelvan/columnar/column.h"
#include "skelvan/columnar/u128_based_column_values.h"
#include "skelvan/query/doc_set.h"

namespace skelvan::query {

template <class T>
class RangeDocSet final : public DocSet {
 public:
  static constexpr uint32_t kFirstWindow = 128;
  static constexpr uint32_t kLargestWindow = 100'000;
  // How far past the previous seek target a seek must land to shrink the
  // window back to kFirstWindow.
  static constexpr uint32_t kSeekResetDistance = 128;

  // The documents of `column` with a value in `accepted`, standing on the
  // first one (DOC_SET_END when none). Only ids below `max_doc`, the
  // segment's document count, are scanned: a damaged column that claims
  // more documents never hands out an id past the segment.
  RangeDocSet(columnar::ValueRange<T> accepted, columnar::Column<T> column, DocId max_doc);

  DocId advance() override;
  // Ids between the current document and `target` are skipped unread.
  DocId seek(DocId target) override;
  DocId doc() const override { return cursor_ < matches_.size() ? matches_[cursor_] : DOC_SET_END; }
  // Unknown before the scan: 0. A stepped intersection, ordered by this
  // hint, therefore leads with the range; the block walk instead tests the
  // range only at its next member's candidates (see `holds`).
  uint32_t size_hint() const override { return 0; }

  // Whether `doc` is one of the set's documents at or past the current
  // one, told by its own values, without moving: a walk that only tests a
  // few candidates reads a value each instead of scanning every value
  // between them.
  bool holds(DocId doc) const;
  // Keeps of `docs` (ascending) those holds() answers true for, in order,
  // at its front; returns how many. A column of one value per document
  // has the values read a batch at a time.
  size_t keep_held(std::span<DocId> docs) const;

  // The number of documents the next window covers.
  uint32_t window_size() const { return window_size_; }

 private:
  // Scans windows from window_start_ until one yields a document past the
  // last one handed out, or the column ends. REQUIRES: the matches of the
  // previous window are used up.
  void fetch();

  columnar::ValueRange<T> accepted_;       // the values that match, inclusive
  columnar::Column<T> column_;             // the segment's column of the field
  uint32_t num_docs_;                      // documents the column covers
  uint32_t window_start_ = 0;              // first document not yet scanned
  uint32_t window_size_ = kFirstWindow;    // documents the next window covers
  std::vector<DocId> matches_;             // the last window's matches, ascending
  size_t cursor_ = 0;                      // index of the current document in matches_
  std::optional<DocId> last_seek_target_;  // the target of the previous seek
};

extern template class RangeDocSet<uint64_t>;
extern template class RangeDocSet<columnar::Ipv6Address>;

}  // namespace skelvan::query

#endif  // SKELVAN_QUERY_RANGE_DOC_SET_H_
