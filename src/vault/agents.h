// The agent instructions file "AGENTS.md" at the vault root: what automated
// assistants working in the vault must know. Velmo writes it once per vault
// from a built-in text and never changes it afterwards; the file is the
// person's to edit or delete. It is not a note (is_one_off_file).
#ifndef VELMO_VAULT_AGENTS_H_
#define VELMO_VAULT_AGENTS_H_

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "error/app_error.h"

namespace velmo::vault {

inline constexpr std::string_view kAgentsMdName = "AGENTS.md";

// The file as the front end receives it.
struct AgentInstructions {
  std::string content;  // the whole file, exactly as read
  std::string hash;     // content_hash(content)

  // {"content","hash"} in this order.
  nlohmann::ordered_json to_json() const;

  friend bool operator==(const AgentInstructions&, const AgentInstructions&) = default;
};

// The built-in text: fixed UTF-8 Markdown, every line ending in "\n".
std::string_view builtin_agents_md();

// The vault's AGENTS.md, or none when there is no such file. A refused path
// (a symbolic link) is its InvalidPath; any other failure to read it as
// UTF-8 text is IoAt with "AGENTS.md".
Result<std::optional<AgentInstructions>> read_agents_md(const std::filesystem::path& root);

// Makes sure the vault got its AGENTS.md once: unless the vault state says
// it was seeded, creates the file with the built-in text (an existing file
// is left alone) and records the seeding. Never fails: a refused path is
// passed over silently and a failed write is a "[vault]" line; both leave
// the flag unset, so the next opening tries again.
void ensure_agents_md(const std::filesystem::path& root);

// Creates AGENTS.md with the built-in text when it is missing and answers
// what the file now holds; an existing file is never replaced. A refused
// path is its error, a failed write IoAt with "AGENTS.md". Does not touch
// the seeding flag.
Result<AgentInstructions> restore_agents_md(const std::filesystem::path& root);

}  // namespace velmo::vault

#endif  // VELMO_VAULT_AGENTS_H_
