/*
 * Builds one segment out of several by computing a single renumbering and replaying it over each
 * kind of file. Opening fixes the order of the readers; doc_id_mapping turns that order into a
 * list of old addresses indexed by new document number, and the steps of write all follow that
 * list. Its ordinals index readers_, so the readers must not be reordered once a mapping exists.
 * Field norms go first, because the postings step reads the merged norms back from the new
 * segment. Errors travel as SkelvanResult values and the first one ends the merge; the stop token
 * is polled between steps and inside the document copy loops.
 */
#include "skelvan/indexer/index_merger.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <queue>
#include <utility>

#include "skelvan/columnar/column_type.h"
#include "skelvan/columnar/first_value_with_default.h"
#include "skelvan/columnar/merge_columnar.h"
#include "skelvan/columnar/merge_row_order.h"
#include "skelvan/common/log.h"
#include "skelvan/fastfield/fast_field_not_available_error.h"
#include "skelvan/fastfield/fast_fields_writer.h"
#include "skelvan/fieldnorm/field_norm_readers.h"
#include "skelvan/fieldnorm/field_norms_writer.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/indexer/merged_postings.h"
#include "skelvan/ownedbytes/check.h"
#include "skelvan/store/store_reader.h"

namespace skelvan::indexer {
namespace {

constexpr std::string_view kLogTarget = "skelvan::indexer::index_merger";

void log_debug(std::string_view message) {
  common::log(common::LogLevel::kDebug, kLogTarget, message);
}

// A clean source store is copied block by block from this many blocks on;
// smaller ones are re-encoded so that the merged store does not gather
// many small blocks.
constexpr size_t kMinBlocksToStack = 6;

// Blocks kept decompressed per source store: a concatenating merge reads
// each block once, an interleaving one jumps between sources.
constexpr size_t kStackCacheBlocks = 1;
// The cache is per source, so interleaving 8 sources may keep up to 8 * 50 = 400 blocks
// decompressed at once.
constexpr size_t kShuffledCacheBlocks = 50;

// The sources' files that the postings of every field read through (their
// terms, documents and positions), and the per-document columns read at the
// end. Each step drops only its own files' pages: dropping a map's pages
// flushes the address cache of every processor running the process.
constexpr std::array kPostingsFiles = {index::SegmentFileKind::kTerms,
                                       index::SegmentFileKind::kPostings,
                                       index::SegmentFileKind::kPositions};
constexpr std::array kFieldNormFiles = {index::SegmentFileKind::kFieldNorms};
constexpr std::array kStoreFiles = {index::SegmentFileKind::kStore};
// Field norms are listed again although their own step has released them: write_postings reads the
// sources' norms a second time, which brings pages back.
constexpr std::array kColumnFiles = {index::SegmentFileKind::kFieldNorms,
                                     index::SegmentFileKind::kFastFields};

// The sort column's types: those whose u64 images keep the values' order.
constexpr std::array kSortColumnTypes = {
    columnar::ColumnType::kI64,  columnar::ColumnType::kU64,      columnar::ColumnType::kF64,
    columnar::ColumnType::kBool, columnar::ColumnType::kDateTime,
};

SkelvanError io_error(IoError error) { return SkelvanError::io_error(std::move(error)); }

SkelvanError cancelled_error() { return SkelvanError::system_error(std::string(kMergeCancelled)); }

// Documents re-encoded between two looks at the stop token: a few
// milliseconds of work.
constexpr uint32_t kDocsBetweenStopChecks = 1024;

// Whether `reader`'s store has at least `wanted` blocks; the walk stops there.
bool has_at_least_blocks(const store::StoreReader& reader, size_t wanted) {
  store::LayerCursor checkpoints = reader.block_checkpoints();
  // The count is tested before the cursor moves, so with `wanted` 6 the walk makes at most six
  // calls to next(), however long the store is.
  size_t count = 0;
  while (count < wanted && checkpoints.next()) ++count;
  return count >= wanted;
}

// Appends the `num_docs` live documents of `reader`'s store to `store`,
// re-encoded. A store that yields another number of them is damaged: the
// merged segment would not hold its documents.
SkelvanResult<void> copy_documents(const store::StoreReader& reader,
                                   const fastfield::AliveBitSet* alive, DocId num_docs,
                                   store::StoreWriter& store, const std::stop_token& stop) {
  store::RawDocIterator docs = reader.iter_raw(alive);
  DocId copied = 0;
  // Each item has two layers: an empty optional ends the walk, while a present item may still hold
  // a read error instead of a document.
  while (auto doc = docs.next()) {
    if (!*doc) return std::unexpected(std::move(doc->error()));
    // Looks at the token before documents 0, 1024, 2048 and so on, so a stop requested before the
    // first document is noticed too.
    if (copied % kDocsBetweenStopChecks == 0 && stop.stop_requested()) {
      return std::unexpected(cancelled_error());
    }
    if (auto stored = store.store_bytes((*doc)->as_slice()); !stored) {
      return std::unexpected(io_error(std::move(stored.error())));
    }
    ++copied;
  }
  // The total is known only after the walk, when the documents are already in `store`; a caller
  // that gets this error has to abandon the merged store.
  if (copied != num_docs) {
    return std::unexpected(SkelvanError::data_corruption(DataCorruption::comment_only(
        fmt::format("the document store holds {} live documents of {}", copied, num_docs))));
  }
  return {};
}

}  // namespace

// Takes 64 bits so that the sum over many sources cannot wrap before it is compared. 2147483647
// documents pass, 2147483648 are refused.
SkelvanResult<void> check_merged_num_docs(uint64_t num_docs) {
  if (num_docs < kMaxMergedDocs) return {};
  return std::unexpected(SkelvanError::invalid_argument(
      fmt::format("The segment resulting from this merge would have {} docs,which exceeds the "
                  "limit {}.",
                  num_docs, kMaxMergedDocs)));
}

std::vector<columnar::RequiredColumn> extract_fast_field_required_columns(
    const schema::Schema& schema) {
  std::vector<columnar::RequiredColumn> columns;
  for (const auto& [field, entry] : schema.fields()) {
    if (!entry.is_fast()) continue;
    // A field kind without a single declared column type gives nothing here, so being fast does
    // not by itself put a field on the list.
    const auto type = fastfield::declared_column_type(entry.field_type().kind());
    if (type) columns.push_back(columnar::RequiredColumn{entry.name(), *type});
  }
  return columns;
}

// ---- Opening ------------------------------------------------------------

SkelvanResult<IndexMerger> IndexMerger::open(const schema::Schema& schema,
                                             index::IndexSettings settings,
                                             std::vector<index::Segment> segments) {
  // One empty entry per segment: no custom deletes, and the sizes match as the callee demands.
  std::vector<std::optional<fastfield::AliveBitSet>> alive_sets(segments.size());
  return open_with_custom_alive_set(schema, std::move(settings), std::move(segments),
                                    std::move(alive_sets));
}

SkelvanResult<IndexMerger> IndexMerger::open_with_custom_alive_set(
    const schema::Schema& schema, index::IndexSettings settings,
    std::vector<index::Segment> segments,
    std::vector<std::optional<fastfield::AliveBitSet>> alive_sets) {
  SKELVAN_CHECK(alive_sets.size() == segments.size(),
                "index merger: one custom alive set per segment");
  std::vector<core::SegmentReader> readers;
  readers.reserve(segments.size());
  uint64_t num_docs = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    // Skipped segments get no ordinal: with 5, 0 and 7 live documents, the third segment becomes
    // reader 1. The test looks at the segment's own count, so a segment emptied only by its custom
    // alive set still gets a reader, one that adds no documents.
    if (segments[i].meta().num_docs() == 0) continue;
    auto reader =
        core::SegmentReader::open_with_custom_alive_set(segments[i], std::move(alive_sets[i]));
    if (!reader) return std::unexpected(std::move(reader.error()));
    // The reader's count is summed, not the meta's, because a custom alive set can leave fewer
    // documents than the meta records.
    num_docs += reader->num_docs();
    readers.push_back(std::move(*reader));
  }
  // The merger is built before the readers are ordered because get_sort_field_accessor is a member
  // and needs schema_. The 0 stands in for max_doc_ until the total has passed its check.
  IndexMerger merger(schema, std::move(settings), std::move(readers), 0);
  for (const index::Segment& segment : segments) {
    if (segment.meta().num_docs() == 0) continue;
    // One handle, taken from the first segment with live documents, serves every source:
    // release_source_pages names the files of all readers through it, so the sources are expected
    // to share a directory.
    merger.directory_ = segment.index().directory().box_clone();
    break;
  }

