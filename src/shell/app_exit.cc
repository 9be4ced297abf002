/*
 * Ends the main loop from whichever thread asks, and can replace the process with another binary.
 * restart stores the path before it calls end_loop, so the path is in place when the loop ends.
 */
#include "shell/app_exit.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmo::shell {

void QuitExit::restart(const std::filesystem::path& binary) {
  {
    std::lock_guard lock(mu_);
    restart_ = binary;
  }
  end_loop();
}

void QuitExit::exit() { end_loop(); }

std::optional<std::filesystem::path> QuitExit::restart_binary() const {
  std::lock_guard lock(mu_);
  return restart_;
}

void QuitExit::end_loop() {
  // The callback captures this, so the object must live until it has run.
  desktop_.run_on_main([this] {
    quit_.mark_quitting();
    desktop_.quit();
  });
}

std::string exec_binary(const std::filesystem::path& binary) {
  const std::string path = binary.native();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  return std::strerror(errno);
}

}  // namespace velmo::shell
