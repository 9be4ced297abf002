/*
 * Answers both commands by taking the open vault's root from AppState and leaving the file work to
 * the vault module. The first step that fails ends the command with its own error.
 */
#include "commands/agent_commands.h"

#include <nlohmann/json.hpp>

#include "commands/app_state.h"
#include "commands/frame.h"
#include "vault/agents.h"

namespace velmo::commands {

using runtime::CommandCall;
using runtime::CommandOutcome;
using runtime::fail;

CommandOutcome agent_instructions(CommandCall& call) {
  auto root = vault_service(call.state<AppState>());
  if (!root) return fail(root.error());
  auto present = vault::read_agents_md(*root);
  if (!present) return fail(present.error());
  // Success without a file: the default JSON value is null.
  if (!*present) return nlohmann::ordered_json();
  return (*present)->to_json();
}

CommandOutcome restore_agent_instructions(CommandCall& call) {
  auto root = vault_service(call.state<AppState>());
  if (!root) return fail(root.error());
  auto restored = vault::restore_agents_md(*root);
  if (!restored) return fail(restored.error());
  return restored->to_json();
}

}  // namespace velmo::commands
