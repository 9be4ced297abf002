// GioTrash: the desktop Trash of the freedesktop.org trash layout, reached
// through GIO. Files on the home file system go to $XDG_DATA_HOME/Trash with
// a ".trashinfo" record; others to the Trash folder at their mount's top.
#ifndef VELMO_PLATFORM_LINUX_GIO_TRASH_H_
#define VELMO_PLATFORM_LINUX_GIO_TRASH_H_

#include "platform/trash.h"

namespace velmo::platform {

class GioTrash final : public Trash {
 public:
  // Never falls back to deleting: a file system without a usable Trash is a
  // failure whose text is GIO's message.
  std::expected<void, std::string> move_to_trash(const std::filesystem::path& path) override;
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_LINUX_GIO_TRASH_H_
