// Randomised check of the columnar merge against a plain model: reading a
// stacked merge gives the sources' rows one after the other, and a shuffled
// merge over the live rows gives them without the deleted rows, every
// number in the promoted type.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "skelvan/columnar/columnar_test_util.h"
#include "skelvan/columnar/merge_columnar.h"
#include "skelvan/columnar/merge_test_util.h"

namespace skelvan::columnar {
namespace {

constexpr uint64_t kI64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// One column of one source. rows has an entry for each row of the source, even when the column is
// absent; an empty entry means the row has no value.
template <class T>
struct ColumnModel {
  bool declared = false;             // the source writes the column at all
  std::vector<std::vector<T>> rows;  // values per row
};

// The plain copy of one source. write_source turns it into a real columnar file, while the
// expected results are derived from this copy alone.
struct SourceModel {
  uint32_t num_rows = 0;
  NumericalType num_type = NumericalType::kI64;  // the forced type of "num"
  ColumnModel<NumericalValue> num;
  ColumnModel<std::string> str;
  ColumnModel<std::string> bytes;
  ColumnModel<bool> flag;
  ColumnModel<int64_t> when;  // nanoseconds
  ColumnModel<Ipv6Addr> ip;
  // When set, the live rows in ascending order; a set but empty list means that every row is
  // deleted.
  std::optional<std::vector<uint32_t>> alive;  // none: no deleted row
};

// All choices come from one generator, so a source depends on the seed and on the picks made
// before it. Adding or reordering a pick can change every later source of that seed.
class RandomSources {
 public:
  explicit RandomSources(uint32_t seed) : rng_(seed) {}

  SourceModel source() {
    SourceModel s;
    // One draw in five makes a tiny source of 0 to 3 rows, the only way to get an empty one; the
    // rest have 1 to 120 rows.
    s.num_rows = pick(0, 4) == 0 ? pick(0, 3) : pick(1, 120);
    s.num_type = static_cast<NumericalType>(pick(0, 2));
    fill(s.num, s.num_rows, [&] { return number(s.num_type); });
    fill(s.str, s.num_rows, [&] { return word(); });
    fill(s.bytes, s.num_rows, [&] { return word(); });
    fill(s.flag, s.num_rows, [&] { return pick(0, 1) == 1; });
    // The cast comes before the subtraction because pick() is unsigned: 400 becomes -600 instead
    // of wrapping. The range is -1000 to 1000.
    fill(s.when, s.num_rows, [&] { return static_cast<int64_t>(pick(0, 2000)) - 1000; });
    fill(s.ip, s.num_rows, [&] { return address(); });
    if (pick(0, 2) != 0) {
      std::vector<uint32_t> alive;
      for (uint32_t row = 0; row < s.num_rows; ++row) {
        if (pick(0, 3) != 0) alive.push_back(row);
      }
      s.alive = alive;
    }
    return s;
  }

 private:
  uint32_t pick(uint32_t low, uint32_t high) {
    return std::uniform_int_distribution<uint32_t>(low, high)(rng_);
  }

  // Column shapes: absent, declared without values, Full, Optional, Multivalued.
  template <class T, class Gen>
  void fill(ColumnModel<T>& column, uint32_t num_rows, Gen&& gen) {
    const uint32_t shape = pick(0, 4);
    column.declared = shape != 0;
    // Done before the early return, since write_source and expected_rows index rows by row id even
    // for an absent column.
    column.rows.assign(num_rows, {});
    if (shape <= 1) return;
    for (auto& row : column.rows) {
      // Shape 2 gives exactly one value per row, shape 3 none or one, shape 4 none to three.
      const uint32_t n = shape == 2 ? 1 : shape == 3 ? pick(0, 1) : pick(0, 3);
      for (uint32_t i = 0; i < n; ++i) row.push_back(gen());
    }
  }

