/*
 * Writes small segments into a temporary folder, opens them through SegmentReader and compares the
 * answers with the in-memory ModelSegment they were written from. random_notes supplies seeded
 * models, and alive_ids drains a reader's live documents into a vector that can be compared whole.
 * The cases share one path: folder, index, write_segment, open, then questions to the reader.
 * Several alter the segment's meta or its files between writing and opening, and expect an error
 * of a given kind, either from open itself or from the first accessor that needs the altered part.
 */
#include "skelvan/core/segment_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "skelvan/core/test_segment.h"
#include "skelvan/directory/test_util.h"

namespace skelvan::core {
namespace {

using directory::testing::TempFolder;
using namespace testing;  // NOLINT: the fixtures' helpers

// A seeded vault of `num_docs` notes: words drawn unevenly from a small
// vocabulary, so that a few terms reach several blocks of 128 documents;
// some notes have no title, no note has a tag "rare" but note 3.
ModelSegment random_notes(uint32_t num_docs, uint32_t seed) {
  // The seed fixes the engine's numbers, but the standard leaves the distributions' algorithms to
  // each library, so the exact words can differ between toolchains. Tests should rest on the
  // model, not on particular words. A draw added or removed below changes every note after it.
  std::mt19937 rng(seed);
  const std::vector<std::string> words = {"note",  "link", "tag",  "todo", "idea", "draft",
                                          "vault", "page", "plan", "week", "book", "list"};
  // Word i is drawn with weight 1 / (i + 1).
  std::vector<double> weights;
  // The weights need not sum to 1, as discrete_distribution normalizes them. They sum to about
  // 3.10 here, so "note" is drawn about 32% of the time and "list" under 3%.
  for (size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::uniform_int_distribution<int> length(1, 40);
  ModelSegment model;
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    ModelDoc note;
    // The length is drawn once, when i is initialized, so a body has 1 to 40 words and is never
    // empty.
    for (int i = length(rng); i > 0; --i) note[kBody].push_back(words[pick(rng)]);
    // About one note in three gets no kTitle entry at all, rather than an empty one.
    if (rng() % 3 != 0) {
      // Folds the length into 1 to 4 words: a draw of 7 gives 7 % 4 + 1 = 4, a draw of 40 gives 1.
      for (int i = length(rng) % 4 + 1; i > 0; --i) note[kTitle].push_back(words[pick(rng)]);
    }
    // Every note has exactly one tag, one of the first three words except in note 3. That note
    // draws no number here, and a model of three notes or fewer has no "rare" at all.
    note[kTag].push_back(doc == 3 ? "rare" : words[rng() % 3]);
    note[kPath].push_back("folder" + std::to_string(doc % 5));
    model.docs.push_back(std::move(note));
  }
  return model;
}

// Keeps the iterator's order, so comparing the result with an expected vector checks the order and
// absence of repeats as well as the members.
std::vector<DocId> alive_ids(const SegmentReader& reader) {
  std::vector<DocId> ids;
  AliveDocIds walk = reader.doc_ids_alive();
  while (auto doc = walk.next()) ids.push_back(*doc);
  return ids;
}

// The ids 0 to n - 1 in order: what alive_ids gives for a segment of n documents with none
// deleted.
std::vector<DocId> iota(DocId n) {
  std::vector<DocId> ids(n);
  for (DocId i = 0; i < n; ++i) ids[i] = i;
  return ids;
}

TEST(SegmentReaderTest, EveryTermsPostingsEqualTheModel) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  // A term found in all 700 notes would fill five blocks of 128 and leave a tail of 60, so both
  // full and partial blocks can be exercised.
  const ModelSegment model = random_notes(700, 11);
  const index::Segment segment = write_segment(index, model);

  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  EXPECT_EQ(reader->max_doc(), 700u);
  EXPECT_EQ(reader->num_docs(), 700u);
  // A segment without deletes is told by a null bitset, not by one with every bit set, so callers
  // have to handle null as "all alive".
  EXPECT_EQ(reader->alive_bitset(), nullptr);
  EXPECT_EQ(reader->delete_opstamp(), std::nullopt);
  EXPECT_EQ(reader->segment_id(), segment.id());
  EXPECT_EQ(alive_ids(*reader), iota(700));
  for (schema::Field field : {kBody, kTitle, kTag, kPath}) {
    expect_postings_equal_model(*reader, model, field);
  }
  // The most frequent body word spans several full blocks.
  EXPECT_GT(model_postings(model, kBody)["note"].size(), 256u);
}

TEST(SegmentReaderTest, InvertedIndexesAreBuiltOnceAndShared) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  const index::Segment segment = write_segment(index, random_notes(20, 1));
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value());
  // Copied before any index is asked for. The equal addresses below therefore show that the two
  // readers share one cache, not that the copy inherited an index already built.
  const SegmentReader copy = *reader;
  auto first = reader->inverted_index(kBody);
  auto again = copy.inverted_index(kBody);
  ASSERT_TRUE(first.has_value() && again.has_value());
  EXPECT_EQ(first->get(), again->get());
  EXPECT_EQ((*first)->record_option(), schema::IndexRecordOption::kWithFreqsAndPositions);
}

