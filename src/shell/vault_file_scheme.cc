/*
 * Moves each request onto the pool, where a worker gets the vault layer's answer and calls the
 * responder from its own thread.
 */
#include "shell/vault_file_scheme.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "vault/serve.h"

namespace velmo::shell {
namespace {

// Returns a copy, so the lock is already released when the vault layer starts on the request.
std::optional<std::filesystem::path> vault_root(commands::AppState& state) {
  std::lock_guard lock(state.vault_mu);
  return state.vault_root;
}

}  // namespace

VaultFileScheme::VaultFileScheme(commands::AppState& state, std::size_t workers)
    : state_(state), pool_("velmo-file", workers) {}

void VaultFileScheme::handle(platform::SchemeRequest request, platform::SchemeResponder respond) {
  pool_.post([this, path = std::move(request.path), respond = std::move(respond)]() mutable {
    vault::serve::Response answer =
        vault::serve::respond(vault_root(state_), path.empty() ? "/" : path);
    respond(
        platform::SchemeResponse{answer.status, std::move(answer.headers), std::move(answer.body)});
  });
}

}  // namespace velmo::shell
