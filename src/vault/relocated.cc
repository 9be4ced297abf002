/*
 * Builds the JSON reply for a rename or move; the ordered type keeps keys as inserted.
 */
#include "vault/relocated.h"

#include <nlohmann/json.hpp>

namespace velmo::vault {

nlohmann::ordered_json Relocated::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = path;
  out["linkFailures"] = link_failures;
  return out;
}

}  // namespace velmo::vault