  NumericalValue number(NumericalType type) {
    switch (type) {
      case NumericalType::kI64:
        // One value in four is shifted down by 1000 and may be negative; the others lie in 0 to
        // 2000, so a short column may still fit U64.
        return NumericalValue::i64(static_cast<int64_t>(pick(0, 2000)) -
                                   (pick(0, 3) == 0 ? 1000 : 0));
      // One value in six lies between kI64Max - 2 and kI64Max + 3, on both sides of the limit
      // where expected_num_type stops accepting I64.
      case NumericalType::kU64:
        return NumericalValue::u64(pick(0, 5) == 0 ? kI64Max - 2 + pick(0, 5) : pick(0, 5000));
      // Multiples of one eighth from -20 to 105, which a double holds exactly, so no rounding
      // blurs the comparison.
      case NumericalType::kF64:
        return NumericalValue::f64(static_cast<double>(pick(0, 1000)) / 8.0 - 20.0);
    }
    return NumericalValue::u64(0);
  }

  // Bytes 10 and 11 follow the IPv4-mapped pattern. One address in four also starts with 0x20,
  // which puts a wide gap between the values of a column.
  Ipv6Addr address() {
    Ipv6Addr a{};
    a[0] = pick(0, 3) == 0 ? 0x20 : 0x00;
    a[10] = 0xFF;
    a[11] = 0xFF;
    a[14] = static_cast<uint8_t>(pick(0, 3));
    a[15] = static_cast<uint8_t>(pick(0, 255));
    return a;
  }

  std::string word() {
    // With so few words, sources share terms and their dictionaries overlap. The last word is not
    // valid UTF-8. The upper bound of pick() must follow the length of the list.
    static const char* const kWords[] = {"", "a", "ab", "b", "kiwi", "pear", "x", "zz", "\xff"};
    return kWords[pick(0, 8)];
  }

  std::mt19937 rng_;
};

ColumnarReader write_source(const SourceModel& s) {
  ColumnarWriter writer;
  // The cast needs the numeric types to have the same codes in both enums; check_merge relies on
  // this too.
  const ColumnType num_type = static_cast<ColumnType>(static_cast<uint8_t>(s.num_type));
  // The declaration fixes the type. Without it the writer may store small U64 values as I64, and
  // num_type in the model would be wrong.
  if (s.num.declared) writer.record_column_type("num", num_type, false);
  if (s.str.declared) writer.record_column_type("str", ColumnType::kStr, false);
  if (s.bytes.declared) writer.record_column_type("bytes", ColumnType::kBytes, false);
  if (s.flag.declared) writer.record_column_type("flag", ColumnType::kBool, false);
  if (s.when.declared) writer.record_column_type("when", ColumnType::kDateTime, false);
  if (s.ip.declared) writer.record_column_type("ip", ColumnType::kIpAddr, false);
  for (uint32_t row = 0; row < s.num_rows; ++row) {
    for (const NumericalValue& v : s.num.rows[row]) writer.record_numerical(row, "num", v);
    for (const std::string& v : s.str.rows[row]) writer.record_str(row, "str", v);
    for (const std::string& v : s.bytes.rows[row])
      writer.record_bytes(row, "bytes", common::as_byte_span(v));
    for (bool v : s.flag.rows[row]) writer.record_bool(row, "flag", v);
    for (const Ipv6Addr& v : s.ip.rows[row]) writer.record_ip_addr(row, "ip", v);
    for (int64_t v : s.when.rows[row]) {
      writer.record_datetime(row, "when", common::DateTime::from_timestamp_nanos(v));
    }
  }
  return testing::open_reader(testing::serialize_to_bytes(writer, s.num_rows));
}

// The rows the merge keeps from `s`, in order.
std::vector<uint32_t> kept_rows(const SourceModel& s, bool shuffled) {
  // A stacked merge keeps deleted rows, so the live list counts only for a shuffled one.
  if (shuffled && s.alive) return *s.alive;
  std::vector<uint32_t> rows(s.num_rows);
  for (uint32_t row = 0; row < s.num_rows; ++row) rows[row] = row;
  return rows;
}

// The expected rows of one column: the kept rows of every source, in order.
template <class T, class Select>
std::vector<std::vector<T>> expected_rows(const std::vector<SourceModel>& sources, bool shuffled,
                                          Select&& select) {
  std::vector<std::vector<T>> rows;
  for (const SourceModel& s : sources) {
    // A source without the column adds an empty entry for each kept row, which keeps later sources
    // in step: with stacked sources of 2 and 3 rows, row 0 of the second is merged row 2.
    for (uint32_t row : kept_rows(s, shuffled)) rows.push_back(select(s).rows[row]);
  }
  return rows;
}

template <class T>
bool any_value(const std::vector<std::vector<T>>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const auto& row) { return !row.empty(); });
}