  if (const auto& sort_by = merger.settings_.sort_by_field) {
    std::vector<std::pair<uint64_t, core::SegmentReader>> by_min;
    by_min.reserve(merger.readers_.size());
    for (core::SegmentReader& reader : merger.readers_) {
      auto accessor = merger.get_sort_field_accessor(reader, sort_by->field);
      if (!accessor) return std::unexpected(std::move(accessor.error()));
      // Moves the reader out of readers_, whose entries are hollow from here until the list is
      // refilled below. Nothing may use them in between, and an error on the way drops the whole
      // merger.
      by_min.emplace_back((*accessor)->min_value(), std::move(reader));
    }
    const bool descending = sort_by->order == index::Order::kDesc;
    // Both directions compare the minimum. For ranges that share no value this orders them as the
    // maximum would: [1, 4] and [6, 9] descending become [6, 9], [1, 4]. The sort is stable, so
    // readers with equal minimums stay in the order the caller gave.
    std::ranges::stable_sort(by_min, [descending](const auto& a, const auto& b) {
      return descending ? a.first > b.first : a.first < b.first;
    });
    // Drops the moved-from entries before the sorted readers take their places; a reader's
    // position in this list is its ordinal in every mapping.
    merger.readers_.clear();
    for (auto& [min, reader] : by_min) merger.readers_.push_back(std::move(reader));
  }

