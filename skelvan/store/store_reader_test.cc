/*
 * Tests that write stores into byte vectors, open them with StoreReader and compare what comes
 * back with the documents that went in. Small builders make the documents, write_store or a
 * TestStore's writer turns them into a file, and open_store gives the reader on which single
 * lookups, raw walks, lone reads and cache counters are checked. The damage tests take the bytes
 * of a good store, change chosen bytes or put a hand-made skip index under the block data, and
 * expect a particular error. Byte positions in those tests are counted from the footer at the end
 * of the file, so they depend on its layout.
 */
#include "skelvan/store/store_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "skelvan/common/bit_set.h"
#include "skelvan/common/date_time.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/vint.h"
#include "skelvan/document/document.h"
#include "skelvan/schema/facet.h"
#include "skelvan/schema/ip_address.h"
#include "skelvan/schema/schema.h"
#include "skelvan/store/doc_store_footer.h"
#include "skelvan/store/store_test_util.h"

namespace skelvan::store {
namespace {

using Bytes = std::vector<uint8_t>;
using document::SkelvanDocument;
using schema::Field;
using testing::open_store;
using testing::TestStore;
using testing::write_store;
using testing::WriteOptions;

// Copies the bytes into a vector, so that a result can be compared with the vectors the documents
// were written from.
Bytes as_bytes(const OwnedBytes& bytes) {
  return Bytes(bytes.as_slice().begin(), bytes.as_slice().end());
}

// Documents 0.. of 5 to 44 bytes, each filled with its number.
std::vector<Bytes> numbered_docs(size_t count) {
  // Sizes repeat after 40 documents and fill bytes after 256, so document 41 is 6 bytes of 41, and
  // two documents 1280 apart are equal.
  std::vector<Bytes> out;
  for (size_t i = 0; i < count; ++i) out.push_back(Bytes(5 + i % 40, static_cast<uint8_t>(i)));
  return out;
}

// Fields are numbered in the order they are added, which is why note can use Field(0), Field(1)
// and Field(2). The body must stay unstored and the other two stored, because stored_note expects
// exactly those two back.
schema::Schema note_schema() {
  schema::SchemaBuilder builder;
  builder.add_text_field("path", schema::kStored);
  builder.add_text_field("body", schema::TextOptions{});
  builder.add_field(schema::FieldEntry::new_u64(
      "size", schema::NumericOptions{false, false, false, true, false}));
  return std::move(builder).build();
}

// The order in which the values are added matters: stored_note picks them out again by index.
SkelvanDocument note(size_t n) {
  SkelvanDocument doc;
  doc.add_text(Field(0),
               "notes/folder " + std::to_string(n % 17) + "/note " + std::to_string(n) + ".md");
  doc.add_text(Field(1), "a body that is indexed but not stored");
  doc.add_u64(Field(2), n * 31);
  return doc;
}

// What the store gives back of note(n): its stored values only.
SkelvanDocument stored_note(size_t n) {
  SkelvanDocument all = note(n);
  SkelvanDocument doc;
  // Indexes 0 and 2 are the path and the size. Index 1, the body, is left out because its field is
  // not stored. A value added to note in another place must be followed here.
  doc.add_field_value(all.field_values()[0]);
  doc.add_field_value(all.field_values()[2]);
  return doc;
}

// The parameter pairs the compressor with the flag passed as the third member of WriteOptions, so
// each test of this suite runs in four combinations.
class StoreRoundTripTest : public ::testing::TestWithParam<std::tuple<Compressor, bool>> {};

INSTANTIATE_TEST_SUITE_P(Modes, StoreRoundTripTest,
                         ::testing::Combine(::testing::Values(Compressor::kNone, Compressor::kLz4),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and needs them to be unique, so both halves of the parameter go
                           // into the name.
                           return std::string(compressor_name(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "Dedicated" : "SameThread");
                         });

TEST_P(StoreRoundTripTest, ThousandsOfDocumentsAcrossManyBlocks) {
  constexpr size_t kDocs = 3000;
  const auto [compressor, dedicated] = GetParam();
  const schema::Schema schema = note_schema();
  TestStore store(WriteOptions{compressor, 1024, dedicated});
  for (size_t n = 0; n < kDocs; ++n) {
    ASSERT_TRUE(store.writer->store_document(note(n), schema).has_value());
  }
  // The file is complete only after close, which hands over its bytes; all documents have to be
  // stored before it.
  const Bytes file = store.close();
  const StoreReader reader = open_store(file, 10);
  EXPECT_EQ(reader.decompressor().compressor(), compressor);
  size_t blocks = 0;
  // The checkpoints are counted because there is one per block.
  for (LayerCursor cursor = reader.block_checkpoints(); cursor.next();) ++blocks;
  EXPECT_GT(blocks, 64u);  // three skip-index layers
  // Random order, then every document through the raw walk.
  for (size_t i = 0; i < kDocs; ++i) {
    // 7919 and 3000 share no factor, so the products modulo 3000 visit each document exactly once
    // in a scattered order: 0, 1919, 838 and so on. With more than 64 blocks and a cache of 10,
    // this keeps moving between cached and uncached blocks.
    const uint32_t doc = static_cast<uint32_t>((i * 7919) % kDocs);
    auto got = reader.get(doc);
    ASSERT_TRUE(got.has_value()) << doc << ": " << got.error().to_string();
    EXPECT_EQ(*got, stored_note(doc));
  }
  // Documents are numbered from 0, so kDocs itself is the first number the store does not hold.
  auto missing = reader.get(kDocs);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), SkelvanError::Kind::kInvalidArgument);
  EXPECT_EQ(missing.error().text(), "Failed to lookup Doc #3000.");
  RawDocIterator docs = reader.iter_raw();
  size_t n = 0;
  // The optional ends the loop and the result inside it carries a possible error, hence the two
  // dereferences below. Counting n along with the walk checks both the order of the documents and,
  // at the end, that none is left out.
  while (auto bytes = docs.next()) {
    ASSERT_TRUE(bytes->has_value());
    auto direct = reader.get_document_bytes(static_cast<uint32_t>(n++));
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(**bytes, *direct);
  }
  EXPECT_EQ(n, kDocs);
}

// The counters are compared as entries held, hits and misses, in that order. The expected numbers
// follow from the exact sequence of lookups, so an added or moved lookup changes all later
// expectations.
TEST(StoreReaderTest, CacheKeepsMostRecentlyUsedBlocks) {
  // 40 documents in blocks of 4 (block size 100, 20-byte documents).
  const std::vector<Bytes> docs(40, Bytes(20, 0x61));
  const Bytes file = write_store(docs, WriteOptions{Compressor::kLz4, 100, false});
  const StoreReader reader = open_store(file, 2);
  ASSERT_TRUE(reader.get_document_bytes(0).has_value());
  ASSERT_TRUE(reader.get_document_bytes(3).has_value());  // same block
  // Document 0 misses and document 3 hits the same block: one entry, one hit, one miss.
  EXPECT_EQ(reader.cache_stats(), (CacheStats{1, 1, 1}));
  ASSERT_TRUE(reader.get_document_bytes(4).has_value());  // block 1
  ASSERT_TRUE(reader.get_document_bytes(1).has_value());  // block 0 again: now most recent
  ASSERT_TRUE(reader.get_document_bytes(8).has_value());  // block 2 evicts block 1
  // Documents 4 and 8 miss and document 1 hits, which makes two hits and three misses in total;
  // the capacity of 2 limits the entries.
  EXPECT_EQ(reader.cache_stats(), (CacheStats{2, 2, 3}));
  ASSERT_TRUE(reader.get_document_bytes(2).has_value());  // block 0 kept
  ASSERT_TRUE(reader.get_document_bytes(5).has_value());  // block 1 read again
  // Document 2 is the third hit, which shows that block 0 survived the eviction. Document 5 is the
  // fourth miss, which shows that block 1 did not.
  EXPECT_EQ(reader.cache_stats(), (CacheStats{2, 3, 4}));

  // A returned document stays valid after its block left the cache.
  auto kept = reader.get_document_bytes(12);
  ASSERT_TRUE(kept.has_value());
  // One document from each of the blocks 4 to 9 is read. Six further blocks in a cache of two push
  // out block 3, which holds document 12, while `kept` still shares its buffer.
  for (uint32_t doc = 16; doc < 40; doc += 4)
    ASSERT_TRUE(reader.get_document_bytes(doc).has_value());
  EXPECT_EQ(as_bytes(*kept), docs[12]);

  // Without a cache every lookup reads its block.
  const StoreReader uncached = open_store(file, 0);
  ASSERT_TRUE(uncached.get_document_bytes(0).has_value());
  EXPECT_EQ(uncached.cache_stats(), CacheStats{});
}

// Four threads use one const reader without a lock of their own. The cache of 8 blocks is far
// smaller than the store, so lookups and evictions run side by side.
TEST(StoreReaderTest, ParallelLookupsShareTheCache) {
  const std::vector<Bytes> docs = numbered_docs(2000);
  const Bytes file = write_store(docs, WriteOptions{Compressor::kLz4, 512, false});
  const StoreReader reader = open_store(file, 8);
  std::vector<std::jthread> threads;
  std::atomic<int> wrong = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (uint32_t i = 0; i < 2000; ++i) {
        // 13 and 2000 share no factor, so every thread reads all 2000 documents once. The threads
        // start 500 documents apart, at 0, 500, 1000 and 1500.
        const uint32_t doc = (i * 13 + static_cast<uint32_t>(t) * 500) % 2000;
        auto bytes = reader.get_document_bytes(doc);
        // A failed lookup and wrong bytes are both only counted here, and the count is checked on
        // the main thread after the join.
        if (!bytes || as_bytes(*bytes) != docs[doc]) ++wrong;
      }
    });
  }
  // Destroying a jthread joins it. This must come before `wrong` is read, and before it goes out
  // of scope, since it is declared after `threads` and would be destroyed first.
  threads.clear();
  EXPECT_EQ(wrong, 0);
}

