#include "skelvan/sstable/writer.h"

#include <gtest/gtest.h>

#include <random>

#include "skelvan/sstable/test_util.h"

namespace skelvan::sstable {
namespace {

using testing::build_range;
using testing::build_void;
using testing::Bytes;

// The 28-byte trailer: fst length, index offset, number of keys, version 3.
Bytes trailer(uint64_t fst_len, uint64_t index_offset, uint64_t num_terms) {
  Bytes out;
  for (const uint64_t v : {fst_len, index_offset, num_terms}) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), {0x03, 0x00, 0x00, 0x00});
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(WriterTest, EmptyTableIs32Bytes) {
  const Bytes table = build_void({});
  EXPECT_EQ(table, concat({{0, 0, 0, 0}, trailer(0, 4, 0)}));
  EXPECT_EQ(table.size(), 32u);
}

TEST(WriterTest, OneKeyVoidTableIs39Bytes) {
  const Bytes table = build_void({"a"});
  EXPECT_EQ(table, concat({{0x03, 0, 0, 0, 0x00, 0x10, 0x61},  // block: length 3, stored, "a"
                           {0, 0, 0, 0},                       // end of blocks
                           trailer(0, 11, 1)}));
  EXPECT_EQ(table.size(), 39u);
}

TEST(WriterTest, OneKeyRangeTable) {
  const Bytes block = {0x06, 0, 0, 0, 0x00, 0x02, 0x00, 0x0A, 0x10, 0x61};
  EXPECT_EQ(build_range({"a"}), concat({block, {0, 0, 0, 0}, trailer(0, 14, 1)}));
}

// The payload of the single block of a void table of `keys`.
Bytes payload_of(const std::vector<std::string>& keys) {
  const Bytes table = build_void(keys);
  const uint32_t len = common::load_le<uint32_t>(table.data());
  EXPECT_EQ(table[4], 0) << "stored uncompressed";
  return Bytes(table.begin() + 5, table.begin() + 4 + len);
}

TEST(WriterTest, KeyDeltaHeaders) {
  const std::string sixteen(16, 'k');
  const std::string twenty(20, 'p');
  const struct {
    const char* name;
    std::vector<std::string> keys;
    Bytes payload;
  } cases[] = {
      {"kept 3, added 1", {"abc", "abcd"}, {0x30, 'a', 'b', 'c', 0x13, 'd'}},
      {"first key of 16 bytes",
       {sixteen},
       concat({{0x01, 0x00, 0x10}, Bytes(sixteen.begin(), sixteen.end())})},
      {"kept 20, added 1",
       {twenty, twenty + "q"},
       concat({{0x01, 0x00, 0x14}, Bytes(twenty.begin(), twenty.end()), {0x01, 0x14, 0x01, 'q'}})},
      {"empty first key", {"", "a"}, {0x00, 0x10, 'a'}},
  };
  for (const auto& c : cases) EXPECT_EQ(payload_of(c.keys), c.payload) << c.name;
}

// The framing of the first block of `table`: its length field and compression byte.
std::pair<uint32_t, uint8_t> first_block_head(const Bytes& table) {
  return {common::load_le<uint32_t>(table.data()), table[4]};
}

TEST(WriterTest, CompressionOnlyAbove2048BytesAndOnlyWhenSmaller) {
  // One key of n bytes: header 01 00 + two varint bytes, so payload = n + 4.
  const std::string compressible_2048(2044, 'z');
  const std::string compressible_2049(2045, 'z');
  std::mt19937 rng(3);
  std::string noise(3000, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  noise[0] = 'a';

  auto at_threshold = build_void({compressible_2048});
  EXPECT_EQ(first_block_head(at_threshold), std::make_pair(uint32_t{2049}, uint8_t{0}));

  auto above = build_void({compressible_2049});
  const auto [len, compression] = first_block_head(above);
  EXPECT_EQ(compression, 1);
  EXPECT_LT(len, 2050u);

  auto incompressible = build_void({noise});
  EXPECT_EQ(first_block_head(incompressible), std::make_pair(uint32_t{3004 + 1}, uint8_t{0}));

  // Whatever the form, the key reads back.
  for (const auto& [table, key] :
       {std::pair(at_threshold, compressible_2048), std::pair(above, compressible_2049),
        std::pair(incompressible, noise)}) {
    auto dictionary = testing::open_dictionary<VoidSSTable>(table);
    Bytes got;
    ASSERT_EQ(dictionary.ord_to_term(0, got), true);
    EXPECT_EQ(testing::text_of(got), key);
  }
}

// Keys of 100 bytes sharing exactly 3 leading bytes with their predecessor
// (a 4-byte counter, then filler): a first key costs 103 delta bytes
// (01 00 64 + 100), every later one 100 (01 03 61 + 97).
std::vector<std::string> hundred_byte_keys(int n) {
  std::vector<std::string> keys;
  for (int i = 0; i < n; ++i) {
    std::string key = {'\0', '\0', '\0', static_cast<char>(i)};
    key.append(96, static_cast<char>('A' + i % 26));
    keys.push_back(key);
  }
  return keys;
}

TEST(WriterTest, TheKeyThatPassesTheThresholdEndsItsBlock) {
  // 103 + 38 x 100 = 3903 <= 4000 < 4003 = 103 + 39 x 100: the 40th key ends block 0.
  const auto keys = hundred_byte_keys(100);
  const Bytes table = build_void(keys);
  auto dictionary = testing::open_dictionary<VoidSSTable>(table);
  const SSTableIndex& index = dictionary.sstable_index();
  const auto block1 = index.get_block(1);
  ASSERT_TRUE(block1.has_value());
  EXPECT_EQ(block1->first_ordinal, 40u);
  EXPECT_EQ(index.get_block(2)->first_ordinal, 80u);
  EXPECT_FALSE(index.get_block(3).has_value());

  // Block 1 starts with key 40 written whole.
  const auto block_bytes = OwnedBytes::copy_from(
      std::span(table).subspan(block1->range.start, block1->range.end - block1->range.start));
  DeltaReader<VoidValueReader> reader(block_bytes);
  ASSERT_EQ(reader.advance(), true);
  EXPECT_EQ(reader.kept_len(), 0u);
  EXPECT_EQ(testing::text_of(reader.suffix()), keys[40]);
  ASSERT_EQ(reader.advance(), true);
  EXPECT_EQ(reader.kept_len(), 3u);
}

TEST(WriterTest, SeparatorKeysOfCutBlocksAreShortened) {
  // Block 0 ends with "\0\0\x27" + 96 x 'N'; block 1 starts with
  // "\0\0\x28...": the byte after the first difference grows and the key is cut.
  const auto keys = hundred_byte_keys(41);
  auto dictionary = testing::open_dictionary<VoidSSTable>(build_void(keys));
  const std::string separator = {'\0', '\0', '\0', '\x27', 'O'};
  EXPECT_EQ(dictionary.sstable_index().locate_with_key(testing::bytes_of(separator)).value(),
            std::optional<uint64_t>(0));
  const std::string after = separator + '\0';
  EXPECT_EQ(dictionary.sstable_index().locate_with_key(testing::bytes_of(after)).value(),
            std::optional<uint64_t>(1));
}

TEST(WriterDeathTest, KeysOutOfOrderStopTheProgram) {
  using VoidWriter = Writer<VoidSSTable, common::VecWriter>;
  EXPECT_DEATH(
      {
        VoidWriter w{common::VecWriter()};
        (void)w.insert("a");
        (void)w.insert("a");
      },
      "Keys should be increasing\\. \\(\\[97\\] > \\[97\\]\\)");
  EXPECT_DEATH(
      {
        VoidWriter w{common::VecWriter()};
        (void)w.insert("ab");
        (void)w.insert("a");
      },
      "Keys should be increasing\\. \\(\\[97, 98\\] > \\[97\\]\\)");
  EXPECT_DEATH(
      {
        VoidWriter w{common::VecWriter()};
        (void)w.insert("b");
        (void)w.insert("a");
      },
      "Keys should be increasing");
  // The empty key is accepted only first, and only once.
  EXPECT_DEATH(
      {
        VoidWriter w{common::VecWriter()};
        (void)w.insert("a");
        (void)w.insert("");
      },
      "Keys should be increasing");
  EXPECT_DEATH(
      {
        VoidWriter w{common::VecWriter()};
        (void)w.insert("");
        (void)w.insert("");
      },
      "Keys should be increasing");
  // At a block's first key the separator's check catches it.
  EXPECT_DEATH(
      {
        VoidWriter w{common::VecWriter()};
        for (const std::string& key : hundred_byte_keys(40)) (void)w.insert(key);
        (void)w.insert(std::string(3, '\0'));
      },
      "must sort before the first key of the next block");
}

// A sink that fails every write once `budget` bytes have gone through.
class FailingSink final : public common::Write {
 public:
  explicit FailingSink(size_t budget) : budget_(budget) {}
  IoResult<size_t> write(std::span<const uint8_t> bytes) override {
    if (bytes.size() > budget_) return std::unexpected(IoError::from_errno(ENOSPC));
    budget_ -= bytes.size();
    return bytes.size();
  }
  IoResult<void> flush() override { return {}; }

 private:
  size_t budget_;
};

TEST(WriterTest, SinkErrorsAreReturned) {
  // Large enough to pass the 8 KiB buffer during inserts.
  const auto keys = testing::sorted_words(5000);
  {
    Writer<VoidSSTable, FailingSink> w{FailingSink(100)};
    IoResult<void> result;
    for (const std::string& key : keys) {
      result = w.insert(key);
      if (!result) break;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), IoErrorKind::kStorageFull);
  }
  {
    // The one-key table is 39 bytes: the final flush fails.
    Writer<VoidSSTable, FailingSink> w{FailingSink(20)};
    ASSERT_TRUE(w.insert("a").has_value());
    auto finished = std::move(w).finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_EQ(finished.error().kind(), IoErrorKind::kStorageFull);
  }
}

}  // namespace
}  // namespace skelvan::sstable
