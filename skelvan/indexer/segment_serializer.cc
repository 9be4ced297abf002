/*
 * Opens the writers of a segment's component files, can rewrite its document store in another
 * order, and closes everything. for_segment decides whether the store goes to a temporary file
 * first; if it does, rewrite_store belongs after the last document was stored in adding order and
 * before close, and it swaps in the final store's writer. The segment handle is kept for that
 * second opening. Errors of the layers below are returned as SkelvanError, and an operation stops
 * at its first one without removing files already created.
 */
#include "skelvan/indexer/segment_serializer.h"

#include <memory>
#include <utility>

#include "skelvan/index/index.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/store/store_reader.h"

namespace skelvan::indexer {
namespace {

using index::SegmentFileKind;

SkelvanResult<directory::FileWriter> open_write(const index::Segment& segment,
                                                SegmentFileKind kind) {
  auto writer = segment.open_write(kind);
  if (!writer) return std::unexpected(SkelvanError::open_write_error(std::move(writer.error())));
  return std::move(*writer);
}

// A store writer of the `kind` file with the given block settings.
SkelvanResult<store::StoreWriter> open_store(const index::Segment& segment, SegmentFileKind kind,
                                             index::Compressor compressor, size_t block_size,
                                             bool dedicated_thread) {
  auto file = open_write(segment, kind);
  if (!file) return std::unexpected(std::move(file.error()));
  auto writer =
      store::StoreWriter::create(std::make_unique<directory::FileWriter>(std::move(*file)),
                                 compressor, block_size, dedicated_thread);
  if (!writer) return std::unexpected(SkelvanError::io_error(std::move(writer.error())));
  return std::move(*writer);
}

SkelvanResult<store::StoreWriter> open_final_store(const index::Segment& segment) {
  const index::IndexSettings& settings = segment.index().settings();
  return open_store(segment, SegmentFileKind::kStore, settings.docstore_compression,
                    settings.docstore_blocksize, settings.docstore_compress_dedicated_thread);
}

}  // namespace

SkelvanResult<SegmentSerializer> SegmentSerializer::for_segment(index::Segment segment,
                                                                bool is_in_merge) {
  const index::IndexSettings& settings = segment.index().settings();
  // A merge into a sorted index takes the direct path too: only a new segment there needs the
  // detour.
  const bool temp_store = settings.sort_by_field.has_value() && !is_in_merge;
  auto store_writer =
      temp_store ? open_store(segment, SegmentFileKind::kTempStore, index::Compressor::kNone,
                              kTempStoreBlockSize, settings.docstore_compress_dedicated_thread)
                 : open_final_store(segment);
  if (!store_writer) return std::unexpected(std::move(store_writer.error()));
  auto fast_field_write = open_write(segment, SegmentFileKind::kFastFields);
  if (!fast_field_write) return std::unexpected(std::move(fast_field_write.error()));
  auto fieldnorms_write = open_write(segment, SegmentFileKind::kFieldNorms);
  if (!fieldnorms_write) return std::unexpected(std::move(fieldnorms_write.error()));
  auto postings_serializer = postings::InvertedIndexSerializer::open(segment);
  if (!postings_serializer) return std::unexpected(std::move(postings_serializer.error()));
  // `segment` is moved only now, since the opens above still read it.
  return SegmentSerializer(std::move(segment), std::move(*store_writer),
                           std::move(*fast_field_write),
                           fieldnorm::FieldNormsSerializer(std::move(*fieldnorms_write)),
                           std::move(*postings_serializer), temp_store);
}

SkelvanResult<void> SegmentSerializer::rewrite_store(std::span<const uint32_t> new_to_old) {
  // temp_store_ is cleared below, so a second call fails here.
  SKELVAN_CHECK(temp_store_, "segment serializer: no temporary store to rewrite");
  // Opened before anything is changed: if this fails, the temporary writer is still in place.
  auto final_store = open_final_store(segment_);
  if (!final_store) return std::unexpected(std::move(final_store.error()));
  // The old writer is taken out so that it can be closed while its slot already holds the final
  // one; documents stored from here on go to the final store.
  store::StoreWriter temp_writer = std::move(*store_writer_);
  store_writer_.emplace(std::move(*final_store));
  temp_store_ = false;
  // Closing must come before the read below, as data the writer still holds would otherwise be
  // missing from the file.
  if (auto closed = std::move(temp_writer).close(); !closed) {
    return std::unexpected(SkelvanError::io_error(std::move(closed.error())));
  }
  auto temp_file = segment_.open_read(SegmentFileKind::kTempStore);
  if (!temp_file)
    return std::unexpected(SkelvanError::open_read_error(std::move(temp_file.error())));
  // Documents are read one after another, mostly from the same block.
  auto reader = store::StoreReader::open(*temp_file, 1);
  if (!reader) return std::unexpected(SkelvanError::io_error(std::move(reader.error())));
  // With new_to_old {2, 0, 1}, old document 2 is stored first and becomes document 0, then old 0
  // becomes 1 and old 1 becomes 2.
  for (const uint32_t old_doc : new_to_old) {
    auto bytes = reader->get_document_bytes(old_doc);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto stored = store_writer_->store_bytes(bytes->as_slice()); !stored) {
      return std::unexpected(SkelvanError::io_error(std::move(stored.error())));
    }
  }
  return {};
}

SkelvanResult<void> SegmentSerializer::close() && {
  // Empty once extract_fieldnorms_serializer() has handed it out; closing that file is then up to
  // whoever took it.
  if (fieldnorms_serializer_) {
    if (auto closed = std::move(*fieldnorms_serializer_).close(); !closed) {
      return std::unexpected(SkelvanError::io_error(std::move(closed.error())));
    }
    fieldnorms_serializer_.reset();
  }
  if (auto closed = common::TerminatingWrite::terminate(std::move(fast_field_write_)); !closed) {
    return std::unexpected(SkelvanError::io_error(std::move(closed.error())));
  }
  if (auto closed = std::move(postings_serializer_).close(); !closed) {
    return std::unexpected(SkelvanError::io_error(std::move(closed.error())));
  }
  // After rewrite_store this is the final store's writer, the temporary one having been closed
  // there.
  if (auto closed = std::move(*store_writer_).close(); !closed) {
    return std::unexpected(SkelvanError::io_error(std::move(closed.error())));
  }
  return {};
}

}  // namespace skelvan::indexer
