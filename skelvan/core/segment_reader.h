// SegmentReader: read access to one committed segment: its live documents,
// the inverted index of each field, its field norms, its fast fields and its
// document store.
//
// A reader is a snapshot: it never sees deletes made after it was opened.
// Copies are cheap and share everything, including the cache of per-field
// inverted indexes, which is the only state that changes after opening (it
// only grows). Any number of threads may use a reader and its copies; the
// segment's files stay open until the last copy goes.
//
// Opening checks every per-document section against the segment's max_doc
// (each field's norms, the fast-field rows, the live-document set), and
// get_store_reader checks the stored documents, so that no reader taken
// from the segment is ever asked about a document it does not hold.
#ifndef SKELVAN_CORE_SEGMENT_READER_H_
#define SKELVAN_CORE_SEGMENT_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "skelvan/common/bit_set.h"
#include "skelvan/common/doc_id.h"
#include "skelvan/common/file_slice.h"
#include "skelvan/directory/composite_file.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fastfield/alive_bitset.h"
#include "skelvan/fastfield/facet_reader.h"
#include "skelvan/fastfield/fast_field_readers.h"
#include "skelvan/fieldnorm/field_norm_reader.h"
#include "skelvan/fieldnorm/field_norm_readers.h"
#include "skelvan/index/segment.h"
#include "skelvan/index/segment_id.h"
#include "skelvan/index/segment_meta.h"
#include "skelvan/postings/inverted_index_reader.h"
#include "skelvan/schema/field.h"
#include "skelvan/schema/schema.h"
#include "skelvan/store/store_reader.h"

namespace skelvan::core {

// The live documents of a segment in increasing order.
class AliveDocIds {
 public:
  // The next live document, or none once they are all seen.
  std::optional<DocId> next();

 private:
  friend class SegmentReader;
  explicit AliveDocIds(DocId max_doc) : max_doc_(max_doc) {}
  explicit AliveDocIds(const fastfield::AliveBitSet& alive)
      : alive_(common::ReadOnlyBitSet::Iter(&alive.bit_set())) {}

  std::optional<common::ReadOnlyBitSet::Iter> alive_;  // absent: every document is live
  DocId next_ = 0;                                     // without a set, the next id
  DocId max_doc_ = 0;                                  // without a set, the end
};

class SegmentReader {
 public:
  // Opens `segment`'s component files: the ".term", ".store", ".idx" and
  // ".fast" and ".fieldnorm" files must open (the directory's error is
  // returned); a ".pos" file that does not open reads as one without
  // sections. The stored live-document set (the ".del" file of the meta's
  // delete stamp) is read when the meta counts deleted documents, and
  // intersected with `custom_alive` when both exist. A max_doc of
  // DOC_SET_END or more, a field-norm section, fast-field row count or
  // live-document set that does not cover exactly max_doc documents are
  // data corruption. REQUIRES: a custom set covers max_doc documents.
  static SkelvanResult<SegmentReader> open_with_custom_alive_set(
      const index::Segment& segment, std::optional<fastfield::AliveBitSet> custom_alive);
  static SkelvanResult<SegmentReader> open(const index::Segment& segment) {
    return open_with_custom_alive_set(segment, std::nullopt);
  }

  // The inverted index of `field` (a field of the segment's schema), built
  // on first use and then shared. A field that is not indexed, or that no
  // document of the segment indexed, gives an empty index (not cached). A
  // field with postings but without a term-dictionary or positions section
  // is data corruption ("Failed to open field {name}'s term dictionary in
  // the composite file. Has the schema been modified?", "... positions ...");
  // read errors are returned.
  SkelvanResult<std::shared_ptr<const postings::InvertedIndexReader>> inverted_index(
      schema::Field field) const;

  // The field norms of `field`: SchemaError "Field norm not found for field
  // {name}. Was the field set to record norm during indexing?" when the
  // segment has none for it.
  SkelvanResult<fieldnorm::FieldNormReader> get_fieldnorms_reader(schema::Field field) const;

  // The facet column of the facet field named `field_name`: FieldNotFound
  // for a name the schema lacks; SchemaError "`name` is not a facet field.`"
  // for a field of another type. A facet field always has its column (the
  // fast-field writer declares it even when no document fills it), so one
  // missing stops the program; a column that does not open is IoError.
  SkelvanResult<fastfield::FacetReader> facet_reader(std::string_view field_name) const;

  // A reader of the segment's stored documents keeping up to
  // `cache_num_blocks` decompressed blocks. A store that does not hold
  // exactly max_doc documents is data corruption; the store's own errors
  // are returned.
  SkelvanResult<store::StoreReader> get_store_reader(size_t cache_num_blocks) const;

  // The live documents, 0 .. max_doc - 1 without deletes.
  // REQUIRES: this reader outlives the walk.
  AliveDocIds doc_ids_alive() const;

  const index::SegmentId& segment_id() const { return inner_->segment_id; }
  std::optional<index::OperationStamp> delete_opstamp() const { return inner_->delete_opstamp; }
  // Documents in the segment, deleted ones included.
  DocId max_doc() const { return inner_->max_doc; }
  // Live documents.
  DocId num_docs() const { return inner_->num_docs; }
  // The live-document set; null when every document is live.
  const fastfield::AliveBitSet* alive_bitset() const {
    return inner_->alive ? &*inner_->alive : nullptr;
  }
  const fastfield::FastFieldReaders& fast_fields() const { return inner_->fast_fields; }
  const fieldnorm::FieldNormReaders& fieldnorm_readers() const { return inner_->fieldnorms; }
  const schema::Schema& schema() const { return inner_->schema; }

 private:
  struct InvertedIndexCache;
  struct Inner {
    index::SegmentId segment_id;
    std::optional<index::OperationStamp> delete_opstamp;  // of the meta's deletes
    DocId max_doc;                                        // deleted documents included
    DocId num_docs;                                       // live documents
    directory::CompositeFile terms;                       // ".term", a section per field
    directory::CompositeFile postings;                    // ".idx"
    directory::CompositeFile positions;                   // ".pos", or no sections
    fastfield::FastFieldReaders fast_fields;              // ".fast"
    fieldnorm::FieldNormReaders fieldnorms;               // ".fieldnorm"
    common::FileSlice store_file;                         // ".store", opened per StoreReader
    std::optional<fastfield::AliveBitSet> alive;          // absent: every document is live
    schema::Schema schema;                                // the index's
    std::shared_ptr<InvertedIndexCache> cache;            // field -> inverted index, built so far
  };

  explicit SegmentReader(std::shared_ptr<const Inner> inner) : inner_(std::move(inner)) {}

  SkelvanResult<std::shared_ptr<const postings::InvertedIndexReader>> build_inverted_index(
      schema::Field field) const;

  std::shared_ptr<const Inner> inner_;  // shared by every copy
};

// The intersection of two optional live-document sets: both present, the
// documents live in both; one present, that one; none, none.
// REQUIRES: two sets cover the same number of documents (checked).
std::optional<fastfield::AliveBitSet> intersect_alive_bitset(
    std::optional<fastfield::AliveBitSet> a, std::optional<fastfield::AliveBitSet> b);

}  // namespace skelvan::core

#endif  // SKELVAN_CORE_SEGMENT_READER_H_
