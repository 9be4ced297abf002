// IndexMerger: turns several committed segments into one new segment.
//
// The merged segment holds the live documents of its sources; deleted ones
// are dropped and the survivors renumbered (SegmentDocIdMapping). Without a
// sort field the sources are concatenated in merge order. With one, the
// sources are ordered by their smallest sort value (largest when the order
// is descending) and concatenated when their value ranges do not overlap;
// otherwise their documents are interleaved by value.
//
// write fills the new segment's files in this order: field norms, the
// postings of every indexed field (merged_postings.h), the stored
// documents, the fast fields, then closes the serializer. Stored documents
// of a clean source with enough blocks in the merged segment's compression
// are copied block by block without decompressing; others are re-encoded
// document by document, so small segments do not leave many small blocks.
//
// A merger owns readers of its sources for its lifetime and only reads
// their files; the sources stay readable and unchanged. It is opened,
// written once and dropped, on one merge thread. After each of write's steps
// it tells the directory it is done with the sources' files for now, so
// that the pages a step read through their maps do not all stay resident
// until the merge ends (the sources of a late merge are a large part of the
// index).
#ifndef SKELVAN_INDEXER_INDEX_MERGER_H_
#define SKELVAN_INDEXER_INDEX_MERGER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "skelvan/columnar/column_values.h"
#include "skelvan/columnar/grouped_columns.h"
#include "skelvan/common/write.h"
#include "skelvan/core/segment_reader.h"
#include "skelvan/directory/directory.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/fieldnorm/field_norms_serializer.h"
#include "skelvan/index/index_settings.h"
#include "skelvan/index/segment.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/indexer/segment_doc_id_mapping.h"
#include "skelvan/indexer/segment_serializer.h"
#include "skelvan/schema/schema.h"
#include "skelvan/store/store_writer.h"

namespace skelvan::indexer {

// A merged segment holds fewer documents than this, so that every document
// number stays below the end-of-postings marker.
inline constexpr uint64_t kMaxMergedDocs = uint64_t{1} << 31;

// Nothing when `num_docs` live documents fit in one merged segment, else
// InvalidArgument with the text "The segment resulting from this merge
// would have {} docs,which exceeds the limit {}." (no space after the comma).
SkelvanResult<void> check_merged_num_docs(uint64_t num_docs);

// The columns every merged ".fast" file holds, whether or not a source has
// them: one per fast field of `schema` (a facet always counts as fast), in
// field order, with the type its fast-field writer declares. Fast JSON
// fields are not listed: their columns are their leaf paths.
std::vector<columnar::RequiredColumn> extract_fast_field_required_columns(
    const schema::Schema& schema);

class IndexMerger {
 public:
  // Opens a reader for each of `segments` that has a live document, in the
  // given order (reordered by sort value when `settings` has a sort field).
  // Errors: those of opening a reader, of reading the sort field
  // (get_sort_field_accessor), and check_merged_num_docs's.
  static SkelvanResult<IndexMerger> open(const schema::Schema& schema,
                                         index::IndexSettings settings,
                                         std::vector<index::Segment> segments);

  // The same, each reader opened with the matching entry of `alive_sets`,
  // which replaces or narrows the segment's own deletes (a segment whose
  // meta counts no live document is left out with its entry). REQUIRES:
  // one entry per segment, each covering its segment's max_doc documents.
  static SkelvanResult<IndexMerger> open_with_custom_alive_set(
      const schema::Schema& schema, index::IndexSettings settings,
      std::vector<index::Segment> segments,
      std::vector<std::optional<fastfield::AliveBitSet>> alive_sets);

  IndexMerger(IndexMerger&&) noexcept = default;
  IndexMerger& operator=(IndexMerger&&) noexcept = default;

  // Writes the merged segment through `serializer` (a merged segment's,
  // SegmentSerializer::for_segment with is_in_merge) and closes it; returns
  // its number of documents. The first error ends the write and is
  // returned; the files written so far stay unfinished.
  SkelvanResult<uint32_t> write(SegmentSerializer serializer) const;

  // Makes every later write end early with SystemError kMergeCancelled
  // (merged_postings.h) once `stop` is requested: the writer's closing
  // waits for running merges, and a merge at idle priority on a busy
  // machine could otherwise hold it for minutes.
  void cancel_on(std::stop_token stop) { stop_ = std::move(stop); }

