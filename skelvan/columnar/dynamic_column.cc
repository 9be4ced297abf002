/*
 * Turns stored column bytes into typed columns, and re-reads integer columns as other numeric
 * types. Lengths sit at the end of a body, so the openers peel them off from the back:
 * open_column_bytes takes the dictionary first and hands the rest to open_column_u64, which shares
 * its split into index and values with the u128 openers. DynamicColumnHandle reads its file slice
 * and picks an opener by column type, either for the column's own type or for a plain u64 view. A
 * failure at any stage travels up as the error of the IoResult.
 */
#include "skelvan/columnar/dynamic_column.h"

#include <limits>
#include <memory>

#include "skelvan/columnar/monotonic_mapping_column.h"
#include "skelvan/columnar/u128_based_column_values.h"
#include "skelvan/columnar/u64_based_column_values.h"
#include "skelvan/common/little_endian.h"
#include "skelvan/common/utf8.h"

namespace skelvan::columnar {

namespace {

// A body too short for its trailing lengths, or lengths beyond it.
IoError invalid_body() { return IoError::invalid_data("Invalid data"); }

// The u32 at the end of `bytes`, which is shortened past it.
IoResult<uint32_t> pop_u32(ownedbytes::OwnedBytes& bytes) {
  // This check must come first: with fewer than 4 bytes, the unsigned subtraction below would
  // wrap. A 10-byte input gives the value from bytes 6 to 9 and keeps bytes 0 to 5.
  if (bytes.len() < 4) return std::unexpected(invalid_body());
  const uint32_t value = common::load_le<uint32_t>(bytes.data() + bytes.len() - 4);
  bytes = bytes.slice(0, bytes.len() - 4);
  return value;
}

// The values of `column` read through the mapping M.
template <class M>
DynamicColumn mapped(const Column<typename M::In>& column) {
  using Values = MonotonicMappingColumn<std::shared_ptr<const ColumnValues<typename M::In>>, M>;
  // The row index is reused as it is, because the mapping changes values and not which rows have
  // them. The new values object wraps the old one instead of building a converted array.
  return DynamicColumn(Column<typename M::Out>(
      column.index(), std::make_shared<const Values>(column.values())));
}

// Splits `body` into its column index and its value bytes (by the trailing
// index length), opens the index and the values with `load_values`.
template <class T, class LoadValues>
IoResult<Column<T>> open_indexed_column(ownedbytes::OwnedBytes body, LoadValues&& load_values) {
  auto index_len = pop_u32(body);
  if (!index_len) return std::unexpected(index_len.error());
  // The length is compared with what is left after its own 4 bytes are gone. A 20-byte body whose
  // last four bytes say 6 leaves 16 bytes, which split into 6 of index and 10 of values.
  if (*index_len > body.len()) return std::unexpected(invalid_body());
  auto [index_bytes, value_bytes] = std::move(body).split(*index_len);
  auto index = open_column_index(std::move(index_bytes));
  if (!index) return std::unexpected(index.error());
  auto values = load_values(std::move(value_bytes));
  if (!values) return std::unexpected(values.error());
  return Column<T>(std::move(*index), std::move(*values));
}

}  // namespace

template <MappableToU64 T>
IoResult<Column<T>> open_column_u64(ownedbytes::OwnedBytes body) {
  return open_indexed_column<T>(std::move(body), [](ownedbytes::OwnedBytes values) {
    return load_u64_based_column_values<T>(std::move(values));
  });
}

// The template body is visible only in this source file, so each supported T is instantiated here,
// matching the extern declarations in the header. A further type needs a line in both places, or
// its callers will not link.
template IoResult<Column<int64_t>> open_column_u64(ownedbytes::OwnedBytes);
template IoResult<Column<uint64_t>> open_column_u64(ownedbytes::OwnedBytes);
template IoResult<Column<double>> open_column_u64(ownedbytes::OwnedBytes);
template IoResult<Column<bool>> open_column_u64(ownedbytes::OwnedBytes);
template IoResult<Column<common::DateTime>> open_column_u64(ownedbytes::OwnedBytes);

IoResult<Column<Ipv6Addr>> open_column_u128(ownedbytes::OwnedBytes body) {
  return open_indexed_column<Ipv6Addr>(std::move(body), open_u128_mapped);
}

IoResult<Column<uint64_t>> open_column_u128_as_compact_u64(ownedbytes::OwnedBytes body) {
  return open_indexed_column<uint64_t>(std::move(body), open_u128_as_compact_u64);
}

IoResult<BytesColumn> open_column_bytes(ownedbytes::OwnedBytes body) {
  auto dictionary_len = pop_u32(body);
  if (!dictionary_len) return std::unexpected(dictionary_len.error());
  // The body runs dictionary, index, values, index length, dictionary length. Once the last length
  // is popped and the dictionary cut off, the rest ends with the index length, just what
  // open_column_u64 expects.
  if (*dictionary_len > body.len()) return std::unexpected(invalid_body());
  auto [dictionary_bytes, rest] = std::move(body).split(*dictionary_len);
  auto dictionary = TermDictionary::from_bytes(std::move(dictionary_bytes));
  if (!dictionary) return std::unexpected(dictionary.error());
  auto ords = open_column_u64<uint64_t>(std::move(rest));
  if (!ords) return std::unexpected(ords.error());
  return BytesColumn(std::make_shared<const TermDictionary>(std::move(*dictionary)),
                     std::move(*ords));
}

IoResult<bool> StrColumn::ord_to_str(uint64_t ord, std::string& text) const {
  std::vector<uint8_t> bytes;
  auto found = column_.ord_to_bytes(ord, bytes);
  // Returns both an error and a plain false before `text` is touched, which is why the term is
  // first read into a local buffer. Only a term that fails the UTF-8 check clears `text`.
  if (!found || !*found) return found;
  if (!common::is_valid_utf8(bytes)) {
    text.clear();
    return std::unexpected(IoError::invalid_data("Not valid utf-8"));
  }
  text.assign(bytes.begin(), bytes.end());
  return true;
}

ColumnType DynamicColumn::column_type() const {
  // Indexed by the position of the held alternative, so the entries must follow the order of
  // DynamicColumnVariant. Column<double> is alternative 3 and entry 3 is kF64; reordering one list
  // without the other would report wrong types.
  static constexpr ColumnType kTypes[] = {ColumnType::kBool,   ColumnType::kI64,      ColumnType::kU64,
                                          ColumnType::kF64,    ColumnType::kIpAddr,   ColumnType::kDateTime,
                                          ColumnType::kBytes,  ColumnType::kStr};
  return kTypes[column_.index()];
}

std::optional<DynamicColumn> DynamicColumn::coerce_numerical(NumericalType target) const {
  constexpr uint64_t kI64Max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (const auto* i64 = std::get_if<Column<int64_t>>(&column_)) {
    switch (target) {
      case NumericalType::kI64:
        return *this;
      case NumericalType::kU64:
        // The column's minimum decides for all its values, without a scan: a minimum of -1 refuses
        // the conversion, 0 allows it.
        if (i64->min_value() < 0) return std::nullopt;
        return mapped<MapI64ToU64>(*i64);
      case NumericalType::kF64:
        // No range check is needed, since a double spans every int64_t, though beyond 2^53 not
        // every integer has an exact double.
        return mapped<MapI64ToF64>(*i64);
    }
  }
  if (const auto* u64 = std::get_if<Column<uint64_t>>(&column_)) {
    switch (target) {
      case NumericalType::kI64:
        // A maximum of 2^63 - 1 still passes; 2^63 does not.
        if (u64->max_value() > kI64Max) return std::nullopt;
        return mapped<MapU64ToI64>(*u64);
      case NumericalType::kU64:
        return *this;
      case NumericalType::kF64:
        return mapped<MapU64ToF64>(*u64);
    }
  }
  // A double column converts only to itself. Booleans, dates, addresses, strings and bytes fall
  // through to none, whatever the target.
  if (std::holds_alternative<Column<double>>(column_) && target == NumericalType::kF64) return *this;
  return std::nullopt;
}

IoResult<DynamicColumn> DynamicColumnHandle::open() const {
  auto body = file_slice_.read_bytes();
  if (!body) return std::unexpected(body.error());
  // Generic because each opener returns a different column type; it passes an error on or moves
  // the column into the variant.
  const auto wrap = [](auto column) -> IoResult<DynamicColumn> {
    if (!column) return std::unexpected(column.error());
    return DynamicColumn(std::move(*column));
  };
  switch (column_type_) {
    case ColumnType::kI64:
      return wrap(open_column_u64<int64_t>(std::move(*body)));
    case ColumnType::kU64:
      return wrap(open_column_u64<uint64_t>(std::move(*body)));
    case ColumnType::kF64:
      return wrap(open_column_u64<double>(std::move(*body)));
    case ColumnType::kBool:
      return wrap(open_column_u64<bool>(std::move(*body)));
    case ColumnType::kDateTime:
      return wrap(open_column_u64<common::DateTime>(std::move(*body)));
    case ColumnType::kBytes:
      return wrap(open_column_bytes(std::move(*body)));
    // Strings share the body layout of byte columns, so the same opener serves both and the result
    // is then wrapped. UTF-8 is checked term by term in ord_to_str.
    case ColumnType::kStr: {
      auto bytes = open_column_bytes(std::move(*body));
      if (!bytes) return std::unexpected(bytes.error());
      return DynamicColumn(StrColumn(std::move(*bytes)));
    }
    case ColumnType::kIpAddr:
      return wrap(open_column_u128(std::move(*body)));
  }
  return std::unexpected(invalid_body());
}

IoResult<std::optional<Column<uint64_t>>> DynamicColumnHandle::open_u64_lenient() const {
  auto body = file_slice_.read_bytes();
  if (!body) return std::unexpected(body.error());
  switch (column_type_) {
    case ColumnType::kI64:
    case ColumnType::kU64:
    case ColumnType::kF64:
    case ColumnType::kBool:
    case ColumnType::kDateTime: {
      // Opening with T = uint64_t gives the stored images, whatever the column's own type. A bound
      // compared with them must be put into the same image form first.
      auto column = open_column_u64<uint64_t>(std::move(*body));
      if (!column) return std::unexpected(column.error());
      return std::optional<Column<uint64_t>>(std::move(*column));
    }
    case ColumnType::kBytes:
    case ColumnType::kStr: {
      // The dictionary is opened even though only the ordinals are returned, so a dictionary that
      // cannot be opened fails this call too.
      auto column = open_column_bytes(std::move(*body));
      if (!column) return std::unexpected(column.error());
      return std::optional<Column<uint64_t>>(column->ords());
    }
    case ColumnType::kIpAddr: {
      auto column = open_column_u128_as_compact_u64(std::move(*body));
      if (!column) return std::unexpected(column.error());
      return std::optional<Column<uint64_t>>(std::move(*column));
    }
  }
  return std::unexpected(invalid_body());
}

}  // namespace skelvan::columnar
