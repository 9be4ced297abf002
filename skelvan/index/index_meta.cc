/*
 * Converts an IndexMeta to the JSON text of the index's root record and back. Reading goes in
 * stages: the text becomes a JsonValue, nested record readers turn that into an
 * UntrackedIndexMeta, and only then are the segments handed to the inventory. Each reader gives
 * json::read_record a shape and a callback; the callback's member number is a position in that
 * shape's table, which ties the order of the tables to the switch cases. load_metas puts the file
 * read and a UTF-8 check in front and reports a reader failure as data corruption.
 */
#include "skelvan/index/index_meta.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "skelvan/common/debug_text.h"
#include "skelvan/common/utf8.h"
#include "skelvan/json/json_text.h"
#include "skelvan/json/json_value.h"
#include "skelvan/schema/schema_json.h"

namespace skelvan::index {

namespace {

using json::JsonResult;
using json::JsonValue;
using json::RecordMember;
using json::RecordShape;

// The array forms need every member; the object forms leave some optional.
constexpr RecordMember kMetaObjectMembers[] = {
    {"segments", true}, {"index_settings", false}, {"schema", true},
    {"opstamp", true},  {"payload", false},
};
// Must keep the order of the object table, since one switch in read_untracked_index_meta serves
// both: 1 is index_settings in either form. An entry added at the end without a case of its own
// would reach `default` and be read as a payload.
constexpr RecordMember kMetaArrayMembers[] = {
    {"segments", true}, {"index_settings", true}, {"schema", true},
    {"opstamp", true},  {"payload", true},
};
// The name becomes part of the error text, as in "invalid length 0, expected struct
// UntrackedIndexMeta with 5 elements", so renaming it changes messages that callers see.
constexpr RecordShape kMetaObjectShape{"struct UntrackedIndexMeta", kMetaObjectMembers};
constexpr RecordShape kMetaArrayShape{"struct UntrackedIndexMeta", kMetaArrayMembers};

// "deletes" may be left out by name but not by position: an object with just the id and max_doc is
// a whole segment, while a two-element array fails with "invalid length 2".
constexpr RecordMember kSegmentObjectMembers[] = {
    {"segment_id", true}, {"max_doc", true}, {"deletes", false}};
constexpr RecordMember kSegmentArrayMembers[] = {
    {"segment_id", true}, {"max_doc", true}, {"deletes", true}};
constexpr RecordShape kSegmentObjectShape{"struct InnerSegmentMeta", kSegmentObjectMembers};
constexpr RecordShape kSegmentArrayShape{"struct InnerSegmentMeta", kSegmentArrayMembers};

// One shape serves both forms because neither member is optional:
// {"num_deleted_docs":1,"opstamp":9} and [1,9] read alike.
constexpr RecordMember kDeleteMembers[] = {{"num_deleted_docs", true}, {"opstamp", true}};
constexpr RecordShape kDeleteShape{"struct DeleteMeta", kDeleteMembers};

// ordered_json keeps insertion order, so the order of these assignments is the order in the file.
nlohmann::ordered_json segment_to_json(const SegmentMeta& segment) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["segment_id"] = segment.id().hyphenated_string();
  out["max_doc"] = segment.max_doc();
  if (const auto& deletes = segment.deletes()) {
    nlohmann::ordered_json d = nlohmann::ordered_json::object();
    d["num_deleted_docs"] = deletes->num_deleted_docs;
    d["opstamp"] = deletes->opstamp;
    out["deletes"] = std::move(d);
  } else {
    // An explicit null, unlike an unset payload, which is left out. read_segment takes null and a
    // missing member alike.
    out["deletes"] = nullptr;
  }
  return out;
}

// Cannot check the count against the segment's size, which it does not see; read_segment does that
// once both are known.
JsonResult<DeleteMeta> read_delete_meta(const JsonValue& value) {
  DeleteMeta deletes;
  const auto read = json::read_record(value, kDeleteShape,
                                      [&](size_t member, const JsonValue& v) -> JsonResult<void> {
                                        if (member == 0) {
                                          const JsonResult<uint32_t> count = json::read_u32(v);
                                          if (!count) return std::unexpected(count.error());
                                          deletes.num_deleted_docs = *count;
                                          return {};
                                        }
                                        const JsonResult<uint64_t> opstamp = json::read_u64(v);
                                        if (!opstamp) return std::unexpected(opstamp.error());
                                        deletes.opstamp = *opstamp;
                                        return {};
                                      });
  if (!read) return std::unexpected(read.error());
  return deletes;
}

// Fails in two ways: a value that is no string gets the type error of read_string, and a string
// that names no id gets the parser's own message, wrapped as a JSON error.
JsonResult<SegmentId> read_segment_id(const JsonValue& value) {
  JsonResult<std::string> text = json::read_string(value);
  if (!text) return std::unexpected(text.error());
  std::expected<SegmentId, std::string> id = SegmentId::parse(*text);
  if (!id) return std::unexpected(json::custom_error(std::move(id.error()), value));
  return *id;
}

JsonResult<InnerSegmentMeta> read_segment(const JsonValue& value) {
  // Only a placeholder: both shapes require "segment_id", so a successful read has replaced it.
  SegmentId id = SegmentId::from_bytes({});
  uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
  // A value that is neither array nor object also takes the object shape and is refused by
  // read_record, as in "invalid type: null, expected struct InnerSegmentMeta".
  const RecordShape& shape = value.is_array() ? kSegmentArrayShape : kSegmentObjectShape;
  const auto read =
      json::read_record(value, shape, [&](size_t member, const JsonValue& v) -> JsonResult<void> {
        switch (member) {
          case 0: {
            const JsonResult<SegmentId> parsed = read_segment_id(v);
            if (!parsed) return std::unexpected(parsed.error());
            id = *parsed;
            return {};
          }
          case 1: {
            const JsonResult<uint32_t> count = json::read_u32(v);
            if (!count) return std::unexpected(count.error());
            max_doc = *count;
            return {};
          }
          default: {
            // Handled before read_delete_meta, whose record reader would refuse null as a wrong
            // type.
            if (v.is_null()) {
              deletes.reset();
              return {};
            }
            const JsonResult<DeleteMeta> parsed = read_delete_meta(v);
            if (!parsed) return std::unexpected(parsed.error());
            deletes = *parsed;
            return {};
          }
        }
      });
  if (!read) return std::unexpected(read.error());
  // No writer records more deletes than documents; taken as they stand, such
  // a record would make the segment's live count (max_doc minus deletes)
  // wrap around to billions.
  if (deletes && deletes->num_deleted_docs > max_doc) {
    return std::unexpected(
        json::custom_error("There cannot be more deleted docs than there are docs.", value));
  }
  // Records read from the file never own a temporary store.
  return InnerSegmentMeta::make(id, max_doc, deletes, false);
}

// The first bad item fails the whole list. Ids are not compared, so two records may share one.
JsonResult<std::vector<InnerSegmentMeta>> read_segments(const JsonValue& value) {
  if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
  std::vector<InnerSegmentMeta> segments;
  segments.reserve(value.items().size());
  for (const JsonValue& item : value.items()) {
    JsonResult<InnerSegmentMeta> segment = read_segment(item);
    if (!segment) return std::unexpected(segment.error());
    segments.push_back(std::move(*segment));
  }
  return segments;
}

// Members that may be missing keep the values `meta` starts with: default settings and no payload.
// The shape enforces the required ones, so nothing needs checking after the read.
JsonResult<UntrackedIndexMeta> read_untracked_index_meta(const JsonValue& value) {
  UntrackedIndexMeta meta;
  const RecordShape& shape = value.is_array() ? kMetaArrayShape : kMetaObjectShape;
  const auto read =
      json::read_record(value, shape, [&](size_t member, const JsonValue& v) -> JsonResult<void> {
        switch (member) {
          case 0: {
            JsonResult<std::vector<InnerSegmentMeta>> segments = read_segments(v);
            if (!segments) return std::unexpected(segments.error());
            meta.segments = std::move(*segments);
            return {};
          }
          case 1: {
            const JsonResult<IndexSettings> settings = read_index_settings(v);
            if (!settings) return std::unexpected(settings.error());
            meta.index_settings = *settings;
            return {};
          }
          case 2: {
            JsonResult<schema::Schema> schema = schema::schema_from_json(v);
            if (!schema) return std::unexpected(schema.error());
            meta.schema = std::move(*schema);
            return {};
          }
          case 3: {
            const JsonResult<uint64_t> opstamp = json::read_u64(v);
            if (!opstamp) return std::unexpected(opstamp.error());
            meta.opstamp = *opstamp;
            return {};
          }
          default: {
            if (v.is_null()) {
              meta.payload.reset();
              return {};
            }
            JsonResult<std::string> payload = json::read_string(v);
            if (!payload) return std::unexpected(payload.error());
            meta.payload = std::move(*payload);
            return {};
          }
        }
      });
  if (!read) return std::unexpected(read.error());
  return meta;
}

}  // namespace

