// How the updater ends the app: through the quit protocol, marked as
// quitting first so that closing the windows asks nobody, and, for a
// restart, with the binary to start once the app has been torn down.
#ifndef VELMO_SHELL_APP_EXIT_H_
#define VELMO_SHELL_APP_EXIT_H_

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/desktop.h"
#include "shell/quit.h"
#include "shell/updater.h"

namespace velmo::shell {

class QuitExit final : public AppExit {
 public:
  // `desktop` and `quit` must outlive this.
  QuitExit(platform::Desktop& desktop, QuitHandshake& quit) : desktop_(desktop), quit_(quit) {}

  // Any thread: the loop ends soon after, on the main thread.
  void restart(const std::filesystem::path& binary) override;
  void exit() override;

  // The binary restart() asked for, once the loop has ended.
  std::optional<std::filesystem::path> restart_binary() const;

 private:
  void end_loop();

  platform::Desktop& desktop_;
  QuitHandshake& quit_;
  mutable std::mutex mu_;                        // guards restart_
  std::optional<std::filesystem::path> restart_;  // set by restart()
};

// Replaces the process with `binary` (no arguments beyond its name);
// returns only when that fails, with the reason.
std::string exec_binary(const std::filesystem::path& binary);

}  // namespace velmo::shell

#endif  // VELMO_SHELL_APP_EXIT_H_
