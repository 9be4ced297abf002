// The answer to opening a vault, and the notice it carries when the vault's
// database or index could not be used as it was.
#ifndef VELMO_VAULT_VAULT_INFO_H_
#define VELMO_VAULT_VAULT_INFO_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/app_error.h"
#include "vault/folder_tree.h"

namespace velmo::vault {

// What the user must be told about the vault's derived data. Made by the
// database opening, carried here so that the vault's answer holds it.
struct IndexNotice {
  enum class Kind {
    kRebuilt,  // the database was damaged, set aside and rebuilt
    kOff,      // the database could not be opened and stays off
  };

  static IndexNotice rebuilt() { return IndexNotice{Kind::kRebuilt, {}}; }
  static IndexNotice off(std::string reason) { return IndexNotice{Kind::kOff, std::move(reason)}; }

  Kind kind;
  std::string reason;  // kOff only: why

  // {"kind":"rebuilt"} or {"kind":"off","reason":...}.
  nlohmann::ordered_json to_json() const;
  // Reads the JSON text of to_json back; other members are ignored. A text
  // that is not of that form is AppError::Serialization.
  static Result<IndexNotice> parse(std::string_view json_text);

  friend bool operator==(const IndexNotice&, const IndexNotice&) = default;
};

// An opened vault as the front end receives it.
struct VaultInfo {
  std::string path;              // the canonical root, ill-formed UTF-8 as U+FFFD
  std::uint64_t note_count = 0;  // notes of every node of `folders`, at all depths
  std::vector<FolderNode> folders;
  std::optional<IndexNotice> index_notice;

  // {"path","noteCount","folders","indexNotice"} in this order; the last
  // member is left out entirely when there is no notice.
  nlohmann::ordered_json to_json() const;
};

}  // namespace velmo::vault

#endif  // VELMO_VAULT_VAULT_INFO_H_
