/*
 * Resolves a field name to a column name, lists the columns stored under it, picks one by type and
 * opens it. The calls build on each other: resolve_field feeds dynamic_column_handles, which feeds
 * dynamic_column_handle, on which column_opt and dictionary_column rest. Results have three
 * outcomes, an error, nothing found, or a value, and required_column is where nothing found
 * becomes an error. Text and byte columns are kept in a mutex-guarded map that copies of the
 * reader share.
 */
#include "skelvan/fastfield/fast_field_readers.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "skelvan/common/debug_text.h"
#include "skelvan/document/json_utils.h"

namespace skelvan::fastfield {

using columnar::Column;
using columnar::ColumnType;
using columnar::DynamicColumn;
using columnar::DynamicColumnHandle;

namespace {

// The column type holding values of T, and the conversion of an opened
// column of that type.
template <class T>
struct TypedColumn;

// The primary template is only declared, so column_opt compiles just for the types specialized
// here. A new type needs a specialization, an explicit instantiation below and an extern
// declaration in the header.
template <>
struct TypedColumn<int64_t> {
  static constexpr ColumnType kType = ColumnType::kI64;
  static std::optional<Column<int64_t>> from(DynamicColumn c) { return std::move(c).into_i64(); }
};
template <>
struct TypedColumn<uint64_t> {
  static constexpr ColumnType kType = ColumnType::kU64;
  static std::optional<Column<uint64_t>> from(DynamicColumn c) { return std::move(c).into_u64(); }
};
template <>
struct TypedColumn<double> {
  static constexpr ColumnType kType = ColumnType::kF64;
  static std::optional<Column<double>> from(DynamicColumn c) { return std::move(c).into_f64(); }
};
template <>
struct TypedColumn<bool> {
  static constexpr ColumnType kType = ColumnType::kBool;
  static std::optional<Column<bool>> from(DynamicColumn c) { return std::move(c).into_bool(); }
};
template <>
struct TypedColumn<common::DateTime> {
  static constexpr ColumnType kType = ColumnType::kDateTime;
  static std::optional<Column<common::DateTime>> from(DynamicColumn c) {
    return std::move(c).into_date();
  }
};
template <>
struct TypedColumn<columnar::Ipv6Addr> {
  static constexpr ColumnType kType = ColumnType::kIpAddr;
  static std::optional<Column<columnar::Ipv6Addr>> from(DynamicColumn c) {
    return std::move(c).into_ip_addr();
  }
};

// Wraps a read error in the engine's error type, so that column reads and schema lookups can fail
// through the same result type.
std::unexpected<SkelvanError> io_failure(IoError error) {
  return std::unexpected(SkelvanError::io_error(std::move(error)));
}

// Opens `handle` in its own type; an absent handle stays absent.
SkelvanResult<std::optional<DynamicColumn>> open_handle(
    const std::optional<DynamicColumnHandle>& handle) {
  if (!handle) return std::nullopt;
  auto column = handle->open();
  if (!column) return io_failure(column.error());
  return std::optional<DynamicColumn>(std::move(*column));
}

}  // namespace

IoResult<FastFieldReaders> FastFieldReaders::open(const common::FileSlice& fast_file,
                                                  schema::Schema schema) {
  auto columnar = columnar::ColumnarReader::open(fast_file);
  if (!columnar) return std::unexpected(columnar.error());
  return FastFieldReaders(std::move(*columnar), std::move(schema));
}

SkelvanResult<std::optional<std::string>> FastFieldReaders::resolve_field(
    std::string_view name) const {
  const auto found = schema_.find_field(name);
  if (!found) return std::nullopt;
  const auto [field, path] = *found;
  const schema::FieldEntry& entry = schema_.entry(field);
  const schema::JsonObjectOptions* json = entry.field_type().json_object_options();
  // True when the name and the kind of field disagree: a JSON field without a path (true == true),
  // or another field with one (false == false). This comes before the fast check, so such a name
  // answers none even if the field is not fast.
  if ((json != nullptr) == path.empty()) return std::nullopt;
  if (!entry.is_fast()) {
    return std::unexpected(SkelvanError::invalid_argument(
        fmt::format("Field {} is not configured as fast field", debug_quoted(name))));
  }
  if (json == nullptr) return entry.name();
  return document::encode_column_name(entry.name(), path, json->expand_dots_enabled);
}

SkelvanResult<std::vector<DynamicColumnHandle>> FastFieldReaders::dynamic_column_handles(
    std::string_view name) const {
  auto column_name = resolve_field(name);
  if (!column_name) return std::unexpected(column_name.error());
  // The check above was for an error; this one is for a name that stands for no column, which
  // gives an empty list.
  if (!*column_name) return std::vector<DynamicColumnHandle>();
  auto handles = columnar_.read_columns(**column_name);
  if (!handles) return io_failure(handles.error());
  return std::move(*handles);
}

SkelvanResult<std::optional<DynamicColumnHandle>> FastFieldReaders::dynamic_column_handle(
    std::string_view name, ColumnType type) const {
  auto handles = dynamic_column_handles(name);
  if (!handles) return std::unexpected(handles.error());
  // One name can have columns of several types, so the type decides; a column of another type
  // counts as missing and is not converted.
  const auto it = std::ranges::find_if(
      *handles, [type](const DynamicColumnHandle& h) { return h.column_type() == type; });
  if (it == handles->end()) return std::nullopt;
  return std::optional<DynamicColumnHandle>(*it);
}

template <class T>
SkelvanResult<std::optional<Column<T>>> FastFieldReaders::column_opt(std::string_view name) const {
  auto handle = dynamic_column_handle(name, TypedColumn<T>::kType);
  if (!handle) return std::unexpected(handle.error());
  auto column = open_handle(*handle);
  if (!column) return std::unexpected(column.error());
  if (!*column) return std::nullopt;
  return TypedColumn<T>::from(std::move(**column));
}

// The template's body is visible only in this file, so other files link against these
// instantiations. They match the extern declarations in the header one for one.
template SkelvanResult<std::optional<Column<int64_t>>> FastFieldReaders::column_opt(
    std::string_view) const;
template SkelvanResult<std::optional<Column<uint64_t>>> FastFieldReaders::column_opt(
    std::string_view) const;
template SkelvanResult<std::optional<Column<double>>> FastFieldReaders::column_opt(
    std::string_view) const;
template SkelvanResult<std::optional<Column<bool>>> FastFieldReaders::column_opt(
    std::string_view) const;
template SkelvanResult<std::optional<Column<common::DateTime>>> FastFieldReaders::column_opt(
    std::string_view) const;
template SkelvanResult<std::optional<Column<columnar::Ipv6Addr>>> FastFieldReaders::column_opt(
    std::string_view) const;

template <class T>
SkelvanResult<Column<T>> FastFieldReaders::required_column(std::string_view name) const {
  auto column = column_opt<T>(name);
  if (!column) return std::unexpected(column.error());
  // A field that is not fast has already failed in resolve_field with InvalidArgument. What
  // arrives here is an unknown name, a path that does not suit the field, or a column of another
  // type, such as a kU64 column asked for through i64().
  if (!*column) {
    return std::unexpected(SkelvanError::schema_error(
        fmt::format("Field `{}` is missing or is not configured as a fast field.", name)));
  }
  return std::move(**column);
}

SkelvanResult<Column<int64_t>> FastFieldReaders::i64(std::string_view name) const {
  return required_column<int64_t>(name);
}
SkelvanResult<Column<uint64_t>> FastFieldReaders::u64(std::string_view name) const {
  return required_column<uint64_t>(name);
}
SkelvanResult<Column<double>> FastFieldReaders::f64(std::string_view name) const {
  return required_column<double>(name);
}
SkelvanResult<Column<bool>> FastFieldReaders::boolean(std::string_view name) const {
  return required_column<bool>(name);
}
SkelvanResult<Column<common::DateTime>> FastFieldReaders::date(std::string_view name) const {
  return required_column<common::DateTime>(name);
}

// Held through a shared_ptr because a mutex cannot be copied: copies of the reader then share one
// map and one lock.
struct FastFieldReaders::OpenedDictionaryColumns {
  std::mutex mutex;  // guards by_key
  // Keyed by the column type's code followed by the name asked for.
  std::unordered_map<std::string, columnar::BytesColumn> by_key;
};

FastFieldReaders::FastFieldReaders(columnar::ColumnarReader columnar, schema::Schema schema)
    : columnar_(std::move(columnar)),
      schema_(std::move(schema)),
      opened_(std::make_shared<OpenedDictionaryColumns>()) {}

SkelvanResult<std::optional<columnar::BytesColumn>> FastFieldReaders::dictionary_column(
    std::string_view name, ColumnType type) const {
  // The type code leads the key so that the Str and Bytes columns of one name get separate
  // entries. It is exactly one byte, so two different pairs of type and name cannot form the same
  // key.
  std::string key(1, static_cast<char>(columnar::column_type_code(type)));
  key.append(name);
  {
    // The lock covers only the lookup and is released before the column is opened, so a slow read
    // does not hold up threads asking for other columns. The returned copy is made while the lock
    // is still held.
    std::lock_guard lock(opened_->mutex);
    if (auto found = opened_->by_key.find(key); found != opened_->by_key.end()) {
      return found->second;
    }
  }
  auto handle = dynamic_column_handle(name, type);
  if (!handle) return std::unexpected(handle.error());
  auto column = open_handle(*handle);
  if (!column) return std::unexpected(column.error());
  // Absence is not recorded in the map, so a missing column is looked up again on each call.
  if (!*column) return std::nullopt;
  // A text column is reduced to its bytes column so that one map can hold both kinds; str() wraps
  // it in a StrColumn again.
  std::optional<columnar::BytesColumn> bytes =
      type == ColumnType::kStr ? std::move(**column).into_str().transform(
                                     [](columnar::StrColumn s) { return s.bytes_column(); })
                               : std::move(**column).into_bytes();
  if (!bytes) return std::nullopt;
  std::lock_guard lock(opened_->mutex);
  // Another thread may have opened it meanwhile; either copy serves.
  opened_->by_key.try_emplace(std::move(key), *bytes);
  // try_emplace leaves an existing entry alone and stores a copy of the column, so the local one
  // is still whole here. A thread that lost the race returns the column it opened itself, while
  // later calls get the kept one.
  return bytes;
}

SkelvanResult<std::optional<columnar::StrColumn>> FastFieldReaders::str(
    std::string_view name) const {
  auto column = dictionary_column(name, ColumnType::kStr);
  if (!column) return std::unexpected(column.error());
  if (!*column) return std::nullopt;
  return columnar::StrColumn(std::move(**column));
}

SkelvanResult<std::optional<columnar::BytesColumn>> FastFieldReaders::bytes(
    std::string_view name) const {
  return dictionary_column(name, ColumnType::kBytes);
}

SkelvanResult<std::optional<std::pair<Column<uint64_t>, ColumnType>>>
FastFieldReaders::u64_lenient_for_type(std::optional<std::span<const ColumnType>> allowed,
                                       std::string_view name) const {
  auto handles = dynamic_column_handles(name);
  if (!handles) return std::unexpected(handles.error());
  for (const DynamicColumnHandle& handle : *handles) {
    // No list allows every type, but an empty list allows none and the answer is then none. With
    // kI64 and kF64 columns and only kF64 allowed, the first is skipped unopened and the second is
    // tried.
    if (allowed && std::ranges::find(*allowed, handle.column_type()) == allowed->end()) continue;
    auto column = handle.open_u64_lenient();
    if (!column) return io_failure(column.error());
    // A column that opens to none lets the search go on, while a read error ends it at once. The
    // type is returned too because the u64 values alone do not show which type they came from.
    if (*column) return std::pair(std::move(**column), handle.column_type());
  }
  return std::nullopt;
}

}  // namespace skelvan::fastfield