TEST(StoreReaderTest, IterRawSkipsDeletedDocuments) {
  const std::vector<Bytes> docs = {Bytes{1}, Bytes{2, 2}, Bytes{3, 3, 3}, Bytes{4, 4, 4, 4},
                                   Bytes{5}};
  // Blocks of 4 and 1 documents.
  const Bytes file = write_store(docs, WriteOptions{Compressor::kNone, 40, false});
  const StoreReader reader = open_store(file);
  common::BitSet alive = common::BitSet::with_max_value_and_full(5);
  // The two removed documents lie in the middle of the first block, so the walk has to step over
  // them inside a block and then still go on to the second one.
  alive.remove(1);
  alive.remove(2);
  const auto alive_set = fastfield::AliveBitSet::from_bit_set(alive);
  RawDocIterator docs_iter = reader.iter_raw(&alive_set);
  std::vector<Bytes> seen;
  while (auto bytes = docs_iter.next()) {
    ASSERT_TRUE(bytes->has_value());
    seen.push_back(as_bytes(**bytes));
  }
  EXPECT_EQ(seen, (std::vector<Bytes>{docs[0], docs[3], docs[4]}));

  // A null alive set marks everything live, and on a store without documents the walk must still
  // end at once, without an error.
  const StoreReader empty = open_store(write_store({}, WriteOptions{}));
  EXPECT_FALSE(empty.iter_raw().next().has_value());
}

