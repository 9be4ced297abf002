// The vault's state flags, kept in ".velmo/vault_state.json": read leniently
// for decisions, changed by a locked read-modify-write that keeps every key
// it does not know, so flags of a later version survive an update by this one.
//
// File format: one JSON object with two-space indentation, each member on a
// line of its own and no newline after the closing brace; "agentsMdSeeded"
// first, "archiveVisible" second, then the other members sorted byte-wise by
// key:
//   {
//     "agentsMdSeeded": true,
//     "archiveVisible": false,
//     "later": "kept"
//   }
// Reading accepts both known keys as optional, each a boolean (null is not)
// given at most once, under a top-level object nested at most 128 levels
// deep; anything else makes the whole file unreadable.
#ifndef VELMO_VAULT_VAULT_STATE_H_
#define VELMO_VAULT_VAULT_STATE_H_

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velmo::vault {

struct VaultState {
  bool agents_md_seeded = false;  // "agentsMdSeeded": AGENTS.md written once
  bool archive_visible = false;   // "archiveVisible": archive preparation done
  // Members of other versions: key -> the value's compact JSON text, kept as
  // read and written back unchanged.
  std::map<std::string, std::string> other;

  friend bool operator==(const VaultState&, const VaultState&) = default;

  // Parses the file's whole text; the reader's error text on failure.
  static std::expected<VaultState, std::string> parse(std::string_view text);
  // The file's text in the format above; the writer's error text when an
  // unknown member does not parse back.
  std::expected<std::string, std::string> to_file_text() const;
};

// The vault's state, or the default (both flags false, nothing else) when the
// side folder is refused or the file is missing, unreadable, not UTF-8 or
// unparsable. Reports nothing, changes nothing, takes no lock.
VaultState read_vault_state(const std::filesystem::path& root);

// Applies `change` to the stored state under VELMO_JSON_LOCK and writes the
// file atomically unless the state stayed equal. An unparsable file is set
// aside as "vault_state.json.bak" (with its "[velmo]" line) and the change
// applies to the default state. Never fails: any trouble is the line
// "[vault] couldn't update .velmo/vault_state.json: <message>" and the
// caller goes on.
void update_vault_state(const std::filesystem::path& root,
                        const std::function<void(VaultState&)>& change);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_VAULT_STATE_H_
