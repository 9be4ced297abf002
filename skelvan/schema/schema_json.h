// The schema's JSON form, as the "schema" member of the index metadata:
// an array with one object per field, in Field order.
//
//   {"name": "path", "type": "text", "options": {"indexing": {"record":
//    "basic", "fieldnorms": true, "tokenizer": "raw"}, "stored": true,
//    "fast": true}}
//
// Members are written in declared order. Only two are ever left out: the
// "indexing" of a text field that is not indexed, and "coerce" when false
// (text and numeric options). A JSON-object field writes "indexing": null.
//
// The reader takes members in any order and skips unknown ones; missing
// optional members take their defaults (numeric and bytes "fieldnorms": the
// value of "indexed"; text "fast": false; indexing "record" basic,
// "fieldnorms" true, "tokenizer" "default"; date "precision" seconds); a
// missing required one fails with "missing field `{}`", a repeated one with
// "duplicate field `{}`". Options objects and the indexing object may also
// be arrays of their values in declared order. Enumerations are strings or
// one-key objects holding null or {}.
#ifndef SKELVAN_SCHEMA_SCHEMA_JSON_H_
#define SKELVAN_SCHEMA_SCHEMA_JSON_H_

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "skelvan/json/json_read.h"
#include "skelvan/schema/field_entry.h"
#include "skelvan/schema/schema.h"

namespace skelvan::schema {

// The JSON array of the schema's entries. Cannot fail.
nlohmann::ordered_json schema_to_json(const Schema& schema);
// One entry's object: "name", "type", "options".
nlohmann::ordered_json field_entry_to_json(const FieldEntry& entry);

// Reads the array written by schema_to_json. Anything but an array fails
// expecting "struct Schema". Entries are taken without the field-name check;
// a name given twice fails with "Field already exists in schema {name}".
json::JsonResult<Schema> schema_from_json(const json::JsonValue& value);
// Reads one entry object.
json::JsonResult<FieldEntry> field_entry_from_json(const json::JsonValue& value);

// Parses `text` as JSON and reads it as a schema.
json::JsonResult<Schema> parse_schema_json(std::string_view text);

}  // namespace skelvan::schema

#endif  // SKELVAN_SCHEMA_SCHEMA_JSON_H_
