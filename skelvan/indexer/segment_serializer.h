// SegmentSerializer: the writers of every component file of one segment
// being written, opened together when the segment starts and closed in
// order when it is complete.
//
// The segment writer makes one per new segment, the merger one per merged
// segment; both fill its writers, then close it. Files are opened in this
// order: the document store, the fast fields (".fast"), the field norms
// (".fieldnorm"), then the inverted index (".term", ".idx", ".pos").
//
// The store of a new segment of an index sorted by a field is first written
// to ".store.temp" (no compression, blocks of 16,000 bytes), since its
// documents come in the order they were added; rewrite_store copies them
// into ".store" in the sorted order. Every other segment's store is written
// directly to ".store" with the index's settings.
//
// A serializer dropped without close (an abandoned segment) leaves its files
// unfinished in the directory until garbage collection removes them.
// Belongs to the thread that builds the segment; the store writer may
// compress on a thread of its own.
#ifndef SKELVAN_INDEXER_SEGMENT_SERIALIZER_H_
#define SKELVAN_INDEXER_SEGMENT_SERIALIZER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "skelvan/directory/file_writer.h"
#include "skelvan/error/skelvan_error.h"
#include "skelvan/fieldnorm/field_norms_serializer.h"
#include "skelvan/index/segment.h"
#include "skelvan/postings/inverted_index_serializer.h"
#include "skelvan/store/store_writer.h"

namespace skelvan::indexer {

class SegmentSerializer {
 public:
  // Block size of the temporary store of a sorted new segment.
  static constexpr size_t kTempStoreBlockSize = 16000;

  // Opens every component file of `segment` (a merged one when
  // `is_in_merge`). A file that cannot be created is OpenWriteError, a store
  // writer that cannot start IoError; files created before stay behind.
  static SkelvanResult<SegmentSerializer> for_segment(index::Segment segment, bool is_in_merge);

  SegmentSerializer(SegmentSerializer&&) noexcept = default;
  SegmentSerializer& operator=(SegmentSerializer&&) = delete;

  const index::Segment& segment() const { return segment_; }
  store::StoreWriter& store_writer() { return *store_writer_; }
  postings::InvertedIndexSerializer& postings_serializer() { return postings_serializer_; }
  directory::FileWriter& fast_field_write() { return fast_field_write_; }

  // Takes the field-norm file's serializer out; nothing the second time.
  std::optional<fieldnorm::FieldNormsSerializer> extract_fieldnorms_serializer() {
    return std::exchange(fieldnorms_serializer_, std::nullopt);
  }

  // Bytes the store writer holds (StoreWriter::mem_usage).
  size_t mem_usage() const { return store_writer_->mem_usage(); }

  // Copies the documents stored so far (in ".store.temp") into a new
  // ".store" in the order `new_to_old` gives (entry n: the document that
  // becomes document n), with the index's store settings; the new store
  // writer takes the temporary one's place. The temporary file is left for
  // garbage collection once the segment's meta stops counting it. The first
  // error is returned. REQUIRES: the serializer writes a temporary store.
  SkelvanResult<void> rewrite_store(std::span<const uint32_t> new_to_old);

  // Closes the files in order: the field norms if still held, the fast
  // fields (footer), the inverted index, then the store. The first error
  // stops the sequence and is returned.
  SkelvanResult<void> close() &&;

 private:
  SegmentSerializer(index::Segment segment, store::StoreWriter store_writer,
                    directory::FileWriter fast_field_write,
                    fieldnorm::FieldNormsSerializer fieldnorms_serializer,
                    postings::InvertedIndexSerializer postings_serializer, bool temp_store)
      : segment_(std::move(segment)),
        store_writer_(std::move(store_writer)),
        fast_field_write_(std::move(fast_field_write)),
        fieldnorms_serializer_(std::move(fieldnorms_serializer)),
        postings_serializer_(std::move(postings_serializer)),
        temp_store_(temp_store) {}

  index::Segment segment_;
  std::optional<store::StoreWriter> store_writer_;  // always set; optional to be replaced
  directory::FileWriter fast_field_write_;          // ".fast"
  std::optional<fieldnorm::FieldNormsSerializer> fieldnorms_serializer_;  // until taken out
  postings::InvertedIndexSerializer postings_serializer_;                 // ".term", ".idx", ".pos"
  bool temp_store_;  // store_writer_ writes ".store.temp"
};

}  // namespace skelvan::indexer

#endif  // SKELVAN_INDEXER_SEGMENT_SERIALIZER_H_
