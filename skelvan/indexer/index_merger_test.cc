// The index merger: the renumbering of concatenated and sorted merges,
// segments without live documents left out, the document limit, the stored
// documents stacked or re-encoded, the required fast columns, and whole
// merges compared with a fresh build of their live documents.
#include "skelvan/indexer/index_merger.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "skelvan/columnar/columnar_reader.h"
#include "skelvan/common/bit_set.h"
#include "skelvan/directory/mmap_directory.h"
#include "skelvan/directory/test_util.h"
#include "skelvan/index/index.h"
#include "skelvan/index/index_meta.h"
#include "skelvan/index/segment_file.h"
#include "skelvan/indexer/delete_file.h"
#include "skelvan/indexer/segment_writer.h"
#include "skelvan/schema/facet.h"
#include "skelvan/store/store_reader.h"
#include "skelvan/store/store_test_util.h"

namespace skelvan::indexer {
namespace {

using directory::testing::TempFolder;
using document::OwnedValue;
using document::SkelvanDocument;
using index::SegmentFileKind;
using schema::Field;
using schema::FieldEntry;
using schema::IndexRecordOption;
using Bytes = std::vector<uint8_t>;

// ---- The index of notes ----------------------------------------------

constexpr Field kBody{0};   // text with positions, stored
constexpr Field kTitle{1};  // text with frequencies, fast
constexpr Field kId{2};     // u64, indexed with norms, stored, fast: the sort field
constexpr Field kTags{3};   // facet
constexpr Field kAttrs{4};  // JSON, indexed, stored, fast

// Builds the options for the text fields. The "whitespace" tokenizer splits only at white space,
// so a word such as "only17" is indexed as one term and can be looked up whole in the term
// dictionary later.
schema::TextOptions text(IndexRecordOption record, bool stored, bool fast) {
  schema::TextOptions options = schema::TextOptions{}.set_indexing_options(
      schema::TextFieldIndexing{}.set_tokenizer("whitespace").set_record_option(record));
  options.stored = stored;
  options.fast = schema::FastFieldTextOptions::is_enabled(fast);
  return options;
}

// The fields must be added in the order of the constants above, because notes are filled by those
// numbers while the fast field tests go by name. It returns the open builder rather than a schema
// so that a test can append a field and leave the numbers of the first five as they are.
schema::SchemaBuilder notes_schema_builder() {
  schema::SchemaBuilder b;
  b.add_field(
      FieldEntry::new_text("body", text(IndexRecordOption::kWithFreqsAndPositions, true, false)));
  b.add_field(FieldEntry::new_text("title", text(IndexRecordOption::kWithFreqs, false, true)));
  b.add_field(FieldEntry::new_u64(
      "id",
      schema::NumericOptions{.indexed = true, .fieldnorms = true, .fast = true, .stored = true}));
  b.add_field(FieldEntry::new_facet("tags", schema::FacetOptions{}));
  schema::JsonObjectOptions attrs;
  attrs.stored = true;
  attrs.indexing = schema::TextFieldIndexing{}
                       .set_tokenizer("whitespace")
                       .set_record_option(IndexRecordOption::kWithFreqsAndPositions);
  attrs.fast = schema::FastFieldTextOptions::is_enabled(true);
  b.add_field(FieldEntry::new_json("attrs", attrs));
  return b;
}

schema::Schema notes_schema() { return notes_schema_builder().build(); }

// The sort field is given by its name, not by its number. It has to be a fast numeric field: the
// merger reads the sort keys from the column, and a text field such as "title" is refused.
index::IndexSettings settings_sorted_by_id(index::Order order) {
  index::IndexSettings settings;
  settings.sort_by_field = index::IndexSortByField{"id", order};
  return settings;
}

// Creates an index in `folder` with chosen settings. The folder is only borrowed, so it has to
// outlive the index; the tests declare it first, which makes it the last of the two to be
// destroyed.
index::Index create_index(const TempFolder& folder, index::IndexSettings settings = {},
                          schema::Schema schema = notes_schema()) {
  // Changed before the meta file is written, so that the stored settings carry it too.
  settings.docstore_compress_dedicated_thread = false;
  // `open_or_create` is given no settings. Writing the meta file first is what gets `settings`
  // into the index, so this has to come before the open.
  folder.write(index::kMetaFilepath,
               index::index_meta_text(index::IndexMeta::for_new_index(schema, settings)));
  auto dir = directory::MmapDirectory::open(folder.path());
  // The helpers use EXPECT and not ASSERT because a fatal assertion returns without a value, which
  // only a void function can do. After a failed check they therefore run on.
  EXPECT_TRUE(dir.has_value());
  auto index = index::Index::open_or_create(std::move(*dir), std::move(schema));
  EXPECT_TRUE(index.has_value()) << index.error().to_string();
  return std::move(*index);
}

// Note `id`: every field filled from its number, so that two notes differ
// in all of them. Bodies stay at 40 words or fewer, where field norms count
// exactly.
SkelvanDocument note(uint64_t id) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "eps",
                                       "zeta",  "eta",  "theta", "iota",  "kappa",
                                       "lamda", "mu",   "nu",    "xi",    "omicron"};
  std::string body;
  // The product is taken before the remainder, so the length lies between 2 and 38, and the
  // closing word brings a body to 39 at most. Note 1 gets 2 + 7 = 9 words from the table, note 100
  // gets 2 + 700 % 37 = 36.
  const uint64_t length = 2 + id * 7 % 37;
  for (uint64_t i = 0; i < length; ++i) {
    if (!body.empty()) body += ' ';
    // Squares modulo 15 take only the values 0, 1, 4, 6, 9 and 10, so a body draws on at most six
    // of the words and longer ones repeat them. That gives the postings term frequencies above one
    // and several positions per term. Note 1 begins with entries 3, 4, 7 and 12: delta, eps,
    // theta, nu.
    body += kWords[(id * 3 + i * i) % 15];
  }
  // The leading space is right without a test for an empty body, since the loop has added at least
  // two words. A term owned by one note shows whether a merge drops the terms whose documents are
  // all deleted.
  body += " only" + std::to_string(id);  // a term of this note alone
  SkelvanDocument doc;
  doc.add_text(kBody, body);
  doc.add_text(kTitle, std::string(kWords[id % 15]) + " note");
  doc.add_u64(kId, id);
  // Topics repeat every three notes: 1 and 4 both get /topic/1. Such shared terms make a merge
  // join the posting lists of several segments under one term.
  doc.add_field_value(
      kTags, OwnedValue::facet(*schema::Facet::from_text("/topic/" + std::to_string(id % 3))));
  doc.add_field_value(kAttrs,
                      OwnedValue::object({{"kind", OwnedValue::str(id % 2 ? "odd" : "even")},
                                          {"rank", OwnedValue::u64(id % 5)}}));
  return doc;
}