TEST(SegmentReaderTest, FieldsWithoutPostingsGiveEmptyIndexes) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  ModelSegment model;
  model.docs = {{{kBody, {"alpha"}}}, {{kBody, {"beta", "alpha"}}}};  // no titles
  auto reader = SegmentReader::open(write_segment(index, model));
  ASSERT_TRUE(reader.has_value());

  struct Case {
    schema::Field field;
    schema::IndexRecordOption option;
  };
  for (const Case& c : {Case{kSize, schema::IndexRecordOption::kBasic},
                        Case{kTitle, schema::IndexRecordOption::kWithFreqs}}) {
    auto empty = reader->inverted_index(c.field);
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ((*empty)->terms().num_terms(), 0u);
    EXPECT_EQ((*empty)->total_num_tokens(), 0u);
    EXPECT_EQ((*empty)->record_option(), c.option);
    // Not cached: each call builds a new one.
    EXPECT_NE(reader->inverted_index(c.field)->get(), empty->get());
  }
  auto body = reader->inverted_index(kBody);
  ASSERT_TRUE(body.has_value());
  // One token in the first note and two in the second: repeats of "alpha" count each time.
  EXPECT_EQ((*body)->total_num_tokens(), 3u);
}

TEST(SegmentReaderTest, DeletesAndACustomAliveSet) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  ModelSegment model = random_notes(10, 2);
  model.deleted = {1, 4, 9};
  const index::Segment segment = write_segment(index, model);

  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  EXPECT_EQ(reader->max_doc(), 10u);
  // max_doc keeps counting deleted documents while num_docs does not: 10 - 3 = 7.
  EXPECT_EQ(reader->num_docs(), 7u);
  EXPECT_EQ(reader->delete_opstamp(), 7u);
  ASSERT_NE(reader->alive_bitset(), nullptr);
  EXPECT_EQ(alive_ids(*reader), (std::vector<DocId>{0, 2, 3, 5, 6, 7, 8}));

  // Starts from all ten documents alive; a removed bit is a dead document. Document 1 is also
  // among the segment's own deletes, which tests the overlap.
  common::BitSet custom = common::BitSet::with_max_value_and_full(10);
  custom.remove(0);
  custom.remove(1);
  auto narrowed = SegmentReader::open_with_custom_alive_set(
      segment, fastfield::AliveBitSet::from_bit_set(custom));
  ASSERT_TRUE(narrowed.has_value());
  // The custom set narrows the segment's deletes and does not replace them: the dead are 0, 1, 4
  // and 9, with 1 counted once, so 10 - 4 = 6 remain.
  EXPECT_EQ(narrowed->num_docs(), 6u);
  EXPECT_EQ(alive_ids(*narrowed), (std::vector<DocId>{2, 3, 5, 6, 7, 8}));
}