// The block data of `good` (a store written without compression) under a
// hand-made skip index of one layer: each checkpoint of `claimed` in a
// CheckpointBlock of its own, so that they need not follow one another.
Bytes with_checkpoints(const Bytes& good, const std::vector<Checkpoint>& claimed) {
  // The data end offset is the 8-byte little-endian number that begins 24 bytes before the end of
  // the file.
  const size_t data_end = common::load_le<uint64_t>(good.data() + good.size() - 24);
  Bytes layer;
  for (const Checkpoint& checkpoint : claimed) {
    // A fresh block for every checkpoint is what allows gaps and repeated starts between them.
    CheckpointBlock block;
    block.push(checkpoint);
    block.serialize(layer);
  }
  // The new file is the old block data, the number of layers, the length of the layer, the layer
  // itself and a footer. The data end is unchanged because only bytes after it are replaced. The
  // footer names no compressor, so `good` has to be written without one.
  Bytes file(good.begin(), good.begin() + static_cast<ptrdiff_t>(data_end));
  common::VInt::serialize_into_vec(1, file);  // one layer
  common::VInt::serialize_into_vec(layer.size(), file);
  file.insert(file.end(), layer.begin(), layer.end());
  const auto footer = DocStoreFooter{data_end, Compressor::kNone}.serialize();
  file.insert(file.end(), footer.begin(), footer.end());
  return file;
}

