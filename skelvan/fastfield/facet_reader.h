// FacetReader: the facet column of one facet field in one segment.
//
// The column is dictionary-encoded: its dictionary holds the segment's
// distinct encoded facet paths (segments joined by byte 0) in ascending byte
// order, which is facet order, so a facet's term ordinal comes right before
// those of its descendants. Each value row of a document holds the ordinal
// of one of the document's facet paths; the fast-field writer sorts a
// document's facets, so its rows run in ascending ordinal order.
//
// Immutable and cheap to copy; copies share the column. Any number of
// threads may read at once; the streams it makes belong to one thread.
#ifndef SKELVAN_FASTFIELD_FACET_READER_H_
#define SKELVAN_FASTFIELD_FACET_READER_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "skelvan/columnar/bytes_column.h"
#include "skelvan/columnar/column.h"
#include "skelvan/common/io_error.h"
#include "skelvan/sstable/streamer.h"

namespace skelvan::fastfield {

class FacetReader {
 public:
  explicit FacetReader(columnar::BytesColumn column) : column_(std::move(column)) {}

  // The number of distinct facet paths of the segment; their ordinals run
  // from 0 to num_terms() - 1.
  uint64_t num_terms() const { return column_.num_terms(); }

  // A stream over every encoded facet path in ascending order, each with its
  // ordinal; see sstable::Streamer for how a damaged table ends it.
  IoResult<sstable::Streamer<sstable::VoidSSTable>> facet_stream() const {
    return column_.dictionary().stream();
  }

  // Replaces `bytes` with the encoded facet path of `ord`: true when there
  // is one, false (bytes untouched) when `ord` is past the last.
  IoResult<bool> facet_from_ord(uint64_t ord, std::vector<uint8_t>& bytes) const {
    return column_.ord_to_bytes(ord, bytes);
  }

  // The value rows of `doc`, each holding one facet ordinal (facet_ord).
  // Ordinals read from a damaged file may lie at or past num_terms().
  columnar::RowRange facet_rows(uint32_t doc) const { return column_.ords().value_rows(doc); }
  uint64_t facet_ord(uint32_t row) const { return column_.ords().value(row); }

  // Tables computed from this column once and kept with it for as long as
  // the segment is open (the facet collector's grouping of the dictionary).
  columnar::DerivedTables& derived_tables() const { return column_.derived_tables(); }

 private:
  columnar::BytesColumn column_;  // the facet paths and each row's ordinal
};

}  // namespace skelvan::fastfield

#endif  // SKELVAN_FASTFIELD_FACET_READER_H_