constexpr size_t kBudget = 50'000'000;

// A committed segment of `index` holding the notes `ids`, in that order.
index::Segment write_segment(const index::Index& index, const std::vector<uint64_t>& ids) {
  // The new segment's meta does not yet carry the document count. The files are written under its
  // id first, and the segment handed back is made from the same meta with the count filled in.
  index::Segment segment = index.new_segment();
  auto writer = SegmentWriter::for_segment(kBudget, segment);
  EXPECT_TRUE(writer.has_value()) << writer.error().to_string();
  for (size_t i = 0; i < ids.size(); ++i) {
    // The position in `ids` serves as the operation stamp. In an index with a sort field the
    // finished segment is ordered by that field, so position i here need not be document i there.
    auto added = writer->add_document(AddOperation{i, note(ids[i])});
    EXPECT_TRUE(added.has_value()) << added.error().to_string();
  }
  auto finalized = std::move(*writer).finalize();
  EXPECT_TRUE(finalized.has_value()) << finalized.error().to_string();
  return index.segment(segment.meta().with_max_doc(static_cast<uint32_t>(ids.size())));
}

// `segment` with the documents `deleted` deleted (stamp 9).
index::Segment delete_docs(index::Segment segment, const std::vector<DocId>& deleted) {
  // Starts from a full set as wide as the segment and takes the deleted documents out. `deleted`
  // holds document numbers within the segment, not note ids: in a segment of the notes 8 and 9,
  // document 0 is note 8.
  common::BitSet alive = common::BitSet::with_max_value_and_full(segment.meta().max_doc());
  for (const DocId doc : deleted) alive.remove(doc);
  auto with_deletes = write_delete_file(std::move(segment), alive, 9);
  EXPECT_TRUE(with_deletes.has_value()) << with_deletes.error().to_string();
  return std::move(*with_deletes);
}

