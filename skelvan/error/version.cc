/*
 * Turns a Version into debug text and JSON and reads it back from JSON. Reading hands read_record
 * a shape table and a callback that stores each member by its index, so the table, the pointer
 * array in version_from_json and the order documented for the array form have to agree.
 */
#include "skelvan/error/version.h"

#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace skelvan {
namespace {

constexpr std::array<json::RecordMember, 4> kVersionMembers = {{
    {"major", true},
    {"minor", true},
    {"patch", true},
    {"index_format_version", true},
}};
constexpr json::RecordShape kVersionShape{"struct Version", kVersionMembers};

}  // namespace

std::string Version::debug_string() const {
  return fmt::format("Version {{ major: {}, minor: {}, patch: {}, index_format_version: {} }}",
                     major, minor, patch, index_format_version);
}

nlohmann::ordered_json version_to_json(const Version& version) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["major"] = version.major;
  out["minor"] = version.minor;
  out["patch"] = version.patch;
  out["index_format_version"] = version.index_format_version;
  return out;
}

json::JsonResult<Version> version_from_json(const json::JsonValue& value) {
  Version version;
  // Entry i must point at the member named by kVersionMembers[i], because the callback knows a
  // member only by its index: 2 stores into patch.
  uint32_t* const fields[] = {&version.major, &version.minor, &version.patch,
                              &version.index_format_version};
  const auto present = json::read_record(
      value, kVersionShape, [&](size_t i, const json::JsonValue& v) -> json::JsonResult<void> {
        auto number = json::read_u32(v);
        if (!number) return std::unexpected(std::move(number.error()));
        *fields[i] = *number;
        return {};
      });
  if (!present) return std::unexpected(present.error());
  return version;
}

}  // namespace skelvan