// The walk must notice a checkpoint that disagrees with its block or with its predecessor, give
// the documents before it, then one DataCorruption, then nothing.
TEST(StoreReaderTest, IterRawRefusesBlocksThatDisagreeWithTheirCheckpoints) {
  // Blocks of 3 and 2 documents (block size 40, documents of 9 bytes).
  const std::vector<Bytes> docs(5, Bytes(9, 0x61));
  const Bytes good = write_store(docs, WriteOptions{Compressor::kNone, 40, false});
  std::vector<Checkpoint> real;
  // The cursor's items are copied out, since the claimed checkpoints below reuse the true byte
  // ranges and change only the document numbers.
  for (LayerCursor cursor = open_store(good).block_checkpoints(); auto c = cursor.next();) {
    real.push_back(*c);
  }
  ASSERT_EQ(real.size(), 2u);
  ASSERT_EQ(real[0].doc_end, 3u);
  const Checkpoint second = real[1];
  // Keeps the first block's true byte range and varies only the document count claimed for it,
  // which is really 3.
  const auto first_claiming = [&](uint32_t doc_end) {
    return Checkpoint{0, doc_end, real[0].byte_start, real[0].byte_end};
  };
  struct Case {
    const char* name;
    std::vector<Checkpoint> checkpoints;
    size_t documents_before_error;
  };
  // In the first two cases the second checkpoint starts where the first claims to end, so only the
  // count is wrong. The huge claims would need far more 4-byte start offsets than the block has
  // bytes: 2^20 documents need 4 MiB. The last three cases leave the first block intact, so its
  // three documents come out before the error.
  const Case cases[] = {
      {"first block claims 2", {first_claiming(2), {2, 4, second.byte_start, second.byte_end}}, 0},
      {"first block claims 4", {first_claiming(4), {4, 6, second.byte_start, second.byte_end}}, 0},
      {"first block claims 2^20", {first_claiming(1u << 20)}, 0},
      {"first block claims 2^28", {first_claiming(1u << 28)}, 0},
      {"first block claims 2^32 - 1", {first_claiming(UINT32_MAX)}, 0},
      {"second block claims 2^28", {real[0], {3, 1u << 28, second.byte_start, second.byte_end}}, 3},
      {"a gap of documents", {real[0], {7, 9, second.byte_start, second.byte_end}}, 3},
      {"a block without documents",
       {real[0], {3, 3, second.byte_start, second.byte_start}, second},
       3},
  };
  common::BitSet all_five = common::BitSet::with_max_value_and_full(5);
  const auto alive = fastfield::AliveBitSet::from_bit_set(all_five);
  for (const Case& c : cases) {
    const StoreReader reader = open_store(with_checkpoints(good, c.checkpoints));
    // An alive set of five also bounds the walk, and a null one leaves it to the checkpoints
    // alone; the outcome must be the same. The cast gives both list elements one type, without
    // which the list's type could not be deduced.
    for (const fastfield::AliveBitSet* alive_set :
         {&alive, static_cast<decltype(&alive)>(nullptr)}) {
      SCOPED_TRACE(std::string(c.name) + (alive_set ? " with an alive set" : ""));
      RawDocIterator walk = reader.iter_raw(alive_set);
      for (size_t i = 0; i < c.documents_before_error; ++i) {
        auto bytes = walk.next();
        ASSERT_TRUE(bytes.has_value() && bytes->has_value());
        EXPECT_EQ(as_bytes(**bytes), docs[i]);
      }
      auto damaged = walk.next();
      ASSERT_TRUE(damaged.has_value());
      ASSERT_FALSE(damaged->has_value());
      EXPECT_EQ(damaged->error().kind(), SkelvanError::Kind::kDataCorruption)
          << damaged->error().to_string();
      // Nothing can be placed after an inconsistent block: the walk ends.
      EXPECT_FALSE(walk.next().has_value());
    }
  }
}

