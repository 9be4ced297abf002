/*
 * Turns IndexSettings into JSON and back. Writing fills an ordered object one member at a time;
 * reading hands json::read_record a table of member names and a callback that gets a member's
 * position in that table with its value. Those positions tie the tables to the callbacks, so
 * reordering a table without its callback would put values into the wrong setting. A read starts
 * from the struct's defaults and overwrites what the input holds; on failure the error is returned
 * in place of the half-filled struct.
 */
#include "skelvan/index/index_settings.h"

#include <array>
#include <nlohmann/json.hpp>

namespace skelvan::index {

namespace {

using json::JsonResult;
using json::JsonValue;
using json::RecordMember;
using json::RecordShape;

// Indexed by the numeric value of Order in both directions: order_name casts an Order to a
// position, read_order casts a position back. The names must keep the order of the enumerators.
constexpr std::array<std::string_view, 2> kOrderNames = {"Asc", "Desc"};

// Every member may be missing from the object; the array form needs at least
// its first element.
constexpr RecordMember kSettingsObjectMembers[] = {
    {"sort_by_field", false},
    {"docstore_compression", false},
    {"docstore_compress_dedicated_thread", false},
    {"docstore_blocksize", false},
};
// Same names in the same order as the object table, because one callback serves both shapes.
constexpr RecordMember kSettingsArrayMembers[] = {
    {"sort_by_field", true},
    {"docstore_compression", false},
    {"docstore_compress_dedicated_thread", false},
    {"docstore_blocksize", false},
};
constexpr RecordShape kSettingsObjectShape{"struct IndexSettings", kSettingsObjectMembers};
constexpr RecordShape kSettingsArrayShape{"struct IndexSettings", kSettingsArrayMembers};

// A store block holds at least one byte: with 0, every document would make a
// block of its own.
constexpr std::string_view kBlocksizeExpectation = "a docstore_blocksize of at least 1 byte";

// Both members are required. The callback takes position 0 as the field and any other position as
// the order.
constexpr RecordMember kSortMembers[] = {{"field", true}, {"order", true}};
constexpr RecordShape kSortShape{"struct IndexSortByField", kSortMembers};

}  // namespace

std::string_view order_name(Order order) { return kOrderNames[static_cast<size_t>(order)]; }

// The ordered_json type keeps insertion order, so the order of the assignments is the order in the
// file. Default settings give just the compression and the block size.
nlohmann::ordered_json index_settings_to_json(const IndexSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (settings.sort_by_field) {
    nlohmann::ordered_json sort = nlohmann::ordered_json::object();
    sort["field"] = settings.sort_by_field->field;
    sort["order"] = order_name(settings.sort_by_field->order);
    out["sort_by_field"] = std::move(sort);
  }
  out["docstore_compression"] = compressor_name(settings.docstore_compression);
  // true is the default and is never written.
  if (!settings.docstore_compress_dedicated_thread) {
    out["docstore_compress_dedicated_thread"] = false;
  }
  out["docstore_blocksize"] = static_cast<uint64_t>(settings.docstore_blocksize);
  return out;
}

// The variant's position in kOrderNames is its enum value: "Desc" is found at 1, which is
// Order::kDesc.
JsonResult<Order> read_order(const JsonValue& value) {
  const JsonResult<size_t> index = json::read_unit_variant(value, kOrderNames);
  if (!index) return std::unexpected(index.error());
  return static_cast<Order>(*index);
}

JsonResult<IndexSortByField> read_index_sort_by_field(const JsonValue& value) {
  IndexSortByField sort;
  const auto read = json::read_record(value, kSortShape,
                                      [&](size_t member, const JsonValue& v) -> JsonResult<void> {
                                        if (member == 0) {
                                          JsonResult<std::string> field = json::read_string(v);
                                          if (!field) return std::unexpected(field.error());
                                          sort.field = std::move(*field);
                                          return {};
                                        }
                                        const JsonResult<Order> order = read_order(v);
                                        if (!order) return std::unexpected(order.error());
                                        sort.order = *order;
                                        return {};
                                      });
  if (!read) return std::unexpected(read.error());
  return sort;
}

JsonResult<IndexSettings> read_index_settings(const JsonValue& value) {
  IndexSettings settings;
  const RecordShape& shape = value.is_array() ? kSettingsArrayShape : kSettingsObjectShape;
  const auto read =
      json::read_record(value, shape, [&](size_t member, const JsonValue& v) -> JsonResult<void> {
        switch (member) {
          case 0: {
            // An array cannot leave out its first element, so null is how it says that there is no
            // sort field, as in [null, "lz4"]. The object form may use null as well.
            if (v.is_null()) {
              settings.sort_by_field.reset();
              return {};
            }
            JsonResult<IndexSortByField> sort = read_index_sort_by_field(v);
            if (!sort) return std::unexpected(sort.error());
            settings.sort_by_field = std::move(*sort);
            return {};
          }
          case 1: {
            const JsonResult<Compressor> compressor = read_compressor(v);
            if (!compressor) return std::unexpected(compressor.error());
            settings.docstore_compression = *compressor;
            return {};
          }
          case 2: {
            const JsonResult<bool> dedicated = json::read_bool(v);
            if (!dedicated) return std::unexpected(dedicated.error());
            settings.docstore_compress_dedicated_thread = *dedicated;
            return {};
          }
          // Takes position 3, the block size. A fifth member in the tables would also land here
          // unless it gets a case of its own.
          default: {
            const JsonResult<uint64_t> blocksize = json::read_u64(v);
            if (!blocksize) return std::unexpected(blocksize.error());
            // Zero is a well-formed number, so read_u64 lets it through and the lower bound has to
            // be checked here.
            if (*blocksize == 0) {
              return std::unexpected(json::invalid_value(v, kBlocksizeExpectation));
            }
            settings.docstore_blocksize = static_cast<size_t>(*blocksize);
            return {};
          }
        }
      });
  if (!read) return std::unexpected(read.error());
  return settings;
}

}  // namespace skelvan::index
