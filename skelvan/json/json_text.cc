/*
 * Both writers call nlohmann's dump with the replace handler, because the default strict one
 * throws on bytes that are not UTF-8.
 */
#include "skelvan/json/json_text.h"

#include <nlohmann/json.hpp>

namespace skelvan::json {

std::string to_compact_json(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_indented_json(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace skelvan::json