TEST(StoreReaderTest, IterRawStopsAtTheAliveSetsEnd) {
  const std::vector<Bytes> docs = numbered_docs(10);
  const StoreReader reader =
      open_store(write_store(docs, WriteOptions{Compressor::kNone, 40, false}));
  // Documents past the alive set's size are not alive.
  const auto first_four =
      fastfield::AliveBitSet::from_bit_set(common::BitSet::with_max_value_and_full(4));
  // The store has ten documents, but the set ends after document 3, so the walk must stop there
  // without taking the remaining six for an error.
  RawDocIterator walk = reader.iter_raw(&first_four);
  std::vector<Bytes> seen;
  while (auto bytes = walk.next()) {
    ASSERT_TRUE(bytes->has_value());
    seen.push_back(as_bytes(**bytes));
  }
  EXPECT_EQ(seen, std::vector<Bytes>(docs.begin(), docs.begin() + 4));

  // A live document that the store does not hold would be lost without a
  // word: the walk ends with an error instead.
  common::BitSet twelve = common::BitSet::with_max_value(12);
  twelve.insert(0);
  twelve.insert(11);
  const auto past_the_store = fastfield::AliveBitSet::from_bit_set(twelve);
  walk = reader.iter_raw(&past_the_store);
  auto first = walk.next();
  ASSERT_TRUE(first.has_value() && first->has_value());
  auto missing = walk.next();
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(missing->has_value());
  EXPECT_EQ(missing->error().kind(), SkelvanError::Kind::kDataCorruption);
  EXPECT_FALSE(walk.next().has_value());
}

// Looking up document 0 does not give the InvalidArgument of a document that the skip index cannot
// place: the lookup gets as far as the block. With lz4 it fails while reading the block, and
// without compression it fails on the block's contents, so the kinds differ.
TEST(StoreReaderTest, EmptyStoreLookupsFail) {
  for (const Compressor compressor : {Compressor::kNone, Compressor::kLz4}) {
    const StoreReader reader = open_store(write_store({}, WriteOptions{compressor}));
    auto got = reader.get_document_bytes(0);
    ASSERT_FALSE(got.has_value());
    if (compressor == Compressor::kLz4) {
      ASSERT_EQ(got.error().kind(), SkelvanError::Kind::kIoError);
      EXPECT_EQ(got.error().io().kind(), IoErrorKind::kInvalidData);
    } else {
      EXPECT_EQ(got.error().kind(), SkelvanError::Kind::kDataCorruption);
    }
    EXPECT_FALSE(reader.get_document_bytes(1).has_value());
  }
}

TEST(StoreReaderTest, BlockReadIndex) {
  // Documents "ab", "" and "c": start offsets 0, 2, 2; 3 documents.
  const Bytes block = {'a', 'b', 'c', 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  using Range = std::pair<size_t, size_t>;
  // The block is 19 bytes: 3 of text, 12 of offsets and 4 for the count. A document ends where the
  // next one starts, so the empty document 1 is [2, 2). The last one ends where the offsets begin,
  // at 19 - 4 - 12 = 3.
  EXPECT_EQ(block_read_index(block, 0), Range(0, 2));
  EXPECT_EQ(block_read_index(block, 1), Range(2, 2));
  EXPECT_EQ(block_read_index(block, 2), Range(2, 3));
  // Position 3 equals the count and position 4 exceeds it, and the two are reported as different
  // kinds of error.
  auto at_count = block_read_index(block, 3);
  ASSERT_FALSE(at_count.has_value());
  EXPECT_EQ(at_count.error().kind(), SkelvanError::Kind::kIoError);
  EXPECT_EQ(at_count.error().io().kind(), IoErrorKind::kUnexpectedEof);
  EXPECT_EQ(at_count.error().io().text(), "failed to fill whole buffer");
  auto past = block_read_index(block, 4);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind(), SkelvanError::Kind::kInternalError);
  EXPECT_EQ(past.error().text(), "Attempted to read doc from wrong block");

  // Position 0 is asked for in each of these, so the error comes from the block and not from the
  // position. In the second, 9 offsets would take 36 bytes of a 9-byte block; in the last, the
  // offsets begin at 2 but document 0 claims to end at 7.
  const Bytes damaged[] = {
      {1, 0, 0},                                       // shorter than 4 bytes
      {'a', 0, 0, 0, 0, 9, 0, 0, 0},                   // 9 offsets do not fit
      {'a', 'b', 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0},  // document 0 ends before it starts
      {'a', 'b', 0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0},  // document 0 runs into the offsets
  };
  for (const Bytes& bytes : damaged) {
    auto range = block_read_index(bytes, 0);
    ASSERT_FALSE(range.has_value()) << ::testing::PrintToString(bytes);
    EXPECT_EQ(range.error().kind(), SkelvanError::Kind::kDataCorruption);
  }
}

