#include "skelvan/store/store_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "skelvan/common/little_endian.h"
#include "skelvan/document/document.h"
#include "skelvan/schema/schema.h"
#include "skelvan/store/doc_store_footer.h"
#include "skelvan/store/store_test_util.h"

namespace skelvan::store {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::open_store;
using testing::TestStore;
using testing::write_store;
using testing::WriteOptions;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes footer(uint64_t data_end, uint8_t compressor_id) {
  Bytes out = {0x01, 0x00, 0x00, 0x00};
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(data_end >> (8 * i)));
  out.push_back(compressor_id);
  out.resize(out.size() + 15, 0x00);
  return out;
}

std::vector<Checkpoint> checkpoints_of(const Bytes& file) {
  const StoreReader reader = open_store(file);
  std::vector<Checkpoint> out;
  LayerCursor cursor = reader.block_checkpoints();
  while (auto checkpoint = cursor.next()) out.push_back(*checkpoint);
  return out;
}

// One stored text field "title" and one field that is not stored.
schema::Schema title_schema() {
  schema::SchemaBuilder builder;
  builder.add_text_field("title", schema::kStored);
  builder.add_text_field("body", schema::TextOptions{});
  return std::move(builder).build();
}

document::SkelvanDocument titled(std::string_view title) {
  document::SkelvanDocument doc;
  doc.add_text(schema::Field(0), title);
  doc.add_text(schema::Field(1), "not stored");
  return doc;
}

// Three documents with the titles "hi", "yo" and "hey", stored forms of 9,
// 9 and 10 bytes: VInt 1 value, field id 0 (u32), Str code 0, length, text.
const Bytes kThreeDocsBlock = {
    0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x82, 0x68, 0x69,                    // doc 0 at 0
    0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x82, 0x79, 0x6f,                    // doc 1 at 9
    0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x83, 0x68, 0x65, 0x79,              // doc 2 at 18
    0x00, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00,  // start offsets
    0x03, 0x00, 0x00, 0x00,                                                  // 3 documents
};

Bytes write_three_docs(Compressor compressor, bool dedicated_thread) {
  const schema::Schema schema = title_schema();
  TestStore store(WriteOptions{compressor, 16384, dedicated_thread});
  for (const char* title : {"hi", "yo", "hey"}) {
    EXPECT_TRUE(store.writer->store_document(titled(title), schema).has_value());
  }
  return store.close();
}

class StoreWriterTest : public ::testing::TestWithParam<bool> {
 protected:
  bool dedicated_thread() const { return GetParam(); }
  WriteOptions options(Compressor compressor, size_t block_size) const {
    return WriteOptions{compressor, block_size, dedicated_thread()};
  }
};