  if (auto fits = check_merged_num_docs(num_docs); !fits) {
    return std::unexpected(std::move(fits.error()));
  }
  // The narrowing loses nothing, since the total was just checked to be below 2^31.
  merger.max_doc_ = static_cast<uint32_t>(num_docs);
  return merger;
}

// ---- The renumbering ----------------------------------------------------

SkelvanResult<std::shared_ptr<const columnar::ColumnValues<uint64_t>>>
IndexMerger::get_sort_field_accessor(const core::SegmentReader& reader,
                                     std::string_view field_name) const {
  // Only the error of this lookup is used; the column itself is found by name below.
  if (auto field = schema_.get_field(field_name); !field) {
    return std::unexpected(std::move(field.error()));
  }
  auto column = reader.fast_fields().u64_lenient_for_type(
      std::span<const columnar::ColumnType>(kSortColumnTypes), field_name);
  if (!column) return std::unexpected(std::move(column.error()));
  // The outer result carries a read error; the inner optional is empty when the segment has no
  // column of the accepted types under this name.
  if (!*column) {
    return std::unexpected(
        fastfield::FastFieldNotAvailableError(std::string(field_name)).to_skelvan_error());
  }
  return columnar::first_value_with_default(std::move((*column)->first), 0);
}

// Example: reader 0 has documents 0 to 2 with 1 deleted, reader 1 has documents 0 and 1. The list
// is (0,0), (0,2), (1,0), (1,1), so new document 1 is old document 2 of reader 0, and the kind is
// stacked with deletes.
SegmentDocIdMapping IndexMerger::get_doc_id_from_concatenated_data() const {
  SegmentDocIdMapping mapping;
  mapping.new_to_old.reserve(max_doc_);
  mapping.kind = MappingKind::kStacked;
  for (uint32_t ord = 0; ord < readers_.size(); ++ord) {
    const core::SegmentReader& reader = readers_[ord];
    // One reader with deletes changes the kind of the whole mapping. write_fast_fields relies on
    // this: it stacks whole columns only for kStacked, where every source row survives.
    if (reader.num_docs() != reader.max_doc()) mapping.kind = MappingKind::kStackedWithDeletes;
    core::AliveDocIds alive = reader.doc_ids_alive();
    while (const auto doc = alive.next()) mapping.new_to_old.push_back(DocAddress{ord, *doc});
  }
  return mapping;
}

