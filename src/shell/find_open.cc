/*
 * Converts a FindOpen to JSON and back. from_json() reduces both accepted shapes, an object and an
 * array of four, to four pointers, and from_values() puts them through one set of checks. The
 * checks run in the order path, line, lineText, newTab; the first that fails decides the error
 * text, and no half-filled choice is returned.
 */
#include "shell/find_open.h"

#include <limits>

namespace velmo::shell {
namespace {

using Json = nlohmann::ordered_json;

std::string wrong_type(std::string_view key, std::string_view expected, const Json& found) {
  return "key \"" + std::string(key) + "\": expected " + std::string(expected) + ", found " +
         found.type_name();
}

// The four values, each null when absent, checked one by one.
std::expected<FindOpen, std::string> from_values(const Json* path, const Json* line,
                                                 const Json* line_text, const Json* new_tab) {
  FindOpen choice;
  if (path == nullptr) return std::unexpected("missing required key \"path\"");
  if (!path->is_string()) return std::unexpected(wrong_type("path", "a string", *path));
  choice.path = path->get<std::string>();

  if (line != nullptr && !line->is_null()) {
    // The JSON parser stores non-negative integers as unsigned, so -1 and 1.5 fail the first test.
    // 4294967296 passes it and fails the second, which keeps the cast below from wrapping it to 0.
    if (!line->is_number_unsigned() ||
        line->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(wrong_type("line", "an unsigned 32-bit integer or null", *line));
    }
    choice.line = static_cast<std::uint32_t>(line->get<std::uint64_t>());
  }
  if (line_text != nullptr && !line_text->is_null()) {
    if (!line_text->is_string()) {
      return std::unexpected(wrong_type("lineText", "a string or null", *line_text));
    }
    choice.line_text = line_text->get<std::string>();
  }
  if (new_tab == nullptr) return std::unexpected("missing required key \"newTab\"");
  if (!new_tab->is_boolean()) return std::unexpected(wrong_type("newTab", "a boolean", *new_tab));
  choice.new_tab = new_tab->get<bool>();
  return choice;
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Json FindOpen::to_json() const {
  Json out = Json::object();
  // ordered_json keeps keys in the order they are first assigned, so the order of these lines is
  // the order of the output.
  out["path"] = path;
  out["line"] = line ? Json(*line) : Json(nullptr);
  out["lineText"] = line_text ? Json(*line_text) : Json(nullptr);
  out["newTab"] = new_tab;
  return out;
}

std::expected<FindOpen, std::string> FindOpen::from_json(const Json& value) {
  if (value.is_object()) {
    return from_values(member(value, "path"), member(value, "line"), member(value, "lineText"),
                       member(value, "newTab"));
  }
  if (value.is_array()) {
    // The size is checked before the elements are read, because indexing a const array past its
    // end is undefined.
    if (value.size() != 4) {
      return std::unexpected("expected an array of 4 values, found " +
                             std::to_string(value.size()));
    }
    return from_values(&value[0], &value[1], &value[2], &value[3]);
  }
  return std::unexpected(std::string("expected an object or an array of 4 values, found ") +
                         value.type_name());
}

}  // namespace velmo::shell
