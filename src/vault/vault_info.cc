/*
 * Writes the vault's answer and its index notice as JSON, and reads a notice back from text.
 * Members appear in the order they are assigned, because ordered_json keeps insertion order, so
 * moving an assignment changes the output. Malformed notices come back as errors, not exceptions.
 */
#include "vault/vault_info.h"

#include <nlohmann/json.hpp>

namespace velmo::vault {

nlohmann::ordered_json IndexNotice::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (kind == Kind::kRebuilt) {
    out["kind"] = "rebuilt";
  } else {
    out["kind"] = "off";
    out["reason"] = reason;
  }
  return out;
}

Result<IndexNotice> IndexNotice::parse(std::string_view json_text) {
  const nlohmann::json value =
      nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  auto refuse = [](std::string_view why) {
    return std::unexpected(AppError::serialization(std::string(why)));
  };
  // With exceptions turned off, the parser marks malformed text by a discarded value, which must
  // be ruled out before anything is looked up in it.
  if (value.is_discarded()) return refuse("index notice is not JSON");
  if (!value.is_object()) return refuse("index notice must be an object");
  const auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return refuse("index notice needs a kind");
  // A rebuilt notice returns before "reason" is looked at, so {"kind":"rebuilt","reason":"x"} is
  // accepted and its reason dropped.
  if (*kind == "rebuilt") return rebuilt();
  if (*kind != "off") return refuse("unknown index notice kind: " + kind->get<std::string>());
  const auto reason = value.find("reason");
  if (reason == value.end() || !reason->is_string())
    return refuse("index notice off needs a reason");
  return off(reason->get<std::string>());
}

nlohmann::ordered_json VaultInfo::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = path;
  out["noteCount"] = note_count;
  nlohmann::ordered_json tree = nlohmann::ordered_json::array();
  for (const FolderNode& node : folders) tree.push_back(node.to_json());
  out["folders"] = std::move(tree);
  if (index_notice) out["indexNotice"] = index_notice->to_json();
  return out;
}

}  // namespace velmo::vault