// Merges `segments` of `index` into a new segment; returns it committed.
index::Segment merge(const index::Index& index, std::vector<index::Segment> segments) {
  // The settings are those of the index, so a sort field set there decides the order of the merged
  // documents.
  auto merger = IndexMerger::open(index.schema(), index.settings(), std::move(segments));
  EXPECT_TRUE(merger.has_value()) << merger.error().to_string();
  index::Segment merged = index.new_segment();
  auto serializer = SegmentSerializer::for_segment(merged, true);
  EXPECT_TRUE(serializer.has_value()) << serializer.error().to_string();
  auto num_docs = merger->write(std::move(*serializer));
  EXPECT_TRUE(num_docs.has_value()) << num_docs.error().to_string();
  // The count returned by the write becomes the merged segment's max_doc, as it is known only once
  // deleted documents are dropped. After a failed write the check above has already reported it,
  // and 0 stands in so that no missing value is read.
  return index.segment(merged.meta().with_max_doc(num_docs.value_or(0)));
}

Bytes file_bytes(const index::Segment& segment, SegmentFileKind kind) {
  auto file = segment.open_read(kind);
  EXPECT_TRUE(file.has_value());
  auto bytes = file->read_bytes();
  EXPECT_TRUE(bytes.has_value());
  // Copied into a vector so that two files can be compared with ==, and so that the result does
  // not depend on the file handle.
  return Bytes(bytes->as_slice().begin(), bytes->as_slice().end());
}

// The stored `id` of every document of `segment`, in document order.
std::vector<uint64_t> stored_ids(const index::Segment& segment) {
  auto reader = core::SegmentReader::open(segment);
  EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
  auto store = reader->get_store_reader(0);
  EXPECT_TRUE(store.has_value()) << store.error().to_string();
  std::vector<uint64_t> ids;
  // Walks up to max_doc without asking which documents are alive, which suits merged segments
  // because a merge leaves no deleted documents in them.
  for (DocId doc = 0; doc < reader->max_doc(); ++doc) {
    auto stored = store->get(doc);
    EXPECT_TRUE(stored.has_value()) << stored.error().to_string();
    for (const document::FieldValue& value : stored->field_values()) {
      // A document without a stored id would add nothing and shorten the list, so comparing the
      // whole list also catches a lost field.
      if (value.field() == kId) ids.push_back(value.value().as_u64());
    }
  }
  return ids;
}

// ---- The renumbering ---------------------------------------------------

TEST(IndexMergerTest, ConcatenatedMappingShiftsEachSegmentByTheLiveDocumentsBeforeIt) {
  TempFolder folder;
  const index::Index index = create_index(folder);
  const index::Segment a = write_segment(index, {10, 11});
  const index::Segment b = write_segment(index, {20, 21, 22});
  const index::Segment c = write_segment(index, {30});

  auto clean = IndexMerger::open(index.schema(), index.settings(), {a, b, c});
  ASSERT_TRUE(clean.has_value()) << clean.error().to_string();
  EXPECT_EQ(clean->max_doc(), 6u);
  const SegmentDocIdMapping stacked = clean->get_doc_id_from_concatenated_data();
  EXPECT_EQ(stacked.kind, MappingKind::kStacked);
  // The position in `new_to_old` is the new document number, and the entry holds the segment's
  // ordinal and the old number. Segment c starts after 2 + 3 documents, so its document 0 becomes
  // document 5.
  EXPECT_EQ(stacked.new_to_old,
            (std::vector<DocAddress>{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 0}}));

  // Deleting documents 0 and 2 of b leaves only note 21. It becomes document 2, and c moves up
  // from 5 to 3.
  auto with_deletes =
      IndexMerger::open(index.schema(), index.settings(), {a, delete_docs(b, {0, 2}), c});
  ASSERT_TRUE(with_deletes.has_value()) << with_deletes.error().to_string();
  EXPECT_EQ(with_deletes->max_doc(), 4u);
  const SegmentDocIdMapping dropped = with_deletes->get_doc_id_from_concatenated_data();
  // The kind is told apart from a plain stack because old numbers no longer run without gaps, even
  // though the order of the segments is unchanged.
  EXPECT_EQ(dropped.kind, MappingKind::kStackedWithDeletes);
  EXPECT_EQ(dropped.new_to_old, (std::vector<DocAddress>{{0, 0}, {0, 1}, {1, 1}, {2, 0}}));
}