  // The sources concatenated: each reader's live documents in ascending
  // order, reader after reader. Kind: stacked when no reader has deleted
  // documents, else stacked with deletes.
  SegmentDocIdMapping get_doc_id_from_concatenated_data() const;

  // The readers' live documents interleaved by their first value of
  // `sort_by`'s field (0 for a document without one), ascending or
  // descending; each reader's documents keep their order, and equal values
  // of different readers come in reader order. Kind: shuffled. Errors:
  // get_sort_field_accessor's.
  SkelvanResult<SegmentDocIdMapping> generate_doc_id_mapping_with_sort_by_field(
      const index::IndexSortByField& sort_by) const;

  // Each document's first value of `field_name`'s numeric, boolean or date
  // column as its order-preserving u64 image, 0 for a document without one;
  // min_value and max_value are those of the stored values. Errors:
  // FieldNotFound for a name the schema lacks; SchemaError "Fast field not
  // available: '"name"'" when the segment has no such column; read errors.
  SkelvanResult<std::shared_ptr<const columnar::ColumnValues<uint64_t>>> get_sort_field_accessor(
      const core::SegmentReader& reader, std::string_view field_name) const;

  // Writes one section per field with field norms (in field order) of the
  // merged documents' norm ids, then closes the file. Errors: a reader
  // without norms for such a field (SchemaError), write errors (IoError).
  SkelvanResult<void> write_fieldnorms(fieldnorm::FieldNormsSerializer serializer,
                                       const SegmentDocIdMapping& mapping) const;

  // Appends the merged documents' stored bytes to `store` in new document
  // order. Concatenated sources are stacked block by block when clean, of
  // at least 6 blocks and of `store`'s compression, else re-encoded; an
  // interleaved merge re-encodes every document. Errors: the readers'
  // (DataCorruption "unexpected missing document in docstore on merge, doc
  // address {}" for a store shorter than its live documents), IoError for
  // write errors.
  SkelvanResult<void> write_storable_fields(store::StoreWriter& store,
                                            const SegmentDocIdMapping& mapping) const;

  // Writes the merged ".fast" content to `output` (not terminated): the
  // sources' columns in the mapping's row order, plus every required
  // column. Errors: IoError.
  SkelvanResult<void> write_fast_fields(common::Write& output,
                                        const SegmentDocIdMapping& mapping) const;

  // The number of documents of the merged segment.
  uint32_t max_doc() const { return max_doc_; }
  // The source readers, in merge order (mapping ordinals index this list).
  std::span<const core::SegmentReader> readers() const { return readers_; }

 private:
  IndexMerger(schema::Schema schema, index::IndexSettings settings,
              std::vector<core::SegmentReader> readers, uint32_t max_doc)
      : schema_(std::move(schema)),
        settings_(std::move(settings)),
        readers_(std::move(readers)),
        max_doc_(max_doc) {}

  // The renumbering write uses: concatenated, unless a sort field makes the
  // readers interleave.
  SkelvanResult<SegmentDocIdMapping> doc_id_mapping() const;
  // Whether the readers' sort values already come in order without overlap.
  SkelvanResult<bool> is_disjunct_and_sorted_on_sort_property(
      const index::IndexSortByField& sort_by) const;
  // The merged postings of every indexed field, norms read from `segment`.
  SkelvanResult<void> write_postings(SegmentSerializer& serializer,
                                     const SegmentDocIdMapping& mapping) const;
  // Tells the directory that the sources' files of `kinds` were read
  // through for now.
  void release_source_pages(std::span<const index::SegmentFileKind> kinds) const;
  // What stacking `reader`'s store does with each piece it copied: drops
  // its pages of the store file's map, so that a large store is never
  // resident whole (none without a directory).
  store::StackedPieceWritten release_stacked_pieces(const core::SegmentReader& reader) const;

  schema::Schema schema_;                     // the index's
  index::IndexSettings settings_;             // only the sort field is used
  std::vector<core::SegmentReader> readers_;  // sources with live documents, in merge order
  uint32_t max_doc_;                          // live documents of all readers
  std::unique_ptr<directory::Directory> directory_;  // the sources'; null without sources
  std::stop_token stop_;  // see cancel_on
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_INDEX_MERGER_H_
