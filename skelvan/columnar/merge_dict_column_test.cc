/*
 * Checks how term dictionaries are merged and how term ordinals are translated to the result, from
 * the bare merger up to the bytes of a merged column. The merger is driven directly over small
 * dictionaries built in memory. The column tests instead write small one-column files, run the
 * full columnar merge and read back the dictionary and each row's ordinals, so both halves must
 * agree. Stacked and shuffled orders are covered, the latter with deleted rows whose terms may
 * vanish. The live-term bit set behind that dropping is also tested alone.
 */
#include "skelvan/columnar/merge_dict_column.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "skelvan/columnar/columnar_test_util.h"
#include "skelvan/columnar/merge_columnar.h"
#include "skelvan/columnar/merge_test_util.h"
#include "skelvan/columnar/term_merger.h"
#include "skelvan/sstable/writer.h"

namespace skelvan::columnar {
namespace {

using testing::alive_bitset;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::open_only_column;
using testing::open_reader;
using testing::serialize_to_bytes;

using Bytes = std::vector<uint8_t>;
using Terms = std::vector<std::string>;

// Terms go to the writer in the order given, without sorting, so callers pass them already sorted
// and distinct.
Bytes table_bytes(const Terms& terms) {
  sstable::Writer<sstable::VoidSSTable, common::VecWriter> writer{common::VecWriter()};
  for (const std::string& term : terms) EXPECT_TRUE(writer.insert(term));
  auto out = std::move(writer).finish();
  EXPECT_TRUE(out);
  return out->take();
}

TermDictionary dictionary_of(const Terms& terms) {
  auto dictionary =
      TermDictionary::from_bytes(ownedbytes::OwnedBytes::from_vec(table_bytes(terms)));
  EXPECT_TRUE(dictionary);
  return std::move(*dictionary);
}

// Each distinct term with its holders as "source:ordinal".
std::vector<std::pair<std::string, std::vector<std::string>>> merge_terms(
    const std::vector<std::optional<Terms>>& sources) {
  std::vector<TermDictionary> dictionaries;
  // Room for every source up front keeps the dictionaries from moving as later ones are added,
  // while streams taken from the earlier ones are still to be read.
  dictionaries.reserve(sources.size());
  std::vector<std::optional<TermStreamer>> streams;
  for (const auto& terms : sources) {
    if (!terms) {
      // An absent source still takes a slot, so a holder's source number stays its position in the
      // input: with source 1 absent, "b" of the third source is reported as 2:0.
      streams.emplace_back();
      continue;
    }
    dictionaries.push_back(dictionary_of(*terms));
    auto stream = dictionaries.back().stream();
    EXPECT_TRUE(stream);
    streams.emplace_back(std::move(*stream));
  }
  TermMerger merger(std::move(streams));
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (;;) {
    auto more = merger.advance();
    EXPECT_TRUE(more);
    // A failed advance also ends the loop, since there is then no flag to read and going on might
    // never finish.
    if (!more || !*more) break;
    std::vector<std::string> holders;
    for (const TermOrdinal& t : merger.current()) {
      holders.push_back(std::to_string(t.segment_ord) + ":" + std::to_string(t.term_ord));
    }
    out.emplace_back(std::string(merger.key().begin(), merger.key().end()), holders);
  }
  return out;
}

TEST(TermMerger, EachTermOnceWithItsHolders) {
  using P = std::pair<std::string, std::vector<std::string>>;
  EXPECT_THAT(merge_terms({Terms{"a", "c"}, std::nullopt, Terms{"b", "c"}, Terms{}}),
              ElementsAre(P{"a", {"0:0"}}, P{"b", {"2:0"}}, P{"c", {"0:1", "2:1"}}));
  // A proper prefix first; identical terms in three sources, one entry.
  EXPECT_THAT(merge_terms({Terms{"ab", "x"}, Terms{"a", "x"}, Terms{"x"}}),
              ElementsAre(P{"a", {"1:0"}}, P{"ab", {"0:0"}}, P{"x", {"0:1", "1:1", "2:0"}}));
  EXPECT_THAT(merge_terms({}), IsEmpty());
  EXPECT_THAT(merge_terms({std::nullopt, Terms{}}), IsEmpty());
}

// A file of one Str column "s", row r holding rows[r].
ColumnarReader str_file(const std::vector<Terms>& rows) {
  ColumnarWriter writer;
  // The column is declared before the values, so even a file whose rows hold no terms, such as
  // {{}, {}}, names it to the writer.
  writer.record_column_type("s", ColumnType::kStr, false);
  for (uint32_t row = 0; row < rows.size(); ++row) {
    for (const std::string& s : rows[row]) writer.record_str(row, "s", s);
  }
  // The row count comes from the input rather than from the recorded values, so rows without terms
  // count too, even at the end.
  return open_reader(serialize_to_bytes(writer, static_cast<uint32_t>(rows.size())));
}

StrColumn str_column(const ColumnarReader& reader) {
  auto column = open_only_column(reader, "s").into_str();
  EXPECT_TRUE(column);
  return std::move(*column);
}

Terms dictionary_terms(const StrColumn& column) {
  Terms terms;
  std::string term;
  for (uint64_t ord = 0; ord < column.num_terms(); ++ord) {
    // An error and an ordinal that is not found both turn into false here, so either one fails the
    // check.
    EXPECT_TRUE(column.ord_to_str(ord, term).value_or(false));
    terms.push_back(term);
  }
  return terms;
}

std::vector<std::vector<uint64_t>> ordinals(const StrColumn& column, uint32_t num_rows) {
  std::vector<std::vector<uint64_t>> rows;
  for (uint32_t row = 0; row < num_rows; ++row) rows.push_back(column.term_ords(row));
  return rows;
}

ColumnarReader merge(const std::vector<ColumnarReader>& readers, MergeRowOrder order,
                     const std::vector<RequiredColumn>& required = {}) {
  common::VecWriter out;
  auto done = merge_columnar(readers, required, std::move(order), out);
  // The message is evaluated only when the check fails, so error() is not called on a successful
  // merge.
  EXPECT_TRUE(done) << done.error().text();
  return open_reader(out.take());
}

TEST(MergeBytesOrStrColumn, StackedDictionaryAndOrdinals) {
  const std::vector<ColumnarReader> readers = {str_file({{"a"}, {"c"}}), str_file({{}, {}}),
                                               str_file({{"b"}, {"c", "b"}})};
  // Each source has two rows, so they land at output rows 0-1, 2-3 and 4-5. Source 2 numbers its
  // own terms b 0 and c 1, which map to 1 and 2; its last row, recorded as c then b, therefore
  // reads 2, 1: a row's values keep their order and are not sorted.
  const ColumnarReader merged = merge(readers, StackMergeOrder::stack(readers));
  const StrColumn column = str_column(merged);
  EXPECT_THAT(dictionary_terms(column), ElementsAre("a", "b", "c"));
  // Source 0: a -> 0, c -> 2; source 1 has no values; source 2: b -> 1, c -> 2.
  EXPECT_THAT(ordinals(column, 6), ElementsAre(ElementsAre(0), ElementsAre(2), IsEmpty(), IsEmpty(),
                                               ElementsAre(1), ElementsAre(2, 1)));
}

TEST(MergeBytesOrStrColumn, TermsOfDeletedRowsOnlyAreDropped) {
  struct Case {
    const char* what;
    std::vector<std::vector<Terms>> sources;
    // Live rows of each source, one entry per source; nullopt means nothing is deleted, so no term
    // bit set is computed and all of that source's terms are kept.
    std::vector<std::optional<std::vector<uint32_t>>> alive;
    Terms expected_terms;
    std::vector<std::vector<uint64_t>> expected_ordinals;
  };
  // In the first case the live rows of source 0 use ordinals 0 and 2, so b is skipped without
  // taking a new ordinal: a becomes 0, c 1, and d of source 1 becomes 2. In the fourth case the
  // dictionary is a, b, x, y and the live row uses 1 and 3, which become 0 and 1.
  const Case cases[] = {
      {"b only on deleted rows: the later ordinals close the gap",
       {{{"a"}, {"b"}, {"c"}}, {{"d"}}},
       {std::vector<uint32_t>{0, 2}, std::nullopt},
       {"a", "c", "d"},
       {{0}, {1}, {2}}},
      {"b also in a source without deletions",
       {{{"a"}, {"b"}, {"c"}}, {{"b"}}},
       {std::vector<uint32_t>{0, 2}, std::nullopt},
       {"a", "b", "c"},
       {{0}, {2}, {1}}},
      {"b live in one source, deleted in the other",
       {{{"a"}, {"b"}, {"c"}}, {{"b"}, {"e"}}},
       {std::vector<uint32_t>{0, 2}, std::vector<uint32_t>{0}},
       {"a", "b", "c"},
       {{0}, {2}, {1}}},
      {"a multivalued row keeps all its terms",
       {{{"x", "a"}, {"b", "y"}}},
       {std::vector<uint32_t>{1}},
       {"b", "y"},
       {{0, 1}}},
      {"every term deleted", {{{"a"}, {"b"}}}, {std::vector<uint32_t>{}}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<ColumnarReader> readers;
    std::vector<std::optional<common::ReadOnlyBitSet>> alive;
    for (size_t i = 0; i < c.sources.size(); ++i) {
      readers.push_back(str_file(c.sources[i]));
      if (c.alive[i]) {
        alive.push_back(alive_bitset(static_cast<uint32_t>(c.sources[i].size()), *c.alive[i]));
      } else {
        alive.emplace_back();
      }
    }
    // The column is required by name because the last case leaves no live rows, and str_column
    // still needs a column to open.
    const ColumnarReader merged =
        merge(readers, ShuffledMergeOrder::over_alive_rows(readers, std::move(alive)),
              {{"s", ColumnType::kStr}});
    const StrColumn column = str_column(merged);
    EXPECT_EQ(dictionary_terms(column), c.expected_terms) << c.what;
    EXPECT_EQ(ordinals(column, merged.num_rows()), c.expected_ordinals) << c.what;
  }
}

TEST(MergeBytesOrStrColumn, EmptyDictionaryBody) {
  // A required Str column that no source has: an empty dictionary, an
  // Optional index over 3 rows without values, no ordinals.
  ColumnarWriter no_columns;
  const std::vector<ColumnarReader> readers = {open_reader(serialize_to_bytes(no_columns, 3))};
  const ColumnarReader merged =
      merge(readers, StackMergeOrder::stack(readers), {{"s", ColumnType::kStr}});
  auto handles = merged.read_columns("s");
  ASSERT_TRUE(handles && handles->size() == 1u);
  auto body = handles->at(0).file_slice().read_bytes();
  ASSERT_TRUE(body);
  const Bytes bytes(body->data(), body->data() + body->len());
  const Bytes empty_table = table_bytes({});
  // The 8 bytes are the two closing u32 lengths. Stopping here on a shorter body keeps the slices
  // below within the buffer.
  ASSERT_GT(bytes.size(), empty_table.size() + 8);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(empty_table.size())),
            empty_table);
  const Bytes index(bytes.begin() + static_cast<std::ptrdiff_t>(empty_table.size()),
                    bytes.begin() + static_cast<std::ptrdiff_t>(empty_table.size()) + 4);
  EXPECT_THAT(index, ElementsAre(0x01, 0x83, 0x00, 0x00));  // Optional, VInt 3, no block
  const Bytes tail(bytes.end() - 8, bytes.end());
  // Index length 4, then the dictionary length, both little endian. Comparing the whole size with
  // one byte holds only while the empty table is shorter than 256 bytes.
  EXPECT_THAT(tail, ElementsAre(4, 0, 0, 0, empty_table.size(), 0, 0, 0));
}

TEST(ComputeTermBitset, TermsOfLiveRows) {
  const ColumnarReader reader = str_file({{"b", "a"}, {"c"}, {}, {"d", "a"}});
  const StrColumn column = str_column(reader);
  const auto terms_of = [&](std::vector<uint32_t> alive) {
    // This 4 is the number of rows; the bit set's max_value checked below is also 4, but counts
    // the distinct terms a, b, c and d.
    auto bits = compute_term_bitset(column.bytes_column(), alive_bitset(4, alive));
    EXPECT_TRUE(bits);
    std::vector<uint32_t> set;
    for (uint32_t t = 0; t < bits->max_value(); ++t) {
      if (bits->contains(t)) set.push_back(t);
    }
    EXPECT_EQ(bits->max_value(), 4u);
    return set;
  };
  EXPECT_THAT(terms_of({0}), ElementsAre(0, 1));  // a, b
  EXPECT_THAT(terms_of({1, 2}), ElementsAre(2));  // c
  EXPECT_THAT(terms_of({3}), ElementsAre(0, 3));  // a, d
  EXPECT_THAT(terms_of({}), IsEmpty());
}

}  // namespace
}  // namespace skelvan::columnar