TEST(IndexMergerTest, SegmentsWithoutLiveDocumentsAreLeftOut) {
  TempFolder folder;
  const index::Index index = create_index(folder);
  // This segment still has a max_doc of 2 but no live document, whereas `empty` below has no
  // documents at all. Both must be left out.
  const index::Segment gone = delete_docs(write_segment(index, {1, 2}), {0, 1});
  const index::Segment kept = write_segment(index, {3});
  const index::Segment empty = write_segment(index, {});

  auto merger = IndexMerger::open(index.schema(), index.settings(), {gone, kept, empty});
  ASSERT_TRUE(merger.has_value()) << merger.error().to_string();
  ASSERT_EQ(merger->readers().size(), 1u);
  EXPECT_EQ(merger->readers()[0].segment_id(), kept.id());
  // The helper opens a merger of its own on the same three segments, so this checks the written
  // files and not just the list of readers.
  EXPECT_EQ(stored_ids(merge(index, {gone, kept, empty})), std::vector<uint64_t>{3});

  // Nothing left at all: a segment of no documents, whose files still open.
  const index::Segment nothing = merge(index, {gone, empty});
  EXPECT_EQ(nothing.meta().max_doc(), 0u);
  auto reader = core::SegmentReader::open(nothing);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  EXPECT_EQ(reader->num_docs(), 0u);
}

TEST(IndexMergerTest, CustomAliveSetsNarrowTheSegmentsDeletes) {
  TempFolder folder;
  const index::Index index = create_index(folder);
  const index::Segment a = delete_docs(write_segment(index, {1, 2, 3}), {0});
  const index::Segment b = write_segment(index, {4, 5});
  // The custom set keeps documents 0 and 1, while the segment's own deletes have removed document
  // 0. Only document 1 is in both. Had the custom set replaced the deletes, document 0 would be
  // back in the mapping.
  common::BitSet keep_first = common::BitSet::with_max_value_and_full(3);
  keep_first.remove(2);
  // There is one entry per segment, in the same order. nullopt sets no further limit, so both
  // documents of b stay.
  auto merger = IndexMerger::open_with_custom_alive_set(
      index.schema(), index.settings(), {a, b},
      {fastfield::AliveBitSet::from_bit_set(keep_first), std::nullopt});
  ASSERT_TRUE(merger.has_value()) << merger.error().to_string();
  EXPECT_EQ(merger->get_doc_id_from_concatenated_data().new_to_old,
            (std::vector<DocAddress>{{0, 1}, {1, 0}, {1, 1}}));
}

