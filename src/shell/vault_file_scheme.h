// The `velmo-file` URL scheme: how the web views load files of the open
// vault (images in notes, attachments). Each request is answered from the
// vault root held in AppState at the moment it is taken, by the vault
// layer's rules (vault/serve.h): images inside the open vault only, 403 with
// no vault open.
//
// Requests are answered off the main thread by a small pool of workers, so
// a slow disk never holds up the event loop and a note with hundreds of
// images queues its reads instead of starting hundreds of threads.
#ifndef VELMO_SHELL_VAULT_FILE_SCHEME_H_
#define VELMO_SHELL_VAULT_FILE_SCHEME_H_

#include <cstddef>
#include <string_view>

#include "commands/app_state.h"
#include "platform/desktop.h"
#include "runtime/worker_pool.h"

namespace velmo::shell {

inline constexpr std::string_view kVaultFileScheme = "velmo-file";

class VaultFileScheme {
 public:
  // Workers enough for parallel reads from a local disk.
  static constexpr std::size_t kWorkers = 4;

  // `state` must outlive this object.
  explicit VaultFileScheme(commands::AppState& state, std::size_t workers = kWorkers);
  // Answers every request already taken, then joins the workers.
  ~VaultFileScheme() = default;
  VaultFileScheme(const VaultFileScheme&) = delete;
  VaultFileScheme& operator=(const VaultFileScheme&) = delete;

  // The scheme handler (main thread): queues the request and returns at
  // once; a worker copies the vault root under its lock, asks the vault
  // layer for the response and hands it to `respond` unchanged. The
  // request's query and fragment play no part.
  void handle(platform::SchemeRequest request, platform::SchemeResponder respond);

 private:
  commands::AppState& state_;  // the vault root's slot, read once per request
  runtime::WorkerPool pool_;   // answers the requests, oldest first
};

}  // namespace velmo::shell

#endif  // VELMO_SHELL_VAULT_FILE_SCHEME_H_
