// GlobalShortcuts: key combinations that reach the app whichever
// application has the focus. linux/ grabs them on X11; fake/ lets tests
// press them.
//
// Everything here runs on the main thread, handlers included.
#ifndef VELMO_PLATFORM_GLOBAL_SHORTCUTS_H_
#define VELMO_PLATFORM_GLOBAL_SHORTCUTS_H_

#include <expected>
#include <functional>
#include <string>

#include "platform/accelerator.h"

namespace velmo::platform {

// Whether a shortcut's keys went down or came up.
enum class KeyState { kDown, kUp };

// Called on the main thread for each press (and, where the desktop tells,
// each release) of a registered shortcut.
using ShortcutHandler = std::function<void(KeyState state)>;

class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;

  // Makes `accelerator` reach `handler` from any application. Fails with the
  // desktop's reason when it will not give the combination (another
  // application holds it, the session has no global shortcuts) or this
  // service already holds it.
  virtual std::expected<void, std::string> register_shortcut(const Accelerator& accelerator,
                                                             ShortcutHandler handler) = 0;
  // Gives the combination back; fails when it was not registered here.
  virtual std::expected<void, std::string> unregister_shortcut(const Accelerator& accelerator) = 0;
};

// A desktop without global shortcuts: every registration fails with the
// reason given.
class UnavailableGlobalShortcuts final : public GlobalShortcuts {
 public:
  explicit UnavailableGlobalShortcuts(std::string reason) : reason_(std::move(reason)) {}
  std::expected<void, std::string> register_shortcut(const Accelerator&, ShortcutHandler) override {
    return std::unexpected(reason_);
  }
  std::expected<void, std::string> unregister_shortcut(const Accelerator&) override {
    return std::unexpected(reason_);
  }

 private:
  std::string reason_;
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_GLOBAL_SHORTCUTS_H_