INSTANTIATE_TEST_SUITE_P(Threads, StoreWriterTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Dedicated" : "SameThread"; });

TEST_P(StoreWriterTest, EmptyStoreIsSkipIndexAndFooter) {
  for (const Compressor compressor : {Compressor::kNone, Compressor::kLz4}) {
    const Bytes file = write_store({}, options(compressor, 16384));
    EXPECT_EQ(file, concat({{0x80}, footer(0, compressor_id(compressor))}));
    EXPECT_EQ(file.size(), 29u);
  }
}

TEST_P(StoreWriterTest, ThreeDocumentsUncompressed) {
  // One block of 44 bytes; the skip index's one checkpoint covers docs
  // [0, 3) and bytes [0, 44).
  const Bytes expected =
      concat({kThreeDocsBlock, {0x81, 0x85, 0x81, 0x80, 0x80, 0x83, 0xac}, footer(44, 0)});
  EXPECT_EQ(write_three_docs(Compressor::kNone, dedicated_thread()), expected);
}

TEST_P(StoreWriterTest, ThreeDocumentsLz4) {
  // The uncompressed length, then the LZ4 sequences (token: literal count in
  // the high nibble, match length - 4 in the low one; u16 match offset):
  //   20 [81 00] 01 00        -> 81 00, then 4 bytes from 1 back: 00 00 00 00
  //   33 [82 68 69] 09 00     -> "hi", then 7 bytes from 9 back: 81 00 x5 82
  //   22 [79 6f] 09 00        -> "yo", then 6 bytes from 9 back: 81 00 x5
  //   40 [83 68 65 79] 1a 00  -> 83 "hey", then 4 bytes from 26 back: 00 x4
  //   c0 [09 00 .. 03 00 00 00] -> the last 12 bytes as literals
  // 44 bytes in all: kThreeDocsBlock. The stored block is 40 bytes.
  const Bytes expected = concat({
      {0x2c, 0x00, 0x00, 0x00},
      {0x20, 0x81, 0x00, 0x01, 0x00},
      {0x33, 0x82, 0x68, 0x69, 0x09, 0x00},
      {0x22, 0x79, 0x6f, 0x09, 0x00},
      {0x40, 0x83, 0x68, 0x65, 0x79, 0x1a, 0x00},
      {0xc0, 0x09, 0x00, 0x00, 0x00, 0x12, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00},
      {0x81, 0x85, 0x81, 0x80, 0x80, 0x83, 0xa8},
      footer(40, 1),
  });
  const Bytes file = write_three_docs(Compressor::kLz4, dedicated_thread());
  EXPECT_EQ(file, expected);
  auto block = Decompressor(Compressor::kLz4).decompress(std::span<const uint8_t>(file.data(), 40));
  ASSERT_TRUE(block.has_value());
  EXPECT_EQ(Bytes(block->as_slice().begin(), block->as_slice().end()), kThreeDocsBlock);
}

TEST_P(StoreWriterTest, FlushRuleGroupsDocumentsAndNeverSplitsOne) {
  // Block size 100: documents of 20 bytes count 28 each, so the fourth one
  // crosses the limit (112 > 100) and closes a block of four.
  const Bytes small(20, 0x61);
  const Bytes big(300, 0x62);
  struct Case {
    std::vector<Bytes> documents;
    std::vector<std::pair<uint32_t, uint32_t>> doc_ranges;
  };
  const Case cases[] = {
      {{small, small, small, small, small, small}, {{0, 4}, {4, 6}}},
      // A big document on an empty block forms a block of its own.
      {{big, small}, {{0, 1}, {1, 2}}},
      // Behind pending documents it joins their block, handed over at once.
      {{small, small, big, small}, {{0, 3}, {3, 4}}},
  };
  for (const Case& c : cases) {
    for (const Compressor compressor : {Compressor::kNone, Compressor::kLz4}) {
      const Bytes file = write_store(c.documents, options(compressor, 100));
      std::vector<std::pair<uint32_t, uint32_t>> ranges;
      uint64_t byte_end = 0;
      for (const Checkpoint& checkpoint : checkpoints_of(file)) {
        ranges.emplace_back(checkpoint.doc_start, checkpoint.doc_end);
        EXPECT_EQ(checkpoint.byte_start, byte_end);
        byte_end = checkpoint.byte_end;
      }
      EXPECT_EQ(ranges, c.doc_ranges);
      const StoreReader reader = open_store(file);
      for (uint32_t doc = 0; doc < c.documents.size(); ++doc) {
        auto bytes = reader.get_document_bytes(doc);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(Bytes(bytes->as_slice().begin(), bytes->as_slice().end()), c.documents[doc]);
      }
    }
  }
}

TEST_P(StoreWriterTest, BlockExactlyAtTheLimitStaysPending) {
  // Block size 100: a document of 92 bytes counts 92 + 8 = 100, which does
  // not exceed the limit, so the next document joins its block; one of 93
  // bytes counts 101 and is handed over alone.
  struct Case {
    size_t first_size;
    std::vector<std::pair<uint32_t, uint32_t>> doc_ranges;
  };
  const Case cases[] = {
      {92, {{0, 2}}},
      {93, {{0, 1}, {1, 2}}},
  };
  for (const Case& c : cases) {
    const Bytes file =
        write_store({Bytes(c.first_size, 0x61), Bytes(1, 0x62)}, options(Compressor::kNone, 100));
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (const Checkpoint& checkpoint : checkpoints_of(file)) {
      ranges.emplace_back(checkpoint.doc_start, checkpoint.doc_end);
    }
    EXPECT_EQ(ranges, c.doc_ranges) << c.first_size;
  }
}

TEST_P(StoreWriterTest, EmptyDocumentsKeepTheirNumbers) {
  // Empty documents hold no bytes but are documents all the same: alone, at
  // the end of a store, and before a stacked store.
  const Bytes a = {0x61};
  struct Case {
    const char* name;
    std::vector<Bytes> before_stack;
    std::vector<Bytes> stacked;  // none: nothing is stacked
    std::vector<Bytes> expected;
  };
  const Case cases[] = {
      {"alone", {{}}, {}, {{}}},
      {"last", {a, {}}, {}, {a, {}}},
      {"many", {{}, {}, {}}, {}, {{}, {}, {}}},
      {"before a stacked store", {{}}, {a, a}, {{}, a, a}},
  };
  for (const Case& c : cases) {
    for (const Compressor compressor : {Compressor::kNone, Compressor::kLz4}) {
      TestStore store(options(compressor, 16384));
      for (const Bytes& doc : c.before_stack) {
        ASSERT_TRUE(store.writer->store_bytes(doc).has_value());
      }
      if (!c.stacked.empty()) {
        ASSERT_TRUE(store.writer->stack(open_store(write_store(c.stacked, options(compressor, 64))))
                        .has_value());
      }
      const StoreReader reader = open_store(store.close());
      for (uint32_t doc = 0; doc < c.expected.size(); ++doc) {
        auto bytes = reader.get_document_bytes(doc);
        ASSERT_TRUE(bytes.has_value()) << c.name << " " << doc << ": " << bytes.error().to_string();
        EXPECT_EQ(Bytes(bytes->as_slice().begin(), bytes->as_slice().end()), c.expected[doc])
            << c.name << " " << doc;
      }
      EXPECT_FALSE(reader.get_document_bytes(static_cast<uint32_t>(c.expected.size()))) << c.name;
    }
  }
}

TEST_P(StoreWriterTest, ZeroBlockSizeIsRefused) {
  auto created = StoreWriter::create(
      std::make_unique<testing::MemoryFile>(std::make_shared<testing::MemoryFile::State>()),
      Compressor::kLz4, 0, dedicated_thread());
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().kind(), IoErrorKind::kInvalidInput);
  EXPECT_NE(created.error().text().find("docstore_blocksize"), std::string::npos)
      << created.error().text();
}