// A k-way merge through a heap that holds at most one document per reader. The result is sorted
// only if each reader's documents already are, since a reader's next document is not looked at
// until the one before it is taken. Example, ascending: values 1, 9 in reader 0 and 3, 4 in reader
// 1 give (0,0), (1,0), (1,1), (0,1).
SkelvanResult<SegmentDocIdMapping> IndexMerger::generate_doc_id_mapping_with_sort_by_field(
    const index::IndexSortByField& sort_by) const {
  std::vector<std::shared_ptr<const columnar::ColumnValues<uint64_t>>> accessors;
  accessors.reserve(readers_.size());
  for (const core::SegmentReader& reader : readers_) {
    auto accessor = get_sort_field_accessor(reader, sort_by.field);
    if (!accessor) return std::unexpected(std::move(accessor.error()));
    accessors.push_back(std::move(*accessor));
  }

  // Each reader's next live document with its value; the heap's top is the
  // next document of the merged order.
  struct Head {
    uint64_t value;
    uint32_t ord;
    DocId doc;
  };
  const bool descending = sort_by.order == index::Order::kDesc;
  // std::priority_queue keeps the greatest on top: "after" means "taken later".
  auto after = [descending](const Head& a, const Head& b) {
    if (a.value != b.value) return descending ? a.value < b.value : a.value > b.value;
    // Ties go to the lower ordinal in both directions. Without this rule the heap could return
    // equal values in either order, and the numbering would not be determined by the input.
    return a.ord > b.ord;
  };
  std::priority_queue<Head, std::vector<Head>, decltype(after)> heads(after);
  std::vector<core::AliveDocIds> walks;
  walks.reserve(readers_.size());
  for (uint32_t ord = 0; ord < readers_.size(); ++ord) {
    walks.push_back(readers_[ord].doc_ids_alive());
    // A reader without live documents puts nothing on the heap, so its ordinal never appears in
    // the mapping.
    if (const auto doc = walks[ord].next()) heads.push({accessors[ord]->get_val(*doc), ord, *doc});
  }

  SegmentDocIdMapping mapping;
  mapping.kind = MappingKind::kShuffled;
  mapping.new_to_old.reserve(max_doc_);
  while (!heads.empty()) {
    const Head head = heads.top();
    heads.pop();
    mapping.new_to_old.push_back(DocAddress{head.ord, head.doc});
    // The refill comes from the reader just taken from, which keeps its next document on the heap
    // for as long as it has one.
    if (const auto doc = walks[head.ord].next()) {
      heads.push({accessors[head.ord]->get_val(*doc), head.ord, *doc});
    }
  }
  return mapping;
}

// Comparing neighbours is enough, because the order carries over from pair to pair. It depends on
// the readers being in the order that opening gave them; with no reader or just one the answer is
// true.
SkelvanResult<bool> IndexMerger::is_disjunct_and_sorted_on_sort_property(
    const index::IndexSortByField& sort_by) const {
  std::optional<std::pair<uint64_t, uint64_t>> previous;  // min and max of the reader before
  for (const core::SegmentReader& reader : readers_) {
    auto accessor = get_sort_field_accessor(reader, sort_by.field);
    if (!accessor) return std::unexpected(std::move(accessor.error()));
    const uint64_t min = (*accessor)->min_value();
    const uint64_t max = (*accessor)->max_value();
    if (previous) {
      // Touching ranges count as in order, since equal values may follow each other. Ascending,
      // [1, 5] then [5, 9] passes as 5 <= 5, while [1, 5] then [4, 9] fails. Descending, [6, 9]
      // then [1, 6] passes as 6 >= 6.
      const bool in_order =
          sort_by.order == index::Order::kAsc ? previous->second <= min : previous->first >= max;
      if (!in_order) return false;
    }
    previous.emplace(min, max);
  }
  return true;
}

SkelvanResult<SegmentDocIdMapping> IndexMerger::doc_id_mapping() const {
  const auto& sort_by = settings_.sort_by_field;
  if (!sort_by) return get_doc_id_from_concatenated_data();
  auto disjunct = is_disjunct_and_sorted_on_sort_property(*sort_by);
  if (!disjunct) return std::unexpected(std::move(disjunct.error()));
  // Concatenation is preferred because it lets write_storable_fields copy whole blocks and,
  // without deletes, write_fast_fields stack whole columns. An interleaved mapping gives up both.
  if (*disjunct) return get_doc_id_from_concatenated_data();
  return generate_doc_id_mapping_with_sort_by_field(*sort_by);
}

// ---- Writing ------------------------------------------------------------

