// Version: the engine version recorded in the footer of every index file.
#ifndef SKELVAN_ERROR_VERSION_H_
#define SKELVAN_ERROR_VERSION_H_

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "skelvan/json/json_read.h"

namespace skelvan {

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  uint32_t index_format_version = 0;

  // "Version { major: 0, minor: 22, patch: 1, index_format_version: 6 }".
  std::string debug_string() const;

  friend bool operator==(const Version&, const Version&) = default;
};

// This engine's version; index format 6 is the format it writes.
inline constexpr Version kVersion{0, 22, 1, 6};

// The JSON object {"major":..,"minor":..,"patch":..,"index_format_version":..},
// members in that order.
nlohmann::ordered_json version_to_json(const Version& version);

// Reads that object (members in any order, unknown ones skipped) or an array
// of the four numbers in the same order; anything else fails with the
// reader's error expecting "struct Version" (for a short array "struct
// Version with 4 elements").
json::JsonResult<Version> version_from_json(const json::JsonValue& value);

}  // namespace skelvan

#endif  // SKELVAN_ERROR_VERSION_H_
