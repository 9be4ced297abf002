/*
 * Opens the component files of one segment, checks that they agree on the number of documents, and
 * hands out readers for its parts. open_with_custom_alive_set does the checking and fills an Inner
 * that does not change afterwards; the other methods read from it. Two parts are left for later:
 * inverted indexes are built per field on request and kept in a cache behind a lock, and the
 * document store is parsed and checked on each get_store_reader call. Damaged or inconsistent
 * files come back as errors, while a caller's broken precondition stops the program.
 */
#include "skelvan/core/segment_reader.h"

#include <fmt/format.h>

#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "skelvan/common/debug_text.h"
#include "skelvan/ownedbytes/check.h"

namespace skelvan::core {

// Inner is const, but it holds this cache through a pointer to a non-const object, which is what
// lets const methods of a reader add entries.
struct SegmentReader::InvertedIndexCache {
  mutable std::shared_mutex mutex;  // guards readers
  std::unordered_map<schema::Field, std::shared_ptr<const postings::InvertedIndexReader>> readers;
};

namespace {

SkelvanError corruption(std::string comment) {
  return SkelvanError::data_corruption(DataCorruption::comment_only(std::move(comment)));
}

// The body of the segment's `kind` file; the directory's error otherwise.
SkelvanResult<common::FileSlice> open_file(const index::Segment& segment,
                                           index::SegmentFileKind kind) {
  auto file = segment.open_read(kind);
  if (!file) return std::unexpected(SkelvanError::open_read_error(std::move(file.error())));
  return std::move(*file);
}

SkelvanResult<directory::CompositeFile> open_composite(const index::Segment& segment,
                                                       index::SegmentFileKind kind) {
  // A file that cannot be opened gives an open-read error; one that opens but does not parse as a
  // composite gives an IoError.
  auto file = open_file(segment, kind);
  if (!file) return std::unexpected(std::move(file.error()));
  auto composite = directory::CompositeFile::open(*file);
  if (!composite) return std::unexpected(SkelvanError::io_error(std::move(composite.error())));
  return std::move(*composite);
}

// A segment without positions has no ".pos" file: its fields read as having
// no position data.
SkelvanResult<directory::CompositeFile> open_positions(const index::Segment& segment) {
  auto file = segment.open_read(index::SegmentFileKind::kPositions);
  if (!file) return directory::CompositeFile::empty();
  auto composite = directory::CompositeFile::open(*file);
  if (!composite) return std::unexpected(SkelvanError::io_error(std::move(composite.error())));
  return std::move(*composite);
}

// Scorers read a field's norm for every document they meet, without a
// bound check: a section shorter than the segment must be refused here.
SkelvanResult<void> check_fieldnorms(const fieldnorm::FieldNormReaders& readers,
                                     const schema::Schema& schema, DocId max_doc) {
  for (const auto& [field, entry] : schema.fields()) {
    auto reader = readers.field_reader(field);
    if (!reader) return std::unexpected(std::move(reader.error()));
    // A field without norms yields an empty optional and passes. For a field that has them the
    // count must be equal, so a section longer than the segment is refused as well.
    if (*reader && (*reader)->num_docs() != max_doc) {
      return std::unexpected(
          corruption(fmt::format("the field norms of field {} hold {} documents, the segment {}",
                                 debug_quoted(entry.name()), (*reader)->num_docs(), max_doc)));
    }
  }
  return {};
}

SkelvanResult<std::optional<fastfield::AliveBitSet>> open_stored_alive_set(
    const index::Segment& segment, DocId max_doc) {
  // The meta's count only decides whether the deletes file is read. No set means that every
  // document is live, which spares such segments the file and the bit tests.
  if (segment.meta().num_deleted_docs() == 0) return std::nullopt;
  auto file = open_file(segment, index::SegmentFileKind::kDelete);
  if (!file) return std::unexpected(std::move(file.error()));
  auto bytes = file->read_bytes();
  if (!bytes) return std::unexpected(SkelvanError::io_error(std::move(bytes.error())));
  auto alive = fastfield::AliveBitSet::open(std::move(*bytes));
  if (!alive) return std::unexpected(SkelvanError::io_error(std::move(alive.error())));
  if (alive->max_doc() != max_doc) {
    return std::unexpected(corruption(fmt::format(
        "the deletes file covers {} documents, the segment {}", alive->max_doc(), max_doc)));
  }
  return std::move(*alive);
}

}  // namespace

// Walks in one of two ways: through the set's iterator when there is one, otherwise by counting.
// Without a set and with a max_doc of 3 it gives 0, 1, 2 and then none, and further calls keep
// giving none.
std::optional<DocId> AliveDocIds::next() {
  if (!alive_) {
    if (next_ >= max_doc_) return std::nullopt;
    return next_++;
  }
  if (*alive_ == std::default_sentinel) return std::nullopt;
  // The first star reaches into the optional, the second reads the iterator. The id must be read
  // before the iterator moves on.
  const DocId doc = **alive_;
  ++*alive_;
  return doc;
}

std::optional<fastfield::AliveBitSet> intersect_alive_bitset(
    std::optional<fastfield::AliveBitSet> a, std::optional<fastfield::AliveBitSet> b) {
  // With documents {0, 1, 2} live in one set and {1, 2, 3} in the other, the result is {1, 2}.
  // Sizes are compared only on this path; a single set is returned as it is.
  if (a && b) return fastfield::intersect_alive_bitsets(std::move(*a), std::move(*b));
  if (a) return a;
  return b;
}

SkelvanResult<SegmentReader> SegmentReader::open_with_custom_alive_set(
    const index::Segment& segment, std::optional<fastfield::AliveBitSet> custom_alive) {
  const DocId max_doc = segment.meta().max_doc();
  // DOC_SET_END itself is refused too, so each document id, and max_doc as an exclusive bound,
  // stays below the end id.
  if (max_doc >= DOC_SET_END) {
    return std::unexpected(
        corruption(fmt::format("a segment of {} documents: ids would reach the end id", max_doc)));
  }
  auto terms = open_composite(segment, index::SegmentFileKind::kTerms);
  if (!terms) return std::unexpected(std::move(terms.error()));
  // Only the file is opened here. Its contents are first parsed and checked against max_doc in
  // get_store_reader.
  auto store_file = open_file(segment, index::SegmentFileKind::kStore);
  if (!store_file) return std::unexpected(std::move(store_file.error()));
  auto postings = open_composite(segment, index::SegmentFileKind::kPostings);
  if (!postings) return std::unexpected(std::move(postings.error()));
  auto positions = open_positions(segment);
  if (!positions) return std::unexpected(std::move(positions.error()));

  const schema::Schema& schema = segment.index().schema();
  auto fast_file = open_file(segment, index::SegmentFileKind::kFastFields);
  if (!fast_file) return std::unexpected(std::move(fast_file.error()));
  auto fast_fields = fastfield::FastFieldReaders::open(*fast_file, schema);
  if (!fast_fields) return std::unexpected(SkelvanError::io_error(std::move(fast_fields.error())));
  // Fast-field rows are addressed by document id, so the row count has to equal max_doc, deleted
  // documents included.
  if (fast_fields->columnar().num_rows() != max_doc) {
    return std::unexpected(corruption(fmt::format("the fast fields hold {} rows, the segment {}",
                                                  fast_fields->columnar().num_rows(), max_doc)));
  }

  auto fieldnorm_file = open_file(segment, index::SegmentFileKind::kFieldNorms);
  if (!fieldnorm_file) return std::unexpected(std::move(fieldnorm_file.error()));
  auto fieldnorms = fieldnorm::FieldNormReaders::open(*fieldnorm_file);
  if (!fieldnorms) return std::unexpected(std::move(fieldnorms.error()));
  if (auto checked = check_fieldnorms(*fieldnorms, schema, max_doc); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  auto stored_alive = open_stored_alive_set(segment, max_doc);
  if (!stored_alive) return std::unexpected(std::move(stored_alive.error()));
  if (custom_alive) {
    // This has to be checked here because intersect_alive_bitset compares nothing when the segment
    // has no stored set. A wrong size is the caller's mistake, so it stops the program, whereas a
    // stored set of the wrong size is reported as corruption.
    SKELVAN_CHECK(custom_alive->max_doc() == max_doc,
                  fmt::format("a custom alive set of {} documents for a segment of {}",
                              custom_alive->max_doc(), max_doc));
  }
  std::optional<fastfield::AliveBitSet> alive =
      intersect_alive_bitset(std::move(*stored_alive), std::move(custom_alive));
  // Counted from the combined set, not from the meta. In a segment of 10 with 0, 5 and 6 deleted,
  // a custom set that lacks 1 and 5 leaves 0, 1, 5 and 6 dead, so num_docs is 6.
  const DocId num_docs = alive ? static_cast<DocId>(alive->num_alive_docs()) : max_doc;

  // The stamp comes from the meta alone. Two readers of a segment that differ only in their custom
  // set therefore look the same to a SearcherGeneration.
  return SegmentReader(std::make_shared<const Inner>(Inner{
      .segment_id = segment.id(),
      .delete_opstamp = segment.meta().delete_opstamp(),
      .max_doc = max_doc,
      .num_docs = num_docs,
      .terms = std::move(*terms),
      .postings = std::move(*postings),
      .positions = std::move(*positions),
      .fast_fields = std::move(*fast_fields),
      .fieldnorms = std::move(*fieldnorms),
      .store_file = std::move(*store_file),
      .alive = std::move(alive),
      .schema = schema,
      .cache = std::make_shared<InvertedIndexCache>(),
  }));
}

SkelvanResult<std::shared_ptr<const postings::InvertedIndexReader>> SegmentReader::inverted_index(
    schema::Field field) const {
  {
    // The shared lock lets lookups run side by side, and the pointer is copied out while it is
    // held. The block must end before build_inverted_index runs, since that takes the same mutex
    // exclusively and a thread may not do so while still holding it shared.
    std::shared_lock lock(inner_->cache->mutex);
    auto found = inner_->cache->readers.find(field);
    if (found != inner_->cache->readers.end()) return found->second;
  }
  // Built without the lock: two threads may build the same field's reader at
  // once, and both are valid.
  auto built = build_inverted_index(field);
  if (!built) return built;
  return *built;
}

SkelvanResult<std::shared_ptr<const postings::InvertedIndexReader>>
SegmentReader::build_inverted_index(schema::Field field) const {
  const schema::FieldEntry& entry = inner_->schema.entry(field);
  const std::optional<schema::IndexRecordOption> option = entry.field_type().index_record_option();
  // A field that is not indexed has no record option of its own, so kBasic fills the place in an
  // index without terms.
  if (!option) {
    return std::make_shared<const postings::InvertedIndexReader>(
        postings::InvertedIndexReader::empty(schema::IndexRecordOption::kBasic));
  }
  const std::optional<common::FileSlice> postings = inner_->postings.open_read(field);
  // The postings section is looked up first because its absence is normal: no document of this
  // segment indexed the field. Once it is present, the absence of the sections below means the
  // files disagree with each other or with the schema.
  if (!postings) {
    return std::make_shared<const postings::InvertedIndexReader>(
        postings::InvertedIndexReader::empty(*option));
  }
  const std::optional<common::FileSlice> terms = inner_->terms.open_read(field);
  if (!terms) {
    return std::unexpected(corruption(fmt::format(
        "Failed to open field {}'s term dictionary in the composite file. Has the schema been "
        "modified?",
        debug_quoted(entry.name()))));
  }
  const std::optional<common::FileSlice> positions = inner_->positions.open_read(field);
  if (!positions) {
    return std::unexpected(corruption(fmt::format(
        "Failed to open field {}'s positions in the composite file. Has the schema been "
        "modified?",
        debug_quoted(entry.name()))));
  }
  auto dictionary = termdict::TermDictionary::open(*terms);
  if (!dictionary) return std::unexpected(SkelvanError::io_error(std::move(dictionary.error())));
  auto reader = postings::InvertedIndexReader::open(std::move(*dictionary), *postings, *positions,
                                                    *option, inner_->max_doc);
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto shared = std::make_shared<const postings::InvertedIndexReader>(std::move(*reader));
  // The exclusive lock is taken only now, after the files have been read, so a slow build does not
  // hold up lookups of other fields. Failures returned earlier and are not cached, so the next
  // call tries again.
  std::unique_lock lock(inner_->cache->mutex);
  // If two threads built the same field, the later one replaces the entry. Whoever got the earlier
  // reader keeps it alive through its own shared pointer.
  inner_->cache->readers.insert_or_assign(field, shared);
  return shared;
}

SkelvanResult<fieldnorm::FieldNormReader> SegmentReader::get_fieldnorms_reader(
    schema::Field field) const {
  auto reader = inner_->fieldnorms.field_reader(field);
  if (!reader) return std::unexpected(std::move(reader.error()));
  // There are two layers to tell apart: the outer result fails when the norms cannot be read, and
  // the inner optional is empty when the field has none.
  if (!*reader) {
    return std::unexpected(SkelvanError::schema_error(
        fmt::format("Field norm not found for field {}. Was the field set to record norm during "
                    "indexing?",
                    debug_quoted(inner_->schema.name_of(field)))));
  }
  return std::move(**reader);
}

SkelvanResult<fastfield::FacetReader> SegmentReader::facet_reader(
    std::string_view field_name) const {
  SkelvanResult<schema::Field> field = inner_->schema.get_field(field_name);
  if (!field) return std::unexpected(std::move(field.error()));
  // The kind is checked before the column is looked up, so that a missing column further down can
  // only concern a real facet field.
  if (inner_->schema.entry(*field).field_type().kind() != schema::FieldType::Kind::kFacet) {
    return std::unexpected(
        SkelvanError::schema_error(fmt::format("`{}` is not a facet field.`", field_name)));
  }
  auto column = inner_->fast_fields.str(field_name);
  if (!column) return std::unexpected(std::move(column.error()));
  // An unreadable column has already been returned as an error; this check is about a column that
  // is absent altogether.
  SKELVAN_CHECK(column->has_value(),
                fmt::format("Facet Field `{}` is missing. This should not happen", field_name));
  return fastfield::FacetReader((*column)->bytes_column());
}

SkelvanResult<store::StoreReader> SegmentReader::get_store_reader(size_t cache_num_blocks) const {
  auto reader = store::StoreReader::open(inner_->store_file, cache_num_blocks);
  if (!reader) return std::unexpected(SkelvanError::io_error(std::move(reader.error())));
  // The check asks for exactly max_doc stored documents, deleted ones included, since ids are not
  // renumbered around deletes.
  if (!reader->holds_exactly(inner_->max_doc)) {
    return std::unexpected(corruption(fmt::format(
        "the document store does not hold the segment's {} documents", inner_->max_doc)));
  }
  return std::move(*reader);
}

AliveDocIds SegmentReader::doc_ids_alive() const {
  // The walk keeps a pointer into this reader's set and does not own it, which is why the reader
  // has to outlive it. A set with no live documents is still a set and gives an empty walk; only
  // an absent one falls through to counting up to max_doc.
  if (inner_->alive) return AliveDocIds(*inner_->alive);
  return AliveDocIds(inner_->max_doc);
}

}  // namespace skelvan::core