SkelvanResult<uint32_t> IndexMerger::write(SegmentSerializer serializer) const {
  // Computed once and passed to every step, so that a document number means the same document in
  // each of the new segment's files.
  auto mapping = doc_id_mapping();
  if (!mapping) return std::unexpected(std::move(mapping.error()));

  if (stop_.stop_requested()) return std::unexpected(cancelled_error());
  log_debug("write-fieldnorms");
  std::optional<fieldnorm::FieldNormsSerializer> norms = serializer.extract_fieldnorms_serializer();
  // write_fieldnorms consumes this serializer and closes its file, which has to happen before
  // write_postings opens that file for reading.
  if (norms) {
    if (auto written = write_fieldnorms(std::move(*norms), *mapping); !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  release_source_pages(kFieldNormFiles);

  if (stop_.stop_requested()) return std::unexpected(cancelled_error());
  log_debug("write-postings");
  // No release follows this step in write, because write_postings releases its own files, both on
  // the way and at its end.
  if (auto written = write_postings(serializer, *mapping); !written) {
    return std::unexpected(std::move(written.error()));
  }

  if (stop_.stop_requested()) return std::unexpected(cancelled_error());
  log_debug("write-storagefields");
  if (auto written = write_storable_fields(serializer.store_writer(), *mapping); !written) {
    return std::unexpected(std::move(written.error()));
  }
  release_source_pages(kStoreFiles);

  if (stop_.stop_requested()) return std::unexpected(cancelled_error());
  log_debug("write-fastfields");
  if (auto written = write_fast_fields(serializer.fast_field_write(), *mapping); !written) {
    return std::unexpected(std::move(written.error()));
  }
  release_source_pages(kColumnFiles);

  // The last point where a stop takes effect; once closing has begun, write does not look at the
  // token again.
  if (stop_.stop_requested()) return std::unexpected(cancelled_error());
  log_debug("close-serializer");
  if (auto closed = std::move(serializer).close(); !closed) {
    return std::unexpected(std::move(closed.error()));
  }
  return max_doc_;
}

void IndexMerger::release_source_pages(std::span<const index::SegmentFileKind> kinds) const {
  if (!directory_) return;
  // All at once: the directory gives them back in one call where it can,
  // and each call costs every processor running the program a flush.
  std::vector<std::filesystem::path> files;
  // For example, 4 readers and the 3 postings kinds give 12 names, all passed in one call.
  files.reserve(readers_.size() * kinds.size());
  for (const core::SegmentReader& reader : readers_) {
    for (const index::SegmentFileKind kind : kinds) {
      files.push_back(index::segment_file_name(reader.segment_id(), kind));
    }
  }
  directory_->release_resident_files(files);
}

store::StackedPieceWritten IndexMerger::release_stacked_pieces(
    const core::SegmentReader& reader) const {
  if (!directory_) return {};
  // The merge's own handle: the compressor thread may outlive this call.
  std::shared_ptr<const directory::Directory> directory = directory_->box_clone();
  // The name is built now and moved into the callback, which therefore refers neither to `reader`
  // nor to this merger and can run after both are gone.
  std::string store_file =
      index::segment_file_name(reader.segment_id(), index::SegmentFileKind::kStore);
  return [directory = std::move(directory),
          store_file = std::move(store_file)](std::span<const uint8_t> piece) {
    directory->release_resident_range(store_file, piece);
  };
}

SkelvanResult<void> IndexMerger::write_fieldnorms(fieldnorm::FieldNormsSerializer serializer,
                                                  const SegmentDocIdMapping& mapping) const {
  // Both buffers are emptied but not freed between fields, so their memory is reused for each
  // field.
  std::vector<uint8_t> ids;
  ids.reserve(mapping.new_to_old.size());
  std::vector<fieldnorm::FieldNormReader> sources;
  sources.reserve(readers_.size());
  for (const schema::Field field : fieldnorm::FieldNormsWriter::fields_with_fieldnorm(schema_)) {
    sources.clear();
    for (const core::SegmentReader& reader : readers_) {
      auto norms = reader.get_fieldnorms_reader(field);
      if (!norms) return std::unexpected(std::move(norms.error()));
      sources.push_back(std::move(*norms));
    }
    ids.clear();
    // The segment reader checked each section against its max_doc, and the
    // mapping only names documents below it.
    for (const DocAddress old : mapping.new_to_old) {
      // The one-byte norm id is copied as it stands, without decoding. With (0,2) at position 1 of
      // the mapping, ids[1] is what reader 0 stores for its document 2.
      ids.push_back(sources[old.segment_ord].id_at(old.doc_id));
    }
    if (auto written = serializer.serialize_field(field, ids); !written) {
      return std::unexpected(io_error(std::move(written.error())));
    }
  }
  if (auto closed = std::move(serializer).close(); !closed) {
    return std::unexpected(io_error(std::move(closed.error())));
  }
  return {};
}

SkelvanResult<void> IndexMerger::write_postings(SegmentSerializer& serializer,
                                                const SegmentDocIdMapping& mapping) const {
  // Opens the norms file that write_fieldnorms finished in the new segment. These norms are
  // indexed by new document number, while the sources' norms gathered below use the old ones.
  auto norms_file = serializer.segment().open_read(index::SegmentFileKind::kFieldNorms);
  if (!norms_file) {
    return std::unexpected(SkelvanError::open_read_error(std::move(norms_file.error())));
  }
  auto merged_norms = fieldnorm::FieldNormReaders::open(*norms_file);
  if (!merged_norms) return std::unexpected(std::move(merged_norms.error()));

  // Owns the index readers that `sources` points to with raw pointers. The two lists are cleared
  // and filled together, and the owners must stay until the field's postings are written.
  std::vector<std::shared_ptr<const postings::InvertedIndexReader>> inverted_indexes;
  std::vector<FieldPostingsSource> sources;
  // The body's postings alone are a large part of the sources; the many
  // small fields together count as one.
  ReadThrough read_through{.release = [this] { release_source_pages(kPostingsFiles); },
                          .stop = stop_};
  for (const auto& [field, entry] : schema_.fields()) {
    const auto record_option = entry.field_type().index_record_option();
    // A field without a record option has no postings to merge.
    if (!record_option) continue;
    auto field_norms = merged_norms->field_reader(field);
    if (!field_norms) return std::unexpected(std::move(field_norms.error()));
    inverted_indexes.clear();
    sources.clear();
    for (const core::SegmentReader& reader : readers_) {
      auto inverted_index = reader.inverted_index(field);
      if (!inverted_index) return std::unexpected(std::move(inverted_index.error()));
      auto source_norms = reader.fieldnorm_readers().field_reader(field);
      if (!source_norms) return std::unexpected(std::move(source_norms.error()));
      // The raw pointer stays good when the shared_ptr is moved below, because the move hands over
      // ownership and leaves the reader where it is.
      sources.push_back(FieldPostingsSource{inverted_index->get(), reader.alive_bitset(),
                                            reader.max_doc(), reader.num_docs(),
                                            std::move(*source_norms)});
      inverted_indexes.push_back(std::move(*inverted_index));
    }
    if (auto written = write_postings_for_field(field, *record_option, sources, mapping,
                                                std::move(*field_norms),
                                                serializer.postings_serializer(), read_through);
        !written) {
      return std::unexpected(std::move(written.error()));
    }
  }
  // Covers what the last fields read since `read_through` last released pages.
  release_source_pages(kPostingsFiles);
  return {};
}

SkelvanResult<void> IndexMerger::write_storable_fields(store::StoreWriter& store,
                                                       const SegmentDocIdMapping& mapping) const {
  log_debug("write-storable-field");
  if (mapping.is_stacked()) {
    log_debug("trivial-doc-id-mapping");
    for (const core::SegmentReader& reader : readers_) {
      if (stop_.stop_requested()) return std::unexpected(cancelled_error());
      auto store_reader = reader.get_store_reader(kStackCacheBlocks);
      if (!store_reader) return std::unexpected(std::move(store_reader.error()));
      // Blocks can be copied whole only if nothing in them is deleted, as dead documents would
      // come along and shift every later number, and only if both stores use the same compression,
      // as the bytes are not decoded. The block count is tested last because it walks the
      // checkpoints: 6 blocks qualify, 5 are re-encoded.
      const bool stackable = reader.num_docs() == reader.max_doc() &&
                             store_reader->decompressor().compressor() == store.compressor() &&
                             has_at_least_blocks(*store_reader, kMinBlocksToStack);
      if (stackable) {
        // The store's thread drops each piece it copied.
        if (auto stacked = store.stack(std::move(*store_reader), release_stacked_pieces(reader));
            !stacked) {
          return std::unexpected(io_error(std::move(stacked.error())));
        }
        continue;
      }
      if (auto copied =
              copy_documents(*store_reader, reader.alive_bitset(), reader.num_docs(), store,
                             stop_);
          !copied) {
        return copied;
      }
      // One source's store at a time: each is read once, front to back.
      if (directory_) {
        directory_->release_resident_pages(
            index::segment_file_name(reader.segment_id(), index::SegmentFileKind::kStore));
      }
    }
    return {};
  }

  log_debug("non-trivial-doc-id-mapping");
  // All stores are opened before the first walk starts, so this vector no longer changes while the
  // walks run.
  std::vector<store::StoreReader> store_readers;
  store_readers.reserve(readers_.size());
  for (const core::SegmentReader& reader : readers_) {
    auto store_reader = reader.get_store_reader(kShuffledCacheBlocks);
    if (!store_reader) return std::unexpected(std::move(store_reader.error()));
    store_readers.push_back(std::move(*store_reader));
  }
  // Each walk yields its reader's live documents in ascending order, the
  // order in which the mapping lists them.
  std::vector<store::RawDocIterator> walks;
  walks.reserve(readers_.size());
  for (size_t ord = 0; ord < readers_.size(); ++ord) {
    walks.push_back(store_readers[ord].iter_raw(readers_[ord].alive_bitset()));
  }
  uint32_t written = 0;
  // Only the ordinal picks the next document; doc_id serves just the error text. The mapping must
  // therefore list each reader's live documents completely and in ascending order. For (0,0),
  // (1,0), (1,1), (0,1) the walks are advanced in the order 0, 1, 1, 0.
  for (const DocAddress old : mapping.new_to_old) {
    if (written++ % kDocsBetweenStopChecks == 0 && stop_.stop_requested()) {
      return std::unexpected(cancelled_error());
    }
    // The method is public and takes a mapping from its caller, so the ordinal is checked before
    // it indexes the walks.
    SKELVAN_CHECK(old.segment_ord < walks.size(), "index merger: a mapping outside its readers");
    auto doc = walks[old.segment_ord].next();
    if (!doc) {
      return std::unexpected(SkelvanError::data_corruption(DataCorruption::comment_only(
          fmt::format("unexpected missing document in docstore on merge, doc address {}",
                      old.debug_string()))));
    }
    if (!*doc) return std::unexpected(std::move(doc->error()));
    if (auto stored = store.store_bytes((*doc)->as_slice()); !stored) {
      return std::unexpected(io_error(std::move(stored.error())));
    }
  }
  return {};
}

SkelvanResult<void> IndexMerger::write_fast_fields(common::Write& output,
                                                   const SegmentDocIdMapping& mapping) const {
  log_debug("write-fast-fields");
  const std::vector<columnar::RequiredColumn> required =
      extract_fast_field_required_columns(schema_);
  std::vector<columnar::ColumnarReader> columnars;
  columnars.reserve(readers_.size());
  for (const core::SegmentReader& reader : readers_) {
    columnars.push_back(reader.fast_fields().columnar());
  }
  auto order = [&]() -> columnar::MergeRowOrder {
    // Tests for kStacked exactly, not is_stacked(): stacking takes every source row, so a
    // concatenation with deletes has to name its surviving rows below, just as an interleaved
    // merge does.
    if (mapping.kind == MappingKind::kStacked) return columnar::StackMergeOrder::stack(columnars);
    std::vector<columnar::RowAddr> rows;
    rows.reserve(mapping.new_to_old.size());
    // The position in `rows` is the new row number: with (0,0), (0,2), (1,0), new row 1 is taken
    // from row 2 of the first source.
    for (const DocAddress old : mapping.new_to_old) {
      rows.push_back(columnar::RowAddr{old.segment_ord, old.doc_id});
    }
    std::vector<std::optional<common::ReadOnlyBitSet>> alive;
    alive.reserve(readers_.size());
    for (const core::SegmentReader& reader : readers_) {
      // A null set means that the reader has no deletes, which is passed on as an empty optional;
      // the entries stay aligned with `columnars`.
      const fastfield::AliveBitSet* set = reader.alive_bitset();
      alive.push_back(set ? std::optional(set->bit_set()) : std::nullopt);
    }
    return columnar::ShuffledMergeOrder(std::move(rows), std::move(alive));
  }();
  if (auto merged = columnar::merge_columnar(columnars, required, std::move(order), output);
      !merged) {
    return std::unexpected(io_error(std::move(merged.error())));
  }
  return {};
}

}  // namespace skelvan::indexer