TEST(StoreReaderTest, DamagedFilesAreRefusedOnOpen) {
  const Bytes good = write_store(numbered_docs(20), WriteOptions{Compressor::kLz4, 64, false});
  const size_t footer_at = good.size() - DocStoreFooter::kSizeInBytes;
  // In the footer, the version is at offset 0, the data end at 4 and the compressor id at 12; the
  // cases below overwrite bytes at these places.
  const size_t data_end = common::load_le<uint64_t>(good.data() + footer_at + 4);
  struct Case {
    const char* name;
    Bytes file;
    IoErrorKind kind;
    std::string text;
  };
  // Overwrites bytes in a copy and leaves the length alone, so each case differs from the good
  // file only at the given place.
  auto with = [&](size_t at, std::initializer_list<uint8_t> bytes) {
    Bytes out = good;
    std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(at));
    return out;
  };
  // An empty text means that only the kind is checked. Setting the low two bytes of the data end
  // to 0xff makes it at least 65535, far beyond this small file.
  const Case cases[] = {
      {"short file", Bytes(27, 0), IoErrorKind::kUnexpectedEof,
       "File corrupted. The file is smaller than Footer::SIZE_IN_BYTES (len=27)."},
      {"version 2", with(footer_at, {2}), IoErrorKind::kInvalidData,
       "actual doc store version: 2, expected: 1"},
      {"compressor 2", with(footer_at + 12, {2}), IoErrorKind::kInvalidData,
       "unknown compressor id 2"},
      {"data end past the body", with(footer_at + 4, {0xff, 0xff}), IoErrorKind::kInvalidData, ""},
      {"skip index table past its bytes", with(data_end, {0xff}), IoErrorKind::kInvalidData, ""},
  };
  for (const Case& c : cases) {
    auto reader = StoreReader::open(common::FileSlice::from(c.file), 10);
    ASSERT_FALSE(reader.has_value()) << c.name;
    EXPECT_EQ(reader.error().kind(), c.kind) << c.name;
    if (!c.text.empty()) {
      EXPECT_EQ(reader.error().text(), c.text) << c.name;
    }
  }
}

TEST(StoreReaderTest, DamagedBlocksGiveErrors) {
  // One lz4 block of three documents; the data end is read from the footer.
  std::vector<Bytes> docs = {Bytes(30, 'x'), Bytes(30, 'y'), Bytes(30, 'z')};
  const Bytes good = write_store(docs, WriteOptions{Compressor::kLz4, 16384, false});
  const size_t data_end = common::load_le<uint64_t>(good.data() + good.size() - 24);

  // The announced length is larger than what the data decodes to.
  Bytes longer = good;
  // The block starts with its decompressed length as a little-endian 32-bit number. Raising it by
  // one leaves the compressed data valid but one byte short of the announcement.
  common::store_le(common::load_le<uint32_t>(good.data()) + 1, longer.data());
  auto got = open_store(longer).get_document_bytes(0);
  ASSERT_FALSE(got.has_value());
  ASSERT_EQ(got.error().kind(), SkelvanError::Kind::kIoError);
  EXPECT_EQ(got.error().io().text(),
            "doc store block not completely decompressed, data corruption");

  // Every single flipped byte of the block data gives an error or some
  // document's bytes, never a crash or a read outside the file.
  for (size_t at = 0; at < data_end; ++at) {
    Bytes damaged = good;
    damaged[at] ^= 0x5a;
    const StoreReader reader = open_store(damaged);
    for (uint32_t doc = 0; doc < 3; ++doc) {
      (void)reader.get(doc);
      (void)reader.get_alone(doc);
    }
    RawDocIterator all = reader.iter_raw();
    while (all.next()) {
    }
  }

  // A block that cannot be read yields the error for each of its documents
  // in the raw walk.
  Bytes unreadable = good;
  // The announced length becomes 16,777,215 bytes, which the three short documents cannot fill.
  // The checkpoint is untouched, so the walk still knows that there are three documents to report.
  common::store_le(uint32_t{0xffffff}, unreadable.data());
  const StoreReader reader = open_store(unreadable);
  RawDocIterator all = reader.iter_raw();
  size_t errors = 0;
  while (auto bytes = all.next()) {
    ASSERT_FALSE(bytes->has_value());
    EXPECT_EQ(bytes->error().io().text(), "error when reading block in doc store");
    EXPECT_EQ(bytes->error().io().kind(), IoErrorKind::kInvalidData);
    ++errors;
  }
  EXPECT_EQ(errors, 3u);
}

