// GioOpener: the Opener of a Linux desktop. Web addresses and files go to
// their default programs through GIO; revealing asks the file manager over
// the session bus (org.freedesktop.FileManager1 ShowItems) and, where none
// answers, opens the item's parent folder instead.
#ifndef VELMO_PLATFORM_LINUX_GIO_OPENER_H_
#define VELMO_PLATFORM_LINUX_GIO_OPENER_H_

#include "platform/page_services.h"

namespace velmo::platform {

class GioOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override;
  std::expected<void, std::string> open_path(std::string_view path) override;
  // Waits at most a few seconds for the file manager to take the request.
  std::expected<void, std::string> reveal_path(std::string_view path) override;
};

}  // namespace velmo::platform

#endif  // VELMO_PLATFORM_LINUX_GIO_OPENER_H_