// The merged numeric type: the one type of the sources that keep a value,
// or the promotion of their minimums and maximums.
NumericalType expected_num_type(const std::vector<SourceModel>& sources, bool shuffled) {
  bool fits_i64 = true;
  bool fits_u64 = true;
  std::vector<NumericalType> types;
  for (const SourceModel& s : sources) {
    bool kept_value = false;
    for (uint32_t row : kept_rows(s, shuffled)) kept_value |= !s.num.rows[row].empty();
    // A source whose values all sit on deleted rows has no say in the merged type.
    if (!kept_value) continue;
    types.push_back(s.num_type);
    // The scan covers deleted rows as well: once a source keeps one value, its bounds are those of
    // the whole column. A deleted -5 in an I64 source still rules out U64.
    for (const auto& row : s.num.rows) {
      for (const NumericalValue& v : row) {
        if (s.num_type == NumericalType::kI64 && v.as_i64() < 0) fits_u64 = false;
        // The limit itself counts as too large for I64, so kI64Max together with a negative number
        // leads to F64.
        if (s.num_type == NumericalType::kU64 && v.as_u64() >= kI64Max) fits_i64 = false;
        if (s.num_type == NumericalType::kF64) fits_i64 = fits_u64 = false;
      }
    }
  }
  // Sources that agree keep their type whatever their values: two U64 sources with small numbers
  // stay U64. With no types, all_of is true without calling the lambda, so types[0] is not read.
  if (std::all_of(types.begin(), types.end(), [&](NumericalType t) { return t == types[0]; })) {
    return types.empty() ? NumericalType::kI64 : types[0];
  }
  // I64 wins when both integer types fit. A -1 from an I64 source and kI64Max from a U64 source
  // rule out both and give F64.
  return fits_i64 ? NumericalType::kI64 : fits_u64 ? NumericalType::kU64 : NumericalType::kF64;
}

template <class T>
std::vector<std::vector<T>> read_rows(const Column<T>& column, uint32_t num_rows) {
  std::vector<std::vector<T>> rows;
  for (uint32_t row = 0; row < num_rows; ++row) rows.push_back(column.values_for_doc(row));
  return rows;
}

std::vector<std::vector<std::string>> read_terms(const BytesColumn& column, uint32_t num_rows) {
  std::vector<std::vector<std::string>> rows;
  std::vector<uint8_t> term;
  for (uint32_t row = 0; row < num_rows; ++row) {
    rows.emplace_back();
    for (uint64_t ord : column.term_ords(row)) {
      EXPECT_TRUE(column.ord_to_bytes(ord, term).value_or(false));
      rows.back().emplace_back(term.begin(), term.end());
    }
  }
  return rows;
}

DynamicColumn only_column(const ColumnarReader& reader, std::string_view name) {
  return testing::open_only_column(reader, name);
}

