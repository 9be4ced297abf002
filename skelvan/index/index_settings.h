// IndexSettings: the index-wide settings fixed when an index is created and
// kept in "meta.json": the optional sort field and the document store's
// compression, compression thread and block size.
//
// JSON form, members in declared order:
//   {"sort_by_field": {"field": "modified", "order": "Desc"},
//    "docstore_compression": "lz4", "docstore_blocksize": 16384}
// "sort_by_field" is written only when set, and
// "docstore_compress_dedicated_thread" only when false. The reader takes
// every member as optional (missing: the default), skips unknown members,
// and also takes the array of the member values in declared order, which may
// stop after its first element.
#ifndef SKELVAN_INDEX_INDEX_SETTINGS_H_
#define SKELVAN_INDEX_INDEX_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "skelvan/index/compressor.h"
#include "skelvan/json/json_read.h"

namespace skelvan::index {

enum class Order : uint8_t {
  kAsc = 0,
  kDesc = 1,
};

// "Asc" or "Desc".
std::string_view order_name(Order order);

// The fast field whose values order the documents of each segment.
struct IndexSortByField {
  std::string field;  // a schema field's name
  Order order = Order::kAsc;

  friend bool operator==(const IndexSortByField&, const IndexSortByField&) = default;
};

struct IndexSettings {
  static constexpr size_t kDefaultDocstoreBlocksize = 16384;

  std::optional<IndexSortByField> sort_by_field;  // none: segments keep insertion order
  Compressor docstore_compression = Compressor::kLz4;
  bool docstore_compress_dedicated_thread = true;         // compress on a thread of its own
  size_t docstore_blocksize = kDefaultDocstoreBlocksize;  // in bytes

  friend bool operator==(const IndexSettings&, const IndexSettings&) = default;
};

nlohmann::ordered_json index_settings_to_json(const IndexSettings& settings);

// Readers of the JSON forms, failing with the reader's texts expecting
// "struct IndexSettings" and "struct IndexSortByField". An order is "Asc" or
// "Desc", or a one-member object naming it with a null value. A
// "docstore_blocksize" of 0 is an invalid value expecting "a
// docstore_blocksize of at least 1 byte".
json::JsonResult<IndexSettings> read_index_settings(const json::JsonValue& value);
json::JsonResult<IndexSortByField> read_index_sort_by_field(const json::JsonValue& value);
json::JsonResult<Order> read_order(const json::JsonValue& value);

}  // namespace skelvan::index

#endif  // SKELVAN_INDEX_INDEX_SETTINGS_H_