TEST_P(StoreWriterTest, StackingCopiesBlocksAndShiftsCheckpoints) {
  for (const Compressor compressor : {Compressor::kNone, Compressor::kLz4}) {
    std::vector<Bytes> first_docs;
    std::vector<Bytes> second_docs;
    for (int i = 0; i < 30; ++i) second_docs.push_back(Bytes(10 + i, static_cast<uint8_t>(i)));
    for (int i = 0; i < 3; ++i) first_docs.push_back(Bytes(5, static_cast<uint8_t>(100 + i)));
    const Bytes other = write_store(second_docs, options(compressor, 64));
    const std::vector<Checkpoint> other_checkpoints = checkpoints_of(other);
    ASSERT_GT(other_checkpoints.size(), 3u);

    TestStore store(options(compressor, 16384));
    for (const Bytes& doc : first_docs) ASSERT_TRUE(store.writer->store_bytes(doc).has_value());
    ASSERT_TRUE(store.writer->stack(open_store(other, 1)).has_value());
    // A document stored after the stacked ones follows them.
    const Bytes last(7, 0xee);
    ASSERT_TRUE(store.writer->store_bytes(last).has_value());
    // An empty store stacks as nothing.
    ASSERT_TRUE(
        store.writer->stack(open_store(write_store({}, options(compressor, 64)))).has_value());
    const Bytes file = store.close();

    const std::vector<Checkpoint> checkpoints = checkpoints_of(file);
    ASSERT_EQ(checkpoints.size(), 1 + other_checkpoints.size() + 1);
    // The three pending documents were handed over as their own block.
    EXPECT_EQ(checkpoints[0].doc_start, 0u);
    EXPECT_EQ(checkpoints[0].doc_end, 3u);
    const uint64_t shift = checkpoints[0].byte_end;
    for (size_t i = 0; i < other_checkpoints.size(); ++i) {
      const Checkpoint& o = other_checkpoints[i];
      EXPECT_EQ(checkpoints[i + 1], (Checkpoint{o.doc_start + 3, o.doc_end + 3,
                                                o.byte_start + shift, o.byte_end + shift}));
    }
    // The stacked block data is copied byte for byte.
    const uint64_t other_data_end = other_checkpoints.back().byte_end;
    EXPECT_TRUE(std::equal(other.begin(), other.begin() + other_data_end, file.begin() + shift));

    const StoreReader reader = open_store(file);
    std::vector<Bytes> expected = first_docs;
    expected.insert(expected.end(), second_docs.begin(), second_docs.end());
    expected.push_back(last);
    for (uint32_t doc = 0; doc < expected.size(); ++doc) {
      auto bytes = reader.get_document_bytes(doc);
      ASSERT_TRUE(bytes.has_value()) << doc;
      EXPECT_EQ(Bytes(bytes->as_slice().begin(), bytes->as_slice().end()), expected[doc]);
    }
    EXPECT_FALSE(reader.get_document_bytes(static_cast<uint32_t>(expected.size())).has_value());
  }
}