TEST(IndexMergerTest, MergedDocumentCountIsLimited) {
  EXPECT_TRUE(check_merged_num_docs(0).has_value());
  // The largest count accepted is one below the limit named in the message: 2,147,483,647 passes
  // and 2,147,483,648 is refused. The larger value in the loop still fits in 32 unsigned bits, so
  // the refusal does not rest on a 32-bit overflow.
  EXPECT_TRUE(check_merged_num_docs(2'147'483'647).has_value());
  for (const uint64_t too_many : {uint64_t{2'147'483'648}, uint64_t{4'000'000'000}}) {
    auto refused = check_merged_num_docs(too_many);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(),
              fmt::format("An invalid argument was passed: 'The segment resulting from this "
                          "merge would have {} docs,which exceeds the limit 2147483648.'",
                          too_many));
  }
}

// ---- Sorted indexes ----------------------------------------------------

struct SortedCase {
  // Shown by SCOPED_TRACE, so that a failure inside the loop tells which case it belongs to.
  const char* name;
  index::Order order;
  std::vector<uint64_t> first, second;  // the ids of two segments, as added
  MappingKind kind;
  std::vector<uint64_t> merged_ids;
};

TEST(IndexMergerTest, SortedIndexConcatenatesDisjointSegmentsAndInterleavesOthers) {
  // Stacking keeps each segment in one piece but may change their order: for the descending
  // disjoint case the second segment, 9 and 7, goes before the first, 5 and 1. In the last case
  // the ranges share the value 5, which still counts as disjoint because no document has to go
  // between two of the other segment.
  const SortedCase cases[] = {
      {"ascending disjoint",
       index::Order::kAsc,
       {1, 5},
       {7, 9},
       MappingKind::kStacked,
       {1, 5, 7, 9}},
      {"ascending disjoint given in reverse",
       index::Order::kAsc,
       {9, 7},
       {5, 1},
       MappingKind::kStacked,
       {1, 5, 7, 9}},
      {"ascending interleaved",
       index::Order::kAsc,
       {1, 8},
       {5, 9},
       MappingKind::kShuffled,
       {1, 5, 8, 9}},
      {"descending disjoint",
       index::Order::kDesc,
       {1, 5},
       {7, 9},
       MappingKind::kStacked,
       {9, 7, 5, 1}},
      {"descending interleaved",
       index::Order::kDesc,
       {1, 8},
       {5, 9},
       MappingKind::kShuffled,
       {9, 8, 5, 1}},
      {"touching ranges", index::Order::kAsc, {2, 5}, {5, 6}, MappingKind::kStacked, {2, 5, 5, 6}},
  };
  for (const SortedCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const index::Index index = create_index(folder, settings_sorted_by_id(c.order));
    // Each segment is sorted when it is written, so ids given as 9, 7 are stored as 7, 9 in an
    // ascending index. The merge relies on sorted inputs.
    const index::Segment first = write_segment(index, c.first);
    const index::Segment second = write_segment(index, c.second);
    auto merger = IndexMerger::open(index.schema(), index.settings(), {first, second});
    ASSERT_TRUE(merger.has_value()) << merger.error().to_string();
    const index::Segment merged = merge(index, {first, second});
    EXPECT_EQ(stored_ids(merged), c.merged_ids);
    auto reader = core::SegmentReader::open(merged);
    ASSERT_TRUE(reader.has_value());
    auto ids = reader->fast_fields().u64("id");
    ASSERT_TRUE(ids.has_value());
    // The fast column is read as well as the store, because each is written by its own step and
    // both have to follow the same renumbering.
    for (DocId doc = 0; doc < c.merged_ids.size(); ++doc) {
      EXPECT_EQ(ids->first(doc), c.merged_ids[doc]) << doc;
    }
    // For overlapping ranges the mapping has to weave the segments together: with 1, 8 and 5, 9
    // ascending, document 1 of the merge comes from the second segment and document 2 from the
    // first again.
    if (c.kind == MappingKind::kShuffled) {
      auto sorted =
          merger->generate_doc_id_mapping_with_sort_by_field(*index.settings().sort_by_field);
      ASSERT_TRUE(sorted.has_value());
      EXPECT_EQ(sorted->kind, MappingKind::kShuffled);
    }
  }
}

TEST(IndexMergerTest, SortFieldAccessorErrors) {
  TempFolder folder;
  const index::Index index = create_index(folder);
  auto merger = IndexMerger::open(index.schema(), index.settings(), {write_segment(index, {4})});
  ASSERT_TRUE(merger.has_value());
  // A reference into the merger's own list, so the merger has to stay alive while the reader is in
  // use.
  const core::SegmentReader& reader = merger->readers()[0];

  auto missing = merger->get_sort_field_accessor(reader, "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), SkelvanError::Kind::kFieldNotFound);

  // A fast field of text has no numeric column to sort by.
  auto text_column = merger->get_sort_field_accessor(reader, "title");
  ASSERT_FALSE(text_column.has_value());
  EXPECT_EQ(text_column.error().to_string(),
            "Schema error: 'Fast field not available: '\"title\"''");

  auto id = merger->get_sort_field_accessor(reader, "id");
  ASSERT_TRUE(id.has_value()) << id.error().to_string();
  // Note 4 is the segment's only document, so row 0 of the column holds 4.
  EXPECT_EQ((*id)->get_val(0), 4u);
}

// ---- Stored documents --------------------------------------------------

// The number of blocks of a store held in memory.
size_t num_blocks(const std::vector<uint8_t>& store_file) {
  // The bytes are copied into the slice, which leaves the caller's vector free for further
  // reading.
  auto reader = store::StoreReader::open(common::FileSlice::from(Bytes(store_file)), 0);
  EXPECT_TRUE(reader.has_value());
  // The store has one checkpoint for each block, so counting them gives the blocks without
  // decompressing any.
  store::LayerCursor checkpoints = reader->block_checkpoints();
  size_t count = 0;
  while (checkpoints.next()) ++count;
  return count;
}

// A store's blocks are copied whole only if it has at least six of them, no deleted documents and
// the compressor of the target. Each of the last three cases breaks just one of these conditions.
struct StoreCase {
  const char* name;
  size_t num_docs;  // one block each: the source's block size is 1 byte
  index::Compressor source_compressor;
  bool with_deletes;
  bool stacked;
};

TEST(IndexMergerTest, CleanStoresOfSixBlocksInTheSameCompressionAreStacked) {
  const StoreCase cases[] = {
      {"six blocks", 6, index::Compressor::kLz4, false, true},
      {"seven blocks", 7, index::Compressor::kLz4, false, true},
      {"five blocks", 5, index::Compressor::kLz4, false, false},
      {"another compressor", 6, index::Compressor::kNone, false, false},
      {"deleted documents", 7, index::Compressor::kLz4, true, false},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    index::IndexSettings settings;
    // Any stored note is larger than one byte, so each one fills a block by itself and the number
    // of documents is the number of blocks.
    settings.docstore_blocksize = 1;
    settings.docstore_compression = c.source_compressor;
    const index::Index index = create_index(folder, settings);
    std::vector<uint64_t> ids;
    for (uint64_t id = 0; id < c.num_docs; ++id) ids.push_back(100 + id);
    index::Segment source = write_segment(index, ids);
    // Seven documents less one leaves six, so neither the blocks nor the live documents fall below
    // six. Only the deletion can be why this store is re-encoded.
    if (c.with_deletes) source = delete_docs(std::move(source), {3});
    auto merger = IndexMerger::open(index.schema(), index.settings(), {source});
    ASSERT_TRUE(merger.has_value());

    // The merged store takes every document into one block when it
    // re-encodes them.
    store::testing::TestStore merged(
        {.compressor = index::Compressor::kLz4, .block_size = 1 << 20});
    // Calls the step for stored fields directly with a store writer of the test's own. This lets
    // the target's compressor and block size differ from those of the index.
    ASSERT_TRUE(
        merger->write_storable_fields(*merged.writer, merger->get_doc_id_from_concatenated_data())
            .has_value());
    const Bytes merged_file = merged.close();
    const size_t live = c.num_docs - (c.with_deletes ? 1 : 0);
    // The block count tells the two paths apart: copied blocks keep their number, while re-encoded
    // documents all fit into a single block of 1 MiB.
    EXPECT_EQ(num_blocks(merged_file), c.stacked ? c.num_docs : 1);

    auto reader = store::StoreReader::open(common::FileSlice::from(Bytes(merged_file)), 0);
    ASSERT_TRUE(reader.has_value());
    auto source_store = merger->readers()[0].get_store_reader(0);
    ASSERT_TRUE(source_store.has_value());
    DocId old_doc = 0;
    for (DocId doc = 0; doc < live; ++doc, ++old_doc) {
      // Steps over the deleted document in the source: new documents 0 to 2 match old 0 to 2, and
      // new 3 to 5 match old 4 to 6.
      if (c.with_deletes && old_doc == 3) ++old_doc;
      auto got = reader->get_document_bytes(doc);
      auto want = source_store->get_document_bytes(old_doc);
      ASSERT_TRUE(got.has_value() && want.has_value());
      EXPECT_EQ(Bytes(got->as_slice().begin(), got->as_slice().end()),
                Bytes(want->as_slice().begin(), want->as_slice().end()));
    }
    // One past the last live document must fail, which shows that the store holds no extra
    // document.
    EXPECT_FALSE(reader->get_document_bytes(static_cast<DocId>(live)).has_value());
  }
}

// ---- Fast fields -------------------------------------------------------

TEST(IndexMergerTest, RequiredColumnsFollowEachFastFieldsDeclaredType) {
  schema::SchemaBuilder b;
  b.add_field(FieldEntry::new_text("text", text(IndexRecordOption::kBasic, false, true)));
  b.add_field(FieldEntry::new_text("slow text", text(IndexRecordOption::kBasic, false, false)));
  b.add_field(FieldEntry::new_u64("u", schema::NumericOptions{.fast = true}));
  b.add_field(FieldEntry::new_u64("slow u", schema::NumericOptions{.indexed = true}));
  b.add_field(FieldEntry::new_i64("i", schema::NumericOptions{.fast = true}));
  b.add_field(FieldEntry::new_f64("f", schema::NumericOptions{.fast = true}));
  b.add_field(FieldEntry::new_bool("b", schema::NumericOptions{.fast = true}));
  b.add_field(FieldEntry::new_date("d", schema::DateOptions{.fast = true}));
  // The facet options carry no fast flag, yet a string column is expected for the field.
  b.add_field(FieldEntry::new_facet("facet", schema::FacetOptions{}));
  b.add_field(FieldEntry::new_bytes("bytes", schema::BytesOptions{.fast = true}));
  b.add_field(FieldEntry::new_ip_addr("ip", schema::IpAddrOptions{.fast = true}));
  schema::JsonObjectOptions json;
  json.fast = schema::FastFieldTextOptions::is_enabled(true);
  b.add_field(FieldEntry::new_json("json", json));
  using columnar::ColumnType;
  // The vectors are compared in order, so the columns have to come in the order of the fields. The
  // two slow fields are absent, and so is the JSON field, although it is fast.
  const std::vector<std::pair<std::string, ColumnType>> expected = {
      {"text", ColumnType::kStr},  {"u", ColumnType::kU64},       {"i", ColumnType::kI64},
      {"f", ColumnType::kF64},     {"b", ColumnType::kBool},      {"d", ColumnType::kDateTime},
      {"facet", ColumnType::kStr}, {"bytes", ColumnType::kBytes}, {"ip", ColumnType::kIpAddr},
  };
  std::vector<std::pair<std::string, ColumnType>> got;
  for (const columnar::RequiredColumn& column :
       extract_fast_field_required_columns(std::move(b).build())) {
    got.emplace_back(column.name, column.type);
  }
  EXPECT_EQ(got, expected);
}

TEST(IndexMergerTest, MergedFastFieldsHoldRequiredColumnsNoSegmentHas) {
  TempFolder folder;
  const index::Index index = create_index(folder);
  const index::Segment a = write_segment(index, {1, 2});
  const index::Segment b = write_segment(index, {3});
  // The schema of the merge knows one more fast field than the segments.
  schema::SchemaBuilder wider = notes_schema_builder();
  // Added last, so it does not shift the numbers of the fields that the segments were written
  // with.
  wider.add_field(FieldEntry::new_i64("added", schema::NumericOptions{.fast = true}));
  auto merger = IndexMerger::open(std::move(wider).build(), index.settings(), {a, b});
  ASSERT_TRUE(merger.has_value());

  // The state is shared with the file, so the written bytes can be read from here once the columns
  // are written.
  auto output = std::make_shared<store::testing::MemoryFile::State>();
  store::testing::MemoryFile file(output);
  ASSERT_TRUE(
      merger->write_fast_fields(file, merger->get_doc_id_from_concatenated_data()).has_value());
  auto columnar = columnar::ColumnarReader::open(common::FileSlice::from(Bytes(output->bytes)));
  ASSERT_TRUE(columnar.has_value());
  EXPECT_EQ(columnar->num_rows(), 3u);
  auto added = columnar->read_columns("added");
  ASSERT_TRUE(added.has_value());
  // No note has a value for "added", but the column must exist with its declared type, so that a
  // reader finds an i64 column rather than none.
  ASSERT_EQ(added->size(), 1u);
  EXPECT_EQ(added->front().column_type(), columnar::ColumnType::kI64);
}

// ---- Whole merges ------------------------------------------------------

// The serialized bytes of every stored document of `segment`.
std::vector<Bytes> stored_documents(const index::Segment& segment) {
  auto reader = core::SegmentReader::open(segment);
  EXPECT_TRUE(reader.has_value()) << reader.error().to_string();
  auto store = reader->get_store_reader(0);
  EXPECT_TRUE(store.has_value()) << store.error().to_string();
  std::vector<Bytes> docs;
  for (DocId doc = 0; doc < reader->max_doc(); ++doc) {
    // Compares the serialized form and not decoded values, so a changed order or encoding of the
    // fields shows up too.
    auto bytes = store->get_document_bytes(doc);
    EXPECT_TRUE(bytes.has_value()) << bytes.error().to_string();
    docs.emplace_back(bytes->as_slice().begin(), bytes->as_slice().end());
  }
  return docs;
}

// A merge and a segment written afresh from the merge's live documents
// hold the same bytes in every component file; with `same_store_blocks`
// false (a source's blocks were stacked, so the blocks are cut elsewhere),
// the stores hold the same documents.
void expect_same_files(const index::Segment& merged, const index::Segment& fresh,
                       bool same_store_blocks = true) {
  for (const SegmentFileKind kind :
       {SegmentFileKind::kPostings, SegmentFileKind::kPositions, SegmentFileKind::kTerms,
        SegmentFileKind::kFieldNorms, SegmentFileKind::kFastFields}) {
    EXPECT_EQ(file_bytes(merged, kind), file_bytes(fresh, kind))
        << index::segment_file_name(merged.id(), kind);
  }
  if (same_store_blocks) {
    EXPECT_EQ(file_bytes(merged, SegmentFileKind::kStore),
              file_bytes(fresh, SegmentFileKind::kStore));
  } else {
    // The files must differ here. If the merge had re-encoded every document, the blocks would be
    // cut as in the fresh build, and the test would no longer cover stacking.
    EXPECT_NE(file_bytes(merged, SegmentFileKind::kStore),
              file_bytes(fresh, SegmentFileKind::kStore));
    EXPECT_EQ(stored_documents(merged), stored_documents(fresh));
  }
}

// Source segments: the notes of each and the documents deleted from it.
using SourceSegments = std::vector<std::pair<std::vector<uint64_t>, std::vector<DocId>>>;

// Writes `segments` into `index`; returns them with the ids of their live
// notes in concatenated order.
std::pair<std::vector<index::Segment>, std::vector<uint64_t>> write_sources(
    const index::Index& index, const SourceSegments& segments) {
  std::vector<index::Segment> sources;
  std::vector<uint64_t> live;
  for (const auto& [ids, deleted] : segments) {
    index::Segment segment = write_segment(index, ids);
    // A source with nothing to delete gets no delete file at all, which keeps its store eligible
    // for stacking.
    if (!deleted.empty()) segment = delete_docs(std::move(segment), deleted);
    sources.push_back(std::move(segment));
    for (DocId doc = 0; doc < ids.size(); ++doc) {
      // Takes document `doc` to be note `ids[doc]`. That holds in an index without a sort field,
      // or when the ids are given in sort order.
      if (std::ranges::find(deleted, doc) == deleted.end()) live.push_back(ids[doc]);
    }
  }
  return {std::move(sources), std::move(live)};
}

TEST(IndexMergerTest, MergeWithDeletesEqualsAFreshBuildOfTheLiveDocuments) {
  TempFolder folder;
  const index::Index index = create_index(folder);
  // Deletions are document numbers: 0 and 3 in the first source are notes 1 and 4. Eleven notes
  // stay alive: 2, 3, 5, 6, 7, 8, 9, 13, 14, 15 and 16.
  const auto [sources, live] = write_sources(index, {
                                                        {{1, 2, 3, 4, 5, 6, 7}, {0, 3}},
                                                        {{8, 9}, {}},
                                                        {{10, 11, 12}, {0, 1, 2}},  // all deleted
                                                        {{13, 14, 15, 16, 17}, {4}},
                                                    });
  const index::Segment merged = merge(index, sources);
  ASSERT_EQ(merged.meta().max_doc(), live.size());
  // The stores can be compared byte for byte because none is stacked: the only source without
  // deletes has two notes, hence at most two blocks.
  expect_same_files(merged, write_segment(index, live));
  // Terms of deleted notes only are gone.
  auto reader = core::SegmentReader::open(merged);
  ASSERT_TRUE(reader.has_value());
  auto body = reader->inverted_index(kBody);
  ASSERT_TRUE(body.has_value());
  // Covers a source that lost some notes (1, 4 and 17) and the one that was left out whole (10).
  for (const uint64_t deleted_id : {1, 4, 10, 17}) {
    auto info = (*body)->terms().get("only" + std::to_string(deleted_id));
    ASSERT_TRUE(info.has_value());
    // The outer result says that the lookup worked, the inner one whether the term exists.
    EXPECT_FALSE(info->has_value()) << deleted_id;
  }
}

TEST(IndexMergerTest, MergeStackingAStoreEqualsAFreshBuildButForItsBlocks) {
  TempFolder folder;
  index::IndexSettings settings;
  settings.docstore_blocksize = 600;  // two or three notes a block
  const index::Index index = create_index(folder, settings);
  std::vector<uint64_t> many;
  for (uint64_t id = 100; id < 130; ++id) many.push_back(id);
  // At two or three notes a block the 30 notes fill at least ten blocks, enough for stacking. The
  // sources around them are too small for it, so one merged store mixes copied blocks with
  // re-encoded documents.
  const auto [sources, live] = write_sources(index, {{{1}, {}}, {many, {}}, {{2, 3}, {1}}});
  expect_same_files(merge(index, sources), write_segment(index, live), false);
}

TEST(IndexMergerTest, InterleavedSortedMergeEqualsAFreshSortedBuild) {
  TempFolder folder;
  const index::Index index = create_index(folder, settings_sorted_by_id(index::Order::kAsc));
  // Document 2 is note 6, as the ids are given in ascending order.
  const index::Segment a = delete_docs(write_segment(index, {1, 4, 6, 9, 12}), {2});
  const index::Segment b = write_segment(index, {2, 3, 10, 11});
  const index::Segment c = write_segment(index, {5, 7, 8, 13});
  const index::Segment merged = merge(index, {a, b, c});
  EXPECT_EQ(stored_ids(merged), (std::vector<uint64_t>{1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13}));
  // Note 13 is passed first on purpose: the writer has to sort it to the end for the files to
  // match, so the comparison covers its sorting as well as the merge's interleaving.
  expect_same_files(merged, write_segment(index, {13, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}));
}

}  // namespace
}  // namespace skelvan::indexer