IndexMeta IndexMeta::for_new_index(schema::Schema schema, IndexSettings settings) {
  // Designated initializers have to follow the declaration order of IndexMeta, so reordering its
  // fields means reordering these.
  return IndexMeta{.index_settings = std::move(settings),
                   .segments = {},
                   .schema = std::move(schema),
                   .opstamp = 0,
                   .payload = std::nullopt};
}

JsonResult<IndexMeta> IndexMeta::deserialize(std::string_view text,
                                             const SegmentMetaInventory& inventory) {
  JsonResult<UntrackedIndexMeta> untracked = parse_untracked_index_meta(text);
  if (!untracked) return std::unexpected(untracked.error());
  IndexMeta meta{.index_settings = std::move(untracked->index_settings),
                 .segments = {},
                 .schema = std::move(untracked->schema),
                 .opstamp = untracked->opstamp,
                 .payload = std::move(untracked->payload)};
  meta.segments.reserve(untracked->segments.size());
  for (InnerSegmentMeta& segment : untracked->segments) {
    // Tracking does not merge equal records: reading a text of two segments twice into one
    // inventory leaves four records there.
    meta.segments.push_back(inventory.track(std::move(segment)));
  }
  return meta;
}

nlohmann::ordered_json index_meta_to_json(const IndexMeta& meta) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["index_settings"] = index_settings_to_json(meta.index_settings);
  nlohmann::ordered_json segments = nlohmann::ordered_json::array();
  for (const SegmentMeta& segment : meta.segments) segments.push_back(segment_to_json(segment));
  out["segments"] = std::move(segments);
  out["schema"] = schema::schema_to_json(meta.schema);
  out["opstamp"] = meta.opstamp;
  // Tests presence, not content: an empty payload is still written and reads back as an empty
  // string rather than none.
  if (meta.payload) out["payload"] = *meta.payload;
  return out;
}