TEST_P(StoreWriterTest, StackingALargeStoreCopiesItPieceByPiece) {
  // Over two pieces of block data, uncompressed so that the size is known.
  std::vector<Bytes> docs;
  for (uint32_t i = 0; i < 2'600; ++i) docs.push_back(Bytes(1'000, static_cast<uint8_t>(i * 7)));
  const Bytes other = write_store(docs, options(Compressor::kNone, 16384));
  const uint64_t data_end = checkpoints_of(other).back().byte_end;
  ASSERT_GT(data_end, 2 * kStackPieceBytes);

  StoreReader stacked = open_store(other, 1);
  const uint8_t* const data = stacked.block_data().read_bytes()->data();
  std::vector<std::pair<uint64_t, uint64_t>> pieces;  // offsets in the block data
  TestStore store(options(Compressor::kNone, 16384));
  ASSERT_TRUE(store.writer->store_bytes(Bytes(5, 1)).has_value());
  ASSERT_TRUE(store.writer
                  ->stack(std::move(stacked),
                          [&](std::span<const uint8_t> piece) {
                            // Told after the piece is written, on the writing thread.
                            pieces.emplace_back(piece.data() - data,
                                                piece.data() - data + piece.size());
                          })
                  .has_value());
  const Bytes file = store.close();

  // The pieces follow one another over the whole block data, each at most
  // a piece long.
  ASSERT_EQ(pieces.size(), (data_end + kStackPieceBytes - 1) / kStackPieceBytes);
  uint64_t next = 0;
  for (const auto& [from, to] : pieces) {
    EXPECT_EQ(from, next);
    EXPECT_LE(to - from, kStackPieceBytes);
    next = to;
  }
  EXPECT_EQ(next, data_end);
  const uint64_t shift = checkpoints_of(file)[0].byte_end;
  EXPECT_TRUE(std::equal(other.begin(), other.begin() + data_end, file.begin() + shift));
  const StoreReader reader = open_store(file);
  for (uint32_t doc = 0; doc < docs.size(); doc += 97) {
    auto bytes = reader.get_document_bytes(doc + 1);
    ASSERT_TRUE(bytes.has_value()) << doc;
    EXPECT_EQ(Bytes(bytes->as_slice().begin(), bytes->as_slice().end()), docs[doc]);
  }
}

TEST_P(StoreWriterTest, WriteFailureReachesTheCaller) {
  // The file takes 150 bytes: the first block (4 documents of 40 bytes under
  // a 100-byte block size) fails to be written.
  TestStore store(options(Compressor::kNone, 100));
  store.file->fail_after = 150;
  const Bytes doc(40, 0x41);
  IoResult<void> failed;
  // Same thread: the hand-over itself fails. Dedicated thread: the thread
  // ends with the error, and the next hand-over or close reports it.
  for (int i = 0; i < 40 && failed.has_value(); ++i) failed = store.writer->store_bytes(doc);
  if (failed.has_value()) failed = std::move(*store.writer).close();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().os_code(), ENOSPC);
  EXPECT_FALSE(store.file->terminated);
}

TEST(StoreWriterDedicatedThreadTest, CloseAfterThreadFailureReportsJoin) {
  TestStore store(WriteOptions{Compressor::kNone, 10, true});
  store.file->fail_after = 0;
  const Bytes doc(40, 0x41);
  IoResult<void> failed;
  for (int i = 0; i < 40 && failed.has_value(); ++i) failed = store.writer->store_bytes(doc);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().os_code(), ENOSPC);
  // The thread was joined by the failed send.
  const auto closed = std::move(*store.writer).close();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().text(), "Thread already joined.");
}

TEST(StoreWriterTest, DocumentThatFailsToSerializeLeavesNothing) {
  const schema::Schema schema = title_schema();
  TestStore store(WriteOptions{Compressor::kNone, 16384, false});
  ASSERT_TRUE(store.writer->store_document(titled("hi"), schema).has_value());
  // A value nested deeper than the stored form allows.
  document::OwnedValue deep;
  for (int i = 0; i < 300; ++i) {
    document::OwnedValue::Array wrapper;
    wrapper.push_back(std::move(deep));
    deep = document::OwnedValue::array(std::move(wrapper));
  }
  document::SkelvanDocument bad;
  bad.add_field_value(schema::Field(0), std::move(deep));
  EXPECT_FALSE(store.writer->store_document(bad, schema).has_value());
  ASSERT_TRUE(store.writer->store_document(titled("yo"), schema).has_value());
  ASSERT_TRUE(store.writer->store_document(titled("hey"), schema).has_value());
  const Bytes file = store.close();
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 44), kThreeDocsBlock);
}

}  // namespace
}  // namespace skelvan::store