// Document n of GetAloneAgreesWithGet: texts of 0 to 3,000 bytes and a
// value of each kind, nested ones included, or no value at all.
SkelvanDocument mixed_doc(size_t n) {
  using document::OwnedValue;
  SkelvanDocument doc;
  // Documents 5, 28, 51 and so on have no value at all, so a walk over the documents of a block
  // also meets empty ones.
  if (n % 23 == 5) return doc;
  doc.add_text(Field(0), std::string((n * 37) % 3001, static_cast<char>('a' + n % 26)));
  // This field is not stored in the test's schema, so it must be missing from both ways of
  // reading.
  doc.add_text(Field(2), "indexed only");
  OwnedValue value;
  switch (n % 10) {
    case 0:
      value = OwnedValue::u64(n);
      break;
    case 1:
      value = OwnedValue::i64(-static_cast<int64_t>(n));
      break;
    case 2:
      value = OwnedValue::f64(0.5 * static_cast<double>(n));
      break;
    case 3:
      value = OwnedValue::boolean(n % 3 == 0);
      break;
    case 4:
      value = OwnedValue::date(common::DateTime::from_timestamp_secs(int64_t(n)));
      break;
    case 5:
      value = OwnedValue::facet(*schema::Facet::from_text("/tags/t" + std::to_string(n)));
      break;
    case 6:
      value = OwnedValue::bytes(Bytes(n % 300, 7));
      break;
    case 7:
      value = OwnedValue::ip_addr(schema::ipv4_mapped(1, 2, 3, static_cast<uint8_t>(n)));
      break;
    case 8:
      value = OwnedValue::array({OwnedValue::str(std::string(n, 'z')), OwnedValue::u64(n),
                                 OwnedValue::object({{"k", OwnedValue::array({})}})});
      break;
    default:
      value = OwnedValue::object(
          {{"a", OwnedValue::str("x")}, {"b", OwnedValue::array({OwnedValue::boolean(true)})}});
  }
  // Field 1 is declared as text but receives values of every kind, and the test relies on
  // store_document taking them.
  doc.add_field_value(Field(1), std::move(value));
  // Repeats field 0 after field 1, so that a document can hold two values of one field that are
  // not next to each other.
  if (n % 4 == 0) doc.add_text(Field(0), "a second text");
  return doc;
}

