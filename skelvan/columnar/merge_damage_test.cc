// Damaged columnar files through the merge: a merge of a damaged source ends
// with an error, never an abort of the process it runs in, and one that
// succeeds writes a file that reads whole. SKELVAN_DAMAGE_SCALE and
// SKELVAN_DAMAGE_SEED widen the seeded run for a longer search by hand. The targeted cases are
// damage that passed the readers' checks and once stopped the program or was copied into the merged
// file; the seeded run damages two files of every column kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "skelvan/columnar/codec_type.h"
#include "skelvan/columnar/column_index_serializer.h"
#include "skelvan/columnar/columnar_serializer.h"
#include "skelvan/columnar/columnar_test_util.h"
#include "skelvan/columnar/merge_columnar.h"
#include "skelvan/columnar/merge_test_util.h"
#include "skelvan/columnar/term_merger.h"
#include "skelvan/columnar/u64_based_column_values.h"
#include "skelvan/common/damage_test_util.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/sstable/writer.h"

namespace skelvan::columnar {
namespace {

using Bytes = std::vector<uint8_t>;
using testing::alive_bitset;
using testing::open_reader;
using testing::serialize_to_bytes;

// Keeps the reads from being optimized away.
volatile uint64_t read_sink_value = 0;
void read_sink(uint64_t v) { read_sink_value = read_sink_value + v; }

// Reads every value of rows 0 to `num_rows` - 1 of every column of `file`,
// and every term of every dictionary: the first error, or nothing when it all
// reads. The rows are those the segment's metadata counts, as a search reads
// them, not the footer's count, which damage may set to billions.
std::optional<IoError> read_whole(const Bytes& file, uint32_t num_rows) {
  auto reader = ColumnarReader::open(common::FileSlice::from(file));
  if (!reader) return reader.error();
  auto columns = reader->list_columns();
  if (!columns) return columns.error();
  for (const auto& [name, handle] : *columns) {
    auto lenient = handle.open_u64_lenient();
    if (!lenient) return lenient.error();
    auto opened = handle.open();
    if (!opened) return opened.error();
    std::optional<IoError> failed;
    std::visit(
        [&](const auto& typed) {
          using C = std::decay_t<decltype(typed)>;
          if constexpr (std::is_same_v<C, StrColumn> || std::is_same_v<C, BytesColumn>) {
            std::vector<uint8_t> term;
            const BytesColumn* bytes_ptr;
            if constexpr (std::is_same_v<C, StrColumn>) {
              bytes_ptr = &typed.bytes_column();
            } else {
              bytes_ptr = &typed;
            }
            const BytesColumn& bytes = *bytes_ptr;
            for (uint64_t ord = 0; ord < bytes.num_terms() && !failed; ++ord) {
              auto found = bytes.ord_to_bytes(ord, term);
              if (!found) failed = found.error();
            }
            for (uint32_t doc = 0; doc < num_rows; ++doc) {
              for (uint64_t ord : typed.term_ords(doc)) read_sink(ord);
            }
          } else {
            for (uint32_t doc = 0; doc < num_rows; ++doc) {
              read_sink(typed.values_for_doc(doc).size());
            }
          }
        },
        opened->variant());
    if (failed) return failed;
  }
  return std::nullopt;
}

IoResult<Bytes> try_merge(const std::vector<ColumnarReader>& readers, MergeRowOrder order) {
  common::VecWriter out;
  auto done = merge_columnar(readers, {}, std::move(order), out);
  if (!done) return std::unexpected(done.error());
  return out.take();
}

// The merge of `readers` in the order made of `sound` (the row counts the
// segments' metadata records), stacked or over the live rows: an error or a
// file that reads whole.
void merge_one_way(const std::vector<ColumnarReader>& readers,
                   const std::vector<ColumnarReader>& sound, bool stacked) {
  std::optional<MergeRowOrder> order;
  if (stacked) {
    order.emplace(StackMergeOrder::stack(sound));
  } else {
    std::vector<std::optional<common::ReadOnlyBitSet>> alive;
    for (const ColumnarReader& reader : sound) {
      std::vector<uint32_t> odd_rows;
      for (uint32_t row = 1; row < reader.num_rows(); row += 2) odd_rows.push_back(row);
      alive.push_back(alive_bitset(reader.num_rows(), odd_rows));
    }
    order.emplace(ShuffledMergeOrder::over_alive_rows(sound, std::move(alive)));
  }
  const uint32_t output_rows = order->num_rows();
  auto merged = try_merge(readers, std::move(*order));
  if (!merged) return;
  const std::optional<IoError> unreadable = read_whole(*merged, output_rows);
  EXPECT_FALSE(unreadable.has_value()) << unreadable->debug_string();
}

// A file over `num_rows` rows, shifted by `seed`, with full, optional and
// multivalued indexes and every kind of values a merge writes: numbers (I64
// or U64, promoted when merged), booleans, addresses, text and bytes. Dates
// take the numbers' way through the merge.
Bytes file_of_every_kind(uint32_t num_rows, uint32_t seed) {
  ColumnarWriter writer;
  for (uint32_t row = 0; row < num_rows; ++row) {
    const uint32_t v = row * 7 + seed;
    writer.record_numerical(
        row, "n", seed % 2 == 0 ? NumericalValue::i64(int64_t{v} - 50) : NumericalValue::u64(v));
    if (v % 3 == 0) writer.record_str(row, "s", v % 2 == 0 ? "even" : "odd");
    writer.record_bool(row / 2, "b", v % 2 == 0);
    Ipv6Addr ip{};
    ip[15] = static_cast<uint8_t>(v);
    if (v % 4 != 0) writer.record_ip_addr(row, "ip", ip);
    for (uint32_t k = 0; k < v % 3; ++k) {
      writer.record_numerical(row, "m", NumericalValue::u64(v * 1000 + k));
    }
    if (v % 5 != 0) {
      const uint8_t raw[] = {static_cast<uint8_t>(v), 0, static_cast<uint8_t>(v >> 8)};
      writer.record_bytes(row, "by", raw);
    }
  }
  return serialize_to_bytes(writer, num_rows);
}

TEST(ColumnarMergeDamageTest, DamagedSourcesMergeToAnErrorOrAFileThatReadsWhole) {
  const uint32_t num_rows[] = {40, 70};
  const Bytes good[] = {file_of_every_kind(num_rows[0], 0), file_of_every_kind(num_rows[1], 3)};
  const std::vector<ColumnarReader> sound = {open_reader(good[0]), open_reader(good[1])};
  for (size_t damaged = 0; damaged < 2; ++damaged) {
    ASSERT_FALSE(read_whole(good[damaged], num_rows[damaged]).has_value());
    // 1,000 copies of each file, every other one merged stacked.
    skelvan::testing::DamagePlan plan;
    plan.seed = 11 + damaged;
    plan.truncations = 150;
    plan.flips = 600;
    plan.overwrites = 250;
    size_t copies = 0;
    skelvan::testing::for_each_damage(
        good[damaged], plan, [&](std::span<const uint8_t> bytes, const std::string& what) {
          SCOPED_TRACE(::testing::Message() << "file " << damaged << ", " << what);
          const Bytes copy(bytes.begin(), bytes.end());
          (void)read_whole(copy, num_rows[damaged]);
          auto reader = ColumnarReader::open(common::FileSlice::from(copy));
          if (!reader) return;
          std::vector<ColumnarReader> readers = sound;
          readers[damaged] = std::move(*reader);
          merge_one_way(readers, sound, ++copies % 2 == 0);
        });
  }
}

// A term dictionary of `n` words, as a text column keeps it: several blocks,
// some compressed, behind a block index.
Bytes dictionary_of(size_t n, uint32_t seed) {
  std::vector<std::string> words;
  for (uint32_t i = 0; i < n; ++i) {
    words.push_back("term" + std::to_string(seed) + "-" + std::to_string(i * 7919 % 100003));
  }
  std::sort(words.begin(), words.end());
  sstable::Writer<sstable::VoidSSTable, common::VecWriter> writer{common::VecWriter()};
  for (const std::string& word : words) EXPECT_TRUE(writer.insert(word).has_value());
  auto sink = std::move(writer).finish();
  EXPECT_TRUE(sink.has_value());
  return sink->take();
}

// Damaged dictionaries merged with a sound one, as the merge of text columns
// does: every term of both, or an error, in bounded time.
TEST(ColumnarMergeDamageTest, DamagedDictionariesMergeToEveryTermOrAnError) {
  const Bytes good = dictionary_of(600, 1);
  const Bytes other = dictionary_of(300, 2);
  const auto open = [](const Bytes& bytes) {
    return TermDictionary::from_bytes(ownedbytes::OwnedBytes::copy_from(bytes));
  };
  auto sound = open(other);
  ASSERT_TRUE(sound.has_value());
  skelvan::testing::DamagePlan plan;
  plan.seed = 31;
  plan.truncations = 200;
  plan.flips = 600;
  plan.overwrites = 300;
  skelvan::testing::for_each_damage(
      good, plan, [&](std::span<const uint8_t> bytes, const std::string& what) {
        SCOPED_TRACE(what);
        auto damaged = open(Bytes(bytes.begin(), bytes.end()));
        if (!damaged) return;
        std::vector<std::optional<TermStreamer>> streams;
        for (const TermDictionary* dictionary : {&*damaged, &*sound}) {
          auto stream = dictionary->stream();
          if (!stream) return;
          streams.emplace_back(std::move(*stream));
        }
        TermMerger merger(std::move(streams));
        uint64_t held[2] = {0, 0};  // the terms each source gave
        for (;;) {
          const IoResult<bool> more = merger.advance();
          if (!more) return;  // the damage was found
          if (!*more) break;
          for (const TermOrdinal& t : merger.current()) ++held[t.segment_ord];
        }
        // Without an error, every term of both: the sound one's all, and as
        // many of the damaged one as its footer counts.
        EXPECT_EQ(held[0], damaged->num_terms());
        EXPECT_EQ(held[1], 300u);
      });
}

// ---------------------------------------------------------------------------
// Targeted damage.

// Where the body of the one column `name` lies in `file`.
sstable::ByteRange column_range(const Bytes& file, std::string_view name) {
  const ColumnarReader reader = open_reader(file);
  auto stream = reader.stream_for_column_range(name).into_stream();
  EXPECT_TRUE(stream.has_value());
  EXPECT_TRUE(stream->advance());
  return stream->value();
}

// Stacks `file` with itself: must fail with invalid data, not stop.
void expect_merge_refused(const Bytes& file, const Bytes& other) {
  const std::vector<ColumnarReader> readers = {open_reader(file), open_reader(other)};
  auto merged = try_merge(readers, StackMergeOrder::stack(readers));
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error().kind(), IoErrorKind::kInvalidData) << merged.error().debug_string();
}

// An optional U64 column "o" over `num_rows` rows with values at `rows`.
Bytes optional_file(uint32_t num_rows, const std::vector<uint32_t>& rows) {
  ColumnarWriter writer;
  for (uint32_t row : rows) writer.record_numerical(row, "o", NumericalValue::u64(row));
  return serialize_to_bytes(writer, num_rows);
}

TEST(ColumnarMergeDamageTest, SparsePositionsOutOfOrderAreRefused) {
  Bytes file = optional_file(10, {1, 5, 9});
  // Code byte 1, num_rows 10 in one byte, then the positions 1, 5, 9.
  const size_t positions = column_range(file, "o").start + 2;
  ASSERT_EQ(common::load_le<uint16_t>(file.data() + positions), 1);
  common::store_le(uint16_t{5}, file.data() + positions);
  common::store_le(uint16_t{1}, file.data() + positions + 2);
  EXPECT_FALSE(ColumnarReader::open(common::FileSlice::from(file))
                   ->read_columns("o")
                   ->at(0)
                   .open()
                   .has_value());
  expect_merge_refused(file, optional_file(10, {0}));
}

TEST(ColumnarMergeDamageTest, DenseBitsPastTheLastRowAreRefused) {
  // 5,130 values over 5,150 rows: one dense block. Mini-block 80 covers
  // positions 5,120 to 5,183 and holds rows 5,120 to 5,129; the bit of row
  // 5,129 moves to position 5,160, past the last row, keeping every count.
  std::vector<uint32_t> rows(5130);
  for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = i;
  Bytes file = optional_file(5150, rows);
  // Code byte 1, num_rows in two bytes, then 1,024 mini-blocks of 10 bytes.
  const size_t mini = column_range(file, "o").start + 3 + 10 * 80;
  ASSERT_EQ(common::load_le<uint64_t>(file.data() + mini), uint64_t{0x3FF});
  common::store_le(uint64_t{0x1FF} | uint64_t{1} << 40, file.data() + mini);
  expect_merge_refused(file, optional_file(10, {0}));
}

TEST(ColumnarMergeDamageTest, ColumnNameHoldingByteZeroIsRefused) {
  ColumnarWriter writer;
  writer.record_numerical(0, "ab", NumericalValue::u64(1));
  Bytes file = serialize_to_bytes(writer, 1);
  const std::string key("ab\0", 3);  // the name and the separator before the type code
  auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
  ASSERT_NE(at, file.end());
  at[1] = 0;  // "a\0", which the writer spells "a0"
  ColumnarWriter other;
  other.record_numerical(0, "a0", NumericalValue::u64(2));
  expect_merge_refused(file, serialize_to_bytes(other, 1));
}

TEST(ColumnarMergeDamageTest, DictionaryCountingMoreTermsThanItsColumnHoldsIsRefused) {
  ColumnarWriter writer;
  writer.record_str(0, "s", "apple");
  writer.record_str(1, "s", "pear");
  Bytes file = serialize_to_bytes(writer, 2);
  const sstable::ByteRange range = column_range(file, "s");
  // The body ends with the dictionary's length; the dictionary opens it and
  // ends with its footer: index offset, number of terms, version.
  const uint32_t dictionary_len = common::load_le<uint32_t>(file.data() + range.end - 4);
  uint8_t* num_terms = file.data() + range.start + dictionary_len - 12;
  ASSERT_EQ(common::load_le<uint64_t>(num_terms), 2u);
  common::store_le(uint64_t{1} << 45, num_terms);
  expect_merge_refused(file, file);
}

// A file of one multivalued U64 column "m" over two rows, start offsets
// `offsets` and `values`, written without the writer's checks.
Bytes multivalued_file(const std::vector<uint32_t>& offsets, const std::vector<uint64_t>& values) {
  common::VecWriter out;
  ColumnarSerializer serializer(out);
  {
    ColumnSerializer body = serializer.start_serialize_column("m", ColumnType::kU64);
    const SliceIterable<uint32_t> starts{std::span<const uint32_t>(offsets)};
    auto index_len = serialize_column_index(SerializableColumnIndex::multivalued(starts), body);
    EXPECT_TRUE(index_len.has_value());
    const SliceIterable<uint64_t> column_values{std::span<const uint64_t>(values)};
    EXPECT_TRUE(serialize_u64_based_column_values(column_values, kColumnValuesCodecs, body));
    uint8_t len[4];
    common::store_le(*index_len, len);
    EXPECT_TRUE(body.write_all(len));
    EXPECT_TRUE(body.finalize());
  }
  EXPECT_TRUE(std::move(serializer).finalize(static_cast<uint32_t>(offsets.size() - 1)));
  return out.take();
}

TEST(ColumnarMergeDamageTest, StartOffsetsThatGoBackAreRefused) {
  const Bytes sound = multivalued_file({0, 1, 1}, {7});
  ASSERT_FALSE(read_whole(sound, 2).has_value());
  // Document 0 would own a million values of a column that holds one.
  const Bytes damaged = multivalued_file({0, 1'000'000, 1}, {7});
  expect_merge_refused(damaged, sound);
}

}  // namespace
}  // namespace skelvan::columnar