TEST(SegmentReaderTest, DeletesOfNoDocumentReadNoDeletesFile) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  const index::Segment written = write_segment(index, random_notes(5, 3));
  // Deletes recorded at stamp 9 with no document deleted: no ".9.del" file.
  const index::Segment segment = index::Segment(written).with_delete_meta(0, 9);
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  EXPECT_EQ(reader->num_docs(), 5u);
  EXPECT_EQ(reader->alive_bitset(), nullptr);
  // The stamp is reported even though the bitset is null, so one must not be inferred from the
  // other.
  EXPECT_EQ(reader->delete_opstamp(), 9u);
}

TEST(SegmentReaderTest, ASegmentWithoutPositionsFileOpens) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  const index::Segment segment = write_segment(index, random_notes(5, 4));
  std::filesystem::remove(folder.path() /
                          segment.meta().relative_path(index::SegmentFileKind::kPositions));
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  // A field whose postings are there but whose positions are not.
  auto body = reader->inverted_index(kBody);
  // Opening succeeded, so the lack of positions shows only when a field that records them is asked
  // for.
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind(), SkelvanError::Kind::kDataCorruption);
  EXPECT_NE(body.error().to_string().find(
                "Failed to open field \"body\"'s positions in the composite file. Has the schema "
                "been modified?"),
            std::string::npos)
      << body.error().to_string();
}

TEST(SegmentReaderTest, FieldNorms) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  ModelSegment model;
  // The first note has no title and the second no body, so each field has a document without
  // tokens.
  model.docs = {{{kBody, {"a", "b", "c"}}}, {{kTitle, {"t"}}}};
  auto reader = SegmentReader::open(write_segment(index, model));
  ASSERT_TRUE(reader.has_value());
  auto body = reader->get_fieldnorms_reader(kBody);
  ASSERT_TRUE(body.has_value());
  // Norms cover every document of the segment: the note without a body is counted and has length
  // 0.
  EXPECT_EQ(body->num_docs(), 2u);
  EXPECT_EQ(body->token_count_at(0), 3u);
  EXPECT_EQ(body->token_count_at(1), 0u);
  auto path = reader->get_fieldnorms_reader(kPath);
  // A field that records no norms is an error of the schema kind, not a reader full of zeros.
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().kind(), SkelvanError::Kind::kSchemaError);
  EXPECT_EQ(path.error().to_string(),
            "Schema error: 'Field norm not found for field \"path\". Was the field set to record "
            "norm during indexing?'");
}

TEST(SegmentReaderTest, TheStoreHoldsTheSegmentsDocuments) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  auto reader = SegmentReader::open(write_segment(index, random_notes(30, 5)));
  ASSERT_TRUE(reader.has_value());
  auto store = reader->get_store_reader(10);
  ASSERT_TRUE(store.has_value()) << store.error().to_string();
  // Ids start at 0, so 29 is the last of the 30 documents. Only its presence is checked, not its
  // content.
  auto doc = store->get(29);
  ASSERT_TRUE(doc.has_value());
}

TEST(SegmentReaderTest, ASegmentWithoutDocumentsOpens) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  auto reader = SegmentReader::open(write_segment(index, ModelSegment{}));
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  EXPECT_EQ(reader->max_doc(), 0u);
  EXPECT_TRUE(alive_ids(*reader).empty());
  // value() throws if the lookup failed, which fails the test instead of dereferencing an error.
  EXPECT_EQ(reader->inverted_index(kBody).value()->terms().num_terms(), 0u);
  EXPECT_TRUE(reader->get_store_reader(1).has_value());
}