// Read alone, a document decompressed only as far as it reaches is the
// document get gives, wherever it sits in its block, for both compressors,
// with and without a cache; only a block decompressed whole is cached.
TEST(StoreReaderTest, GetAloneAgreesWithGet) {
  constexpr size_t kDocs = 300;
  schema::SchemaBuilder builder;
  builder.add_text_field("a", schema::kStored);
  builder.add_text_field("b", schema::kStored);
  builder.add_text_field("c", schema::TextOptions{});
  const schema::Schema schema = std::move(builder).build();
  for (const Compressor compressor : {Compressor::kLz4, Compressor::kNone}) {
    // Small blocks hold few documents, and many of the texts alone are longer than 600 bytes;
    // large blocks put many documents in front of the one that is read.
    for (const size_t block_size : {size_t{600}, size_t{16384}}) {
      TestStore store(WriteOptions{compressor, block_size, false});
      for (size_t n = 0; n < kDocs; ++n) {
        ASSERT_TRUE(store.writer->store_document(mixed_doc(n), schema).has_value());
      }
      const Bytes file = store.close();
      for (const size_t cache_blocks : {size_t{0}, size_t{100}}) {
        SCOPED_TRACE(::testing::Message() << compressor_name(compressor) << ", blocks of "
                                          << block_size << ", cache " << cache_blocks);
        const StoreReader reader = open_store(file, cache_blocks);
        for (uint32_t doc = 0; doc < kDocs; ++doc) {
          // get_alone comes first, because get caches the whole block, after which a lone read no
          // longer needs the block's beginning. With a cache of 0 nothing is kept, so every
          // document is read from an uncached block.
          auto alone = reader.get_alone(doc);
          auto whole = reader.get(doc);
          ASSERT_TRUE(alone.has_value()) << doc << ": " << alone.error().to_string();
          ASSERT_TRUE(whole.has_value());
          EXPECT_EQ(*alone, *whole) << doc;
        }
        EXPECT_FALSE(reader.get_alone(kDocs).has_value());
      }
      // A block's first document alone caches the block's beginning (lz4),
      // apart from whole blocks: the next document alone is found from it
      // or from a longer one, and get still reads the whole block. The last
      // document caches the whole block.
      const StoreReader reader = open_store(file, 100);
      const std::optional<Checkpoint> first = reader.block_checkpoints().next();
      // At least three documents are needed so that neither the first nor the second is the
      // block's last one, which would be read in get's way.
      ASSERT_TRUE(first && first->doc_end - first->doc_start >= 3);
      const bool lz4 = compressor == Compressor::kLz4;
      for (const uint32_t doc : {first->doc_start, first->doc_start, first->doc_start + 1}) {
        auto alone = reader.get_alone(doc);
        ASSERT_TRUE(alone.has_value());
        EXPECT_EQ(*alone, *reader.get(doc)) << doc;
      }
      // With lz4 the two entries are the block's beginning and the whole block that get read;
      // without compression there is only the whole block.
      EXPECT_EQ(reader.cache_stats().num_entries, lz4 ? 2u : 1u);
      ASSERT_TRUE(reader.get_alone(first->doc_end - 1).has_value());
      // The last document needs the whole block, which is already cached, so the count stays the
      // same.
      EXPECT_EQ(reader.cache_stats().num_entries, lz4 ? 2u : 1u);
    }
  }
}

// A value of the old JSON object form has no length in front: a document
// after one is found through the whole block.
TEST(StoreReaderTest, GetAloneAfterAnOldJsonObject) {
  const Bytes json = {0x81, 0, 0, 0, 0, 8, '{', '"', 'a', '"', ':', '1', '}'};
  const Bytes text = {0x81, 0, 0, 0, 0, 0, 0x82, 'h', 'i'};
  const Bytes file = write_store({json, text, text}, WriteOptions{Compressor::kLz4, 16384, false});
  const StoreReader reader = open_store(file);
  // Document 1 is asked for because it follows the JSON object and is not the last of the block,
  // so only the failed walk over document 0 leads to the whole block. Nothing was read before, so
  // the block is not cached yet.
  auto alone = reader.get_alone(1);
  ASSERT_TRUE(alone.has_value()) << alone.error().to_string();
  SkelvanDocument expected;
  expected.add_text(Field(0), "hi");
  EXPECT_EQ(*alone, expected);
}

TEST(StoreReaderTest, StackingRefusesCheckpointsThatDoNotCoverTheData) {
  // A store whose block data has one stray byte more than its checkpoints
  // cover (data end offset raised by one, the skip index moved along).
  Bytes good = write_store(numbered_docs(3), WriteOptions{Compressor::kNone, 16384, false});
  const size_t data_end = common::load_le<uint64_t>(good.data() + good.size() - 24);
  Bytes bad = good;
  // The skip index and the footer move back by one byte. The footer is found from the end of the
  // file, so its data end field is still 24 bytes before the end and can be raised there.
  bad.insert(bad.begin() + static_cast<ptrdiff_t>(data_end), 0x00);
  common::store_le(uint64_t{data_end + 1}, bad.data() + bad.size() - 24);
  // Lookups use the checkpoint's own byte range and never touch the stray byte, so the store still
  // reads normally. Only stacking, checked next, has to refuse it.
  ASSERT_TRUE(open_store(bad).get_document_bytes(2).has_value());
  TestStore store(WriteOptions{Compressor::kNone, 16384, false});
  auto stacked = store.writer->stack(open_store(bad));
  ASSERT_FALSE(stacked.has_value());
  EXPECT_EQ(stacked.error().kind(), IoErrorKind::kInvalidData);
}

}  // namespace
}  // namespace skelvan::store