// Checks the row count, then the list of columns, then their contents. A failed ASSERT leaves only
// this function, so the caller still runs its next merge.
void check_merge(const std::vector<SourceModel>& sources,
                 const std::vector<ColumnarReader>& readers, bool shuffled,
                 const std::string& what) {
  std::vector<std::optional<common::ReadOnlyBitSet>> alive;
  for (const SourceModel& s : sources) {
    if (s.alive) {
      alive.push_back(testing::alive_bitset(s.num_rows, *s.alive));
    } else {
      alive.emplace_back();
    }
  }
  const MergeRowOrder order =
      shuffled ? MergeRowOrder(ShuffledMergeOrder::over_alive_rows(readers, alive))
               : MergeRowOrder(StackMergeOrder::stack(readers));
  // No source has a column of this name, so the merge must create it, without values, even when
  // nothing else is written.
  const std::vector<RequiredColumn> required = {{"required", ColumnType::kU64}};
  common::VecWriter out;
  auto done = merge_columnar(readers, required, order, out);
  ASSERT_TRUE(done) << what << ": " << done.error().text();
  const ColumnarReader merged = testing::open_reader(out.take());
  uint32_t num_rows = 0;
  for (const SourceModel& s : sources)
    num_rows += static_cast<uint32_t>(kept_rows(s, shuffled).size());
  ASSERT_EQ(merged.num_rows(), num_rows) << what;

  // The columns written: those with a kept value, and the required one.
  const auto num = expected_rows<NumericalValue>(
      sources, shuffled, [](const SourceModel& s) -> auto& { return s.num; });
  const auto str = expected_rows<std::string>(
      sources, shuffled, [](const SourceModel& s) -> auto& { return s.str; });
  const auto bytes = expected_rows<std::string>(
      sources, shuffled, [](const SourceModel& s) -> auto& { return s.bytes; });
  const auto flag = expected_rows<bool>(
      sources, shuffled, [](const SourceModel& s) -> auto& { return s.flag; });
  const auto when = expected_rows<int64_t>(
      sources, shuffled, [](const SourceModel& s) -> auto& { return s.when; });
  const auto ip = expected_rows<Ipv6Addr>(
      sources, shuffled, [](const SourceModel& s) -> auto& { return s.ip; });
  const NumericalType num_type = expected_num_type(sources, shuffled);
  // The two lists are compared in order, so the columns are added in name order: bytes, flag, ip,
  // num, required, str, when.
  std::vector<std::pair<std::string, ColumnType>> expected_columns;
  if (any_value(bytes)) expected_columns.emplace_back("bytes", ColumnType::kBytes);
  if (any_value(flag)) expected_columns.emplace_back("flag", ColumnType::kBool);
  if (any_value(ip)) expected_columns.emplace_back("ip", ColumnType::kIpAddr);
  if (any_value(num))
    expected_columns.emplace_back("num", static_cast<ColumnType>(static_cast<uint8_t>(num_type)));
  expected_columns.emplace_back("required", ColumnType::kU64);
  if (any_value(str)) expected_columns.emplace_back("str", ColumnType::kStr);
  if (any_value(when)) expected_columns.emplace_back("when", ColumnType::kDateTime);
  auto listed = merged.list_columns();
  ASSERT_TRUE(listed);
  std::vector<std::pair<std::string, ColumnType>> columns;
  for (const auto& [name, handle] : *listed) columns.emplace_back(name, handle.column_type());
  ASSERT_EQ(columns, expected_columns) << what;

  if (any_value(num)) {
    const DynamicColumn column = only_column(merged, "num");
    std::vector<std::vector<NumericalValue>> expected;
    for (const auto& row : num) {
      expected.emplace_back();
      // Both sides carry the merged type: an I64 value 3 is expected as the F64 value 3 when the
      // merge chose F64.
      for (const NumericalValue& v : row) expected.back().push_back(v.coerce(num_type));
    }
    std::vector<std::vector<NumericalValue>> got;
    // A column that is not numeric matches no branch and leaves got empty, so the size check after
    // the visit fails, as expected has at least one row here.
    std::visit(
        [&](const auto& c) {
          using C = std::remove_cvref_t<decltype(c)>;
          if constexpr (std::is_same_v<C, Column<int64_t>>) {
            for (const auto& row : read_rows(c, num_rows)) {
              got.emplace_back();
              for (int64_t v : row) got.back().push_back(NumericalValue::i64(v));
            }
          } else if constexpr (std::is_same_v<C, Column<uint64_t>>) {
            for (const auto& row : read_rows(c, num_rows)) {
              got.emplace_back();
              for (uint64_t v : row) got.back().push_back(NumericalValue::u64(v));
            }
          } else if constexpr (std::is_same_v<C, Column<double>>) {
            for (const auto& row : read_rows(c, num_rows)) {
              got.emplace_back();
              for (double v : row) got.back().push_back(NumericalValue::f64(v));
            }
          }
        },
        column.variant());
    ASSERT_EQ(got.size(), expected.size()) << what;
    for (size_t row = 0; row < got.size(); ++row) {
      ASSERT_EQ(got[row].size(), expected[row].size()) << what << " row " << row;
      for (size_t i = 0; i < got[row].size(); ++i) {
        EXPECT_EQ(got[row][i].debug_string(), expected[row][i].debug_string())
            << what << " row " << row;
      }
    }
  }
  if (any_value(str)) {
    auto column = only_column(merged, "str").into_str();
    ASSERT_TRUE(column);
    EXPECT_EQ(read_terms(column->bytes_column(), num_rows), str) << what;
  }
  if (any_value(bytes)) {
    auto column = only_column(merged, "bytes").into_bytes();
    ASSERT_TRUE(column);
    EXPECT_EQ(read_terms(*column, num_rows), bytes) << what;
    // Every term of the dictionary is used by some row.
    std::set<std::string> used;
    // The set folds repeated words, so a term shared by two sources counts once, and a term left
    // only on deleted rows must be gone from the merged dictionary.
    for (const auto& row : bytes) used.insert(row.begin(), row.end());
    EXPECT_EQ(column->num_terms(), used.size()) << what;
  }
  if (any_value(flag)) {
    auto column = only_column(merged, "flag").into_bool();
    ASSERT_TRUE(column);
    EXPECT_EQ(read_rows(*column, num_rows), flag) << what;
  }
  if (any_value(when)) {
    auto column = only_column(merged, "when").into_date();
    ASSERT_TRUE(column);
    std::vector<std::vector<int64_t>> got;
    for (const auto& row : read_rows(*column, num_rows)) {
      got.emplace_back();
      for (common::DateTime v : row) got.back().push_back(v.into_timestamp_nanos());
    }
    EXPECT_EQ(got, when) << what;
  }
  if (any_value(ip)) {
    auto column = only_column(merged, "ip").into_ip_addr();
    ASSERT_TRUE(column);
    EXPECT_EQ(read_rows(*column, num_rows), ip) << what;
  }
  auto required_column = only_column(merged, "required").into_u64();
  ASSERT_TRUE(required_column);
  EXPECT_EQ(required_column->values()->num_vals(), 0u);
}

TEST(MergeColumnarRandom, MergedReadsEqualTheSourcesRows) {
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    RandomSources random(seed);
    std::vector<SourceModel> sources;
    std::vector<ColumnarReader> readers;
    // Seeds 1, 2, 3 and 4 give 2, 3, 4 and 1 sources, and so on in turn.
    const uint32_t num_sources = seed % 4 + 1;
    for (uint32_t i = 0; i < num_sources; ++i) {
      sources.push_back(random.source());
      readers.push_back(write_source(sources.back()));
    }
    check_merge(sources, readers, false, "stacked, seed " + std::to_string(seed));
    check_merge(sources, readers, true, "shuffled, seed " + std::to_string(seed));
  }
}

}  // namespace
}  // namespace skelvan::columnar