// A segment whose meta's document count disagrees with its files: readers
// would be asked about documents their sections do not hold.
TEST(SegmentReaderTest, AMaxDocThatDisagreesWithTheFilesIsDataCorruption) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  const index::Segment written = write_segment(index, random_notes(30, 6));
  // One less and one more than the 30 documents written, none at all, and DOC_SET_END. Each must
  // be refused by open, before any document is asked for.
  for (uint32_t max_doc : {29u, 31u, 0u, DOC_SET_END}) {
    SCOPED_TRACE(max_doc);
    // Keeps the written segment's id, so the reader opens the same files under a different
    // document count.
    const index::Segment lying = index.segment(index.inventory().track(
        index::InnerSegmentMeta::make(written.id(), max_doc, std::nullopt, false)));
    auto reader = SegmentReader::open(lying);
    ASSERT_FALSE(reader.has_value());
    EXPECT_EQ(reader.error().kind(), SkelvanError::Kind::kDataCorruption)
        << reader.error().to_string();
  }
}

TEST(SegmentReaderTest, AStoreShortOfTheSegmentIsDataCorruption) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  // Notes are drawn one after another from the same seed, so the smaller segment holds the first
  // 29 notes of the bigger one. The stores thus differ by the last document alone.
  const index::Segment big = write_segment(index, random_notes(30, 7));
  const index::Segment small = write_segment(index, random_notes(29, 7));
  // The store of the smaller segment in place of the bigger one's.
  const auto store_name = [](const index::Segment& s) {
    return s.meta().relative_path(index::SegmentFileKind::kStore);
  };
  // Without overwrite_existing, copy_file would fail because the bigger segment already has a
  // store.
  std::filesystem::copy_file(folder.path() / store_name(small), folder.path() / store_name(big),
                             std::filesystem::copy_options::overwrite_existing);
  auto reader = SegmentReader::open(big);
  ASSERT_TRUE(reader.has_value()) << reader.error().to_string();
  auto store = reader->get_store_reader(10);
  // open() accepted the segment, so the short store is detected when the store reader is asked
  // for.
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), SkelvanError::Kind::kDataCorruption);
}

TEST(SegmentReaderTest, AMissingFileIsTheDirectorysError) {
  TempFolder folder;
  const index::Index index = open_index(folder.path());
  const index::Segment segment = write_segment(index, random_notes(5, 8));
  std::filesystem::remove(folder.path() /
                          segment.meta().relative_path(index::SegmentFileKind::kTerms));
  auto reader = SegmentReader::open(segment);
  // Unlike a missing positions file, a missing terms file stops open itself, and the error is one
  // of opening a file rather than of corrupt data.
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().kind(), SkelvanError::Kind::kOpenReadError);
}

TEST(SegmentReaderTest, IntersectAliveBitset) {
  // Builds a set over eight documents from the ones that are dead, so the alive count is 8 less
  // the distinct ids given.
  auto set = [](std::vector<DocId> dead) {
    common::BitSet bits = common::BitSet::with_max_value_and_full(8);
    for (DocId doc : dead) bits.remove(doc);
    return fastfield::AliveBitSet::from_bit_set(bits);
  };
  // No set means that every document is alive. Two absent sets stay absent, and one absent set
  // leaves the other's count as it was.
  EXPECT_FALSE(intersect_alive_bitset(std::nullopt, std::nullopt).has_value());
  EXPECT_EQ(intersect_alive_bitset(set({1}), std::nullopt)->num_alive_docs(), 7u);
  EXPECT_EQ(intersect_alive_bitset(std::nullopt, set({1, 2}))->num_alive_docs(), 6u);
  // The dead are joined: {1, 2} and {2, 3} make three, so 8 - 3 = 5 are alive.
  EXPECT_EQ(intersect_alive_bitset(set({1, 2}), set({2, 3}))->num_alive_docs(), 5u);
}

}  // namespace
}  // namespace skelvan::core
