// Writing JSON documents as text, in the two layouts the engine's files use.
// Documents are built with nlohmann::ordered_json, whose members keep the
// order they were added in: the declared order of each record.
#ifndef SKELVAN_JSON_JSON_TEXT_H_
#define SKELVAN_JSON_JSON_TEXT_H_

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace skelvan::json {

// The compact form, without any space: {"a":1,"b":[true]}. Never fails: a
// text holding bytes that are not UTF-8 is written with U+FFFD for them.
std::string to_compact_json(const nlohmann::ordered_json& value);

// The indented form: every member or element on a line of its own, two
// spaces deeper than the line that opened its bracket, the closing bracket
// on a line of its own; "key": value with one space; empty arrays and
// objects as [] and {}. No line feed after the last bracket. Never fails.
std::string to_indented_json(const nlohmann::ordered_json& value);

}  // namespace skelvan::json

#endif  // SKELVAN_JSON_JSON_TEXT_H_