std::string index_meta_text(const IndexMeta& meta) {
  std::string text = json::to_indented_json(index_meta_to_json(meta));
  text.push_back('\n');
  return text;
}

// Syntax comes first: {"segments":[]} x reports "trailing characters", not the missing schema,
// because no member is looked at until the whole text has parsed.
JsonResult<UntrackedIndexMeta> parse_untracked_index_meta(std::string_view text) {
  const JsonResult<JsonValue> value = json::parse_json(text);
  if (!value) return std::unexpected(value.error());
  return read_untracked_index_meta(*value);
}

SkelvanResult<IndexMeta> load_metas(const directory::Directory& dir,
                                    const SegmentMetaInventory& inventory) {
  auto bytes = dir.atomic_read(directory::kMetaFilepath);
  if (!bytes) return std::unexpected(SkelvanError::open_read_error(std::move(bytes.error())));
  // Only a view into `bytes`, which must stay alive until the error message below has quoted the
  // text.
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Checked ahead of the parser so that bad bytes get a message of their own, and so that the
  // content quoted below is valid UTF-8.
  if (!common::is_valid_utf8(text)) {
    return std::unexpected(SkelvanError::data_corruption(DataCorruption(
        std::string(directory::kMetaFilepath), "Meta file does not contain valid utf8 file.")));
  }
  JsonResult<IndexMeta> meta = IndexMeta::deserialize(text, inventory);
  if (!meta) {
    return std::unexpected(SkelvanError::data_corruption(
        DataCorruption(std::string(directory::kMetaFilepath),
                       fmt::format("Meta file cannot be deserialized. {}. Content: {}",
                                   meta.error().debug_string(), debug_quoted(text)))));
  }
  // `*meta` is an lvalue inside the result, so without the move the whole meta would be copied.
  return std::move(*meta);
}

}  // namespace skelvan::index
